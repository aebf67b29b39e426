// The apps tab: the apps of the connected device, of the selected backup, or
// both side by side with a status per app; an app's details and its sandbox
// files in the backup; the removal of a user app from the device.
import { useCallback, useEffect, useMemo, useState } from "react";
import { FolderIcon, RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";
import { use_modal_focus } from "../../components/use_modal_focus.js";
import { fill_placeholder } from "../../i18n/placeholders.js";
import {
  can_uninstall,
  corrected_apps_mode,
  device_usage,
  filter_apps,
  filter_sandbox_files,
  initial_apps_mode,
  merge_apps,
} from "../../lib/apps.js";
import { backend_text_shown } from "../../lib/backend_texts.js";
import { classify_error } from "../../lib/errors.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import "../../styles/apps.css";
import { UninstallConfirmDialog } from "./UninstallConfirmDialog.jsx";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";

const status_keys = {
  both: "statusBoth",
  version_changed: "statusVersionChanged",
  live_only: "statusLiveOnly",
  backup_only: "statusBackupOnly",
};

function size_text(bytes, language, units) {
  return bytes === null || bytes === undefined ? "—" : format_byte_size(Number(bytes), language, units);
}

export function AppsView({ activeDevice, selectedBackup }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const a = t.apps;
  const units = t.common.units;
  const [apps_mode, set_apps_mode] = useState(() => initial_apps_mode(activeDevice, selectedBackup));
  const [backup_apps, set_backup_apps] = useState([]);
  const [live_apps, set_live_apps] = useState([]);
  const listing = use_command();
  const loading = listing.busy;
  const { track: track_listing, drop: drop_listing } = listing;
  // The failures of the last load as they came, worded at render in the
  // language shown.
  const [load_failures, set_load_failures] = useState([]);
  const load_error = load_failures.length > 0 ? load_failures.map((failure) => classify_error(failure, language).message).join(" · ") : null;
  const [search, set_search] = useState("");
  const [app_filter, set_app_filter] = useState("all");
  const [details_bundle_id, set_details_bundle_id] = useState(null);
  const [uninstall_target, set_uninstall_target] = useState(null);
  const uninstall = use_command();
  const uninstalling = uninstall.busy;
  const [sandbox_app, set_sandbox_app] = useState(null);
  const [sandbox_files, set_sandbox_files] = useState([]);
  const sandbox = use_command();
  const sandbox_loading = sandbox.busy;
  const [sandbox_search, set_sandbox_search] = useState("");

  const udid = activeDevice?.serialNumber ?? null;
  const backup_path = selectedBackup?.path ?? null;

  // A new load drops the answers of the one before.
  const load = useCallback(async () => {
    drop_listing();
    set_load_failures([]);
    const answer = await track_listing(async (_current, call) => {
      const failures = [];
      let backup_list = [];
      let live_list = [];
      if (backup_path) {
        try {
          backup_list = (await call(cmd.get_backup_apps, { backupPath: backup_path })) ?? [];
        } catch (failure) {
          failures.push(failure);
        }
      }
      if (udid) {
        try {
          live_list = (await call(cmd.get_live_apps, { udid })) ?? [];
        } catch (failure) {
          failures.push(failure);
        }
      }
      return { backup_list, live_list, failures };
    });
    if (!answer.ok) return;
    const { backup_list, live_list, failures } = answer.value;
    set_backup_apps(backup_list);
    set_live_apps(live_list);
    set_load_failures(failures);
  }, [udid, backup_path, track_listing, drop_listing]);

  useEffect(() => {
    load();
  }, [load]);

  useEffect(() => {
    set_apps_mode((mode) => corrected_apps_mode(mode, activeDevice, selectedBackup));
  }, [activeDevice, selectedBackup]);

  const entries = useMemo(() => merge_apps(backup_apps, live_apps, apps_mode, language), [backup_apps, live_apps, apps_mode, language]);
  const shown = useMemo(() => filter_apps(entries, search, app_filter), [entries, search, app_filter]);
  const details = details_bundle_id ? entries.find((entry) => entry.bundleId === details_bundle_id) ?? null : null;
  // The details panel is a dialog like the others: Escape closes it and the focus stays inside.
  const details_ref = use_modal_focus(Boolean(details), () => set_details_bundle_id(null));

  async function open_sandbox(app) {
    set_sandbox_app(app);
    set_sandbox_search("");
    set_sandbox_files([]);
    const answer = await sandbox.run(cmd.get_app_sandbox_files, { backupPath: backup_path, bundleId: app.bundleId });
    if (answer.ok) set_sandbox_files(answer.value ?? []);
    else show_toast(classify_error(answer.failure ?? answer.error, language).message, "error");
  }

  async function confirm_uninstall() {
    if (!udid || !uninstall_target) return;
    const target = uninstall_target;
    const answer = await uninstall.run(cmd.uninstall_live_app, { udid, bundleId: target.bundleId });
    if (answer.ok) {
      show_toast(fill_placeholder(a.uninstallSuccess, "name", target.name), "success");
      set_uninstall_target(null);
      set_details_bundle_id(null);
      load();
    } else {
      show_toast(fill_placeholder(a.uninstallFailed, "message", classify_error(answer.failure ?? answer.error, language).message), "error");
    }
  }

  const sandbox_shown = filter_sandbox_files(sandbox_files, sandbox_search);

  return (
    <section className="view-padded apps-view" aria-labelledby="apps-title">
      <header className="apps-header">
        <div>
          <h2 id="apps-title">{a.title}</h2>
          <p className="apps-subtitle">{a.subtitle}</p>
        </div>
        <button type="button" className="btn btn-secondary" disabled={loading || (!activeDevice && !selectedBackup)} onClick={load}>
          <RefreshIcon size={14} className={loading ? "spin" : undefined} />
          {t.common.refresh}
        </button>
      </header>
      <div className="apps-source-bar">
        <div className="apps-source-tabs" role="group">
          {[
            ["comparison", a.sourceComparison, Boolean(activeDevice && selectedBackup)],
            ["live", a.sourceLive, Boolean(activeDevice)],
            ["backup", a.sourceBackup, Boolean(selectedBackup)],
          ].map(([mode, label, enabled]) => (
            <button
              key={mode}
              type="button"
              className={apps_mode === mode ? "active" : ""}
              aria-pressed={apps_mode === mode}
              disabled={!enabled}
              onClick={() => set_apps_mode(mode)}
            >
              {label}
            </button>
          ))}
        </div>
        <span className="pill">
          {activeDevice
            ? fill_placeholder(a.deviceConnected, "name", activeDevice.name || activeDevice.serialNumber)
            : a.noConnectedDevice}
        </span>
      </div>
      {load_error ? (
        <div className="notice-banner error" role="alert">
          {load_error}
        </div>
      ) : null}
      {!activeDevice ? <p className="apps-hint">{a.connectDeviceHint}</p> : null}
      <div className="apps-toolbar">
        <input
          type="search"
          className="apps-search"
          placeholder={a.searchPlaceholder}
          aria-label={a.searchPlaceholder}
          value={search}
          onChange={(event) => set_search(event.target.value)}
        />
        <div className="apps-filters" role="group">
          {[
            ["all", fill_placeholder(a.filterAll, "count", format_number(entries.length, language))],
            ["user", a.filterAppStore],
            ["docs", a.filterSharedDocs],
          ].map(([filter, label]) => (
            <button
              key={filter}
              type="button"
              className={app_filter === filter ? "active" : ""}
              aria-pressed={app_filter === filter}
              onClick={() => set_app_filter(filter)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {loading ? (
        <p className="apps-loading">
          <RefreshIcon size={14} className="spin" /> {a.loading}
        </p>
      ) : shown.length === 0 ? (
        <p className="apps-empty">{a.noAppsFound}</p>
      ) : (
        <div className="apps-grid">
          {shown.map((entry) => {
            const usage = device_usage(entry.live);
            const sharing = entry.live?.uiFileSharingEnabled || entry.backup?.hasSharedDocuments;
            return (
              <article key={entry.bundleId} className="app-inventory-card" data-bundle-id={entry.bundleId} data-status={entry.status}>
                {entry.backup?.iconDataUrl ? (
                  <img className="app-icon" src={entry.backup.iconDataUrl} alt="" />
                ) : (
                  <div className="app-icon app-icon-placeholder" aria-hidden="true">
                    {String(entry.name ?? "?").slice(0, 1)}
                  </div>
                )}
                <div className="app-card-body">
                  <h3 className="app-name">{entry.name}</h3>
                  <code className="app-bundle-id">{entry.bundleId}</code>
                  <div className="app-versions">
                    {entry.live ? <span>{fill_placeholder(a.liveVersion, "version", entry.live.version ?? "—")}</span> : null}
                    {entry.backup ? <span>{fill_placeholder(a.backupVersion, "version", backend_text_shown(entry.backup.version ?? "—", language))}</span> : null}
                  </div>
                  <span className={`app-status-badge status-${entry.status}`}>{a[status_keys[entry.status]]}</span>
                  <span className="app-developer">
                    {entry.backup?.artist || entry.live?.signerIdentity || a.unknownDeveloper}
                    {sharing ? <span className="app-docs"> · {a.documentsAvailable}</span> : null}
                  </span>
                  <span className="app-size">
                    {apps_mode === "live"
                      ? `${a.deviceSizeLabel}: ${size_text(usage, language, units)}`
                      : `${a.backupSizeLabel}: ${size_text(entry.backup?.totalSizeBytes, language, units)}`}
                  </span>
                  <button type="button" className="btn btn-secondary btn-small" onClick={() => set_details_bundle_id(entry.bundleId)}>
                    {a.detailsBtn}
                  </button>
                </div>
              </article>
            );
          })}
        </div>
      )}

      {details ? (
        <div className="app-details-overlay" onMouseDown={(event) => event.target === event.currentTarget && set_details_bundle_id(null)}>
          <aside className="app-details-panel" role="dialog" aria-modal="true" aria-labelledby="app-details-name" tabIndex={-1} ref={details_ref}>
            <header>
              <span className="eyebrow">{a.detailsEyebrow}</span>
              <h3 id="app-details-name">{details.name}</h3>
              <code>{details.bundleId}</code>
              <button type="button" className="modal-close" aria-label={t.common.close} onClick={() => set_details_bundle_id(null)}>
                ✕
              </button>
            </header>
            <p>
              <span className={`app-status-badge status-${details.status}`}>{a[status_keys[details.status]]}</span>{" "}
              {a.statusDescription}
            </p>
            <dl className="app-details-rows">
              <dt>{a.deviceVersionLabel}</dt>
              <dd>{details.live?.version ?? "—"}</dd>
              <dt>{a.backupVersionLabel}</dt>
              <dd>{backend_text_shown(details.backup?.version ?? "—", language)}</dd>
              <dt>{a.appTypeLabel}</dt>
              <dd>{details.live ? (details.live.appType === "System" ? a.systemApp : a.userApp) : "—"}</dd>
              <dt>{a.deviceStorageLabel}</dt>
              <dd>{size_text(device_usage(details.live), language, units)}</dd>
              <dt>{a.backupSizeLabel}</dt>
              <dd>{size_text(details.backup?.totalSizeBytes, language, units)}</dd>
              <dt>{a.fileSharingLabel}</dt>
              <dd>{details.live?.uiFileSharingEnabled || details.backup?.hasSharedDocuments ? a.available : a.notAvailable}</dd>
            </dl>
            <div className="app-details-actions">
              {details.backup && backup_path ? (
                <button type="button" className="btn btn-secondary" onClick={() => open_sandbox(details.backup)}>
                  <FolderIcon size={14} /> {a.sandboxFilesBtn}
                </button>
              ) : null}
              {can_uninstall(details) ? (
                <button type="button" className="btn btn-danger" onClick={() => set_uninstall_target(details)}>
                  {a.uninstallBtn}
                </button>
              ) : null}
            </div>
            <p className="apps-safety-note">{a.safetyNote}</p>
          </aside>
        </div>
      ) : null}

      <Modal open={sandbox_app !== null} onClose={() => set_sandbox_app(null)} titleId="app-files-title" className="app-files-dialog">
        {sandbox_app ? (
          <>
            <h2 id="app-files-title">{sandbox_app.name}</h2>
            <code>{sandbox_app.bundleId}</code>
            <input
              type="search"
              placeholder={a.sandboxSearchPlaceholder}
              aria-label={a.sandboxSearchPlaceholder}
              value={sandbox_search}
              onChange={(event) => set_sandbox_search(event.target.value)}
            />
            {sandbox_loading ? (
              <p>{a.listingSandbox}</p>
            ) : sandbox_shown.length === 0 ? (
              <p>{a.noFilesFound}</p>
            ) : (
              <div className="app-files-table-wrap">
                <table className="app-files-table">
                  <tbody>
                    {sandbox_shown.map((file) => (
                      <tr key={file.fileId ?? file.relativePath}>
                        <td aria-hidden="true">{file.isDirectory ? "📁" : "📄"}</td>
                        <td className="app-file-path">{file.relativePath || "/"}</td>
                        <td>{file.isDirectory ? "—" : size_text(file.sizeBytes, language, units)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
            <footer className="dialog-actions">
              <span>{fill_placeholder(a.totalFilesDirs, "count", format_number(sandbox_files.length, language))}</span>
              <button type="button" className="btn btn-secondary" onClick={() => set_sandbox_app(null)}>
                {t.common.close}
              </button>
            </footer>
          </>
        ) : null}
      </Modal>

      <UninstallConfirmDialog app={uninstall_target} busy={uninstalling} onCancel={() => set_uninstall_target(null)} onConfirm={confirm_uninstall} />
    </section>
  );
}
