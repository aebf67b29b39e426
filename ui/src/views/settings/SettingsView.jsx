// The settings tab: the software update section, the note that cache
// clearing never touches backups, the storage breakdown of the caches with
// reveal and clear, and the export of a diagnostics bundle.
import { useCallback, useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { find_language } from "../../i18n/languages.js";
import { classify_error } from "../../lib/errors.js";
import { format_number } from "../../lib/format.js";
import { browser_storage, read_auto_update_check, write_auto_update_check } from "../../lib/preferences.js";
import { category_name, format_cache_size, progress_percent, progress_text } from "../../lib/settings.js";
import "../../styles/settings.css";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";

const empty_breakdown = { categories: [], total_cache_bytes: 0, total_cache_files: 0 };

function clock_time(date, language) {
  return new Date(date).toLocaleTimeString(find_language(language).bcp47, { hour: "2-digit", minute: "2-digit" });
}

function UpdateSection({ updaterState, isBackupRunning, onCheckForUpdates, onInstallUpdate }) {
  const { t, language } = use_language();
  const u = t.updater;
  const [auto_check, set_auto_check] = useState(() => read_auto_update_check(browser_storage()));
  const { status } = updaterState;
  const busy = status === "checking" || status === "downloading" || status === "ready";

  function toggle_auto(event) {
    set_auto_check(event.target.checked);
    write_auto_update_check(browser_storage(), event.target.checked);
  }

  return (
    <section className="card settings-card settings-update" aria-labelledby="settings-update-title">
      <h3 id="settings-update-title">{u.sectionTitle}</h3>
      <p className="settings-desc">{u.sectionDesc}</p>
      {updaterState.currentVersion ? (
        <p className="settings-version">{fill_placeholder(u.currentVersion, "version", updaterState.currentVersion)}</p>
      ) : null}
      <div className="settings-update-status" aria-live="polite">
        {status === "available" && updaterState.availableVersion ? (
          <>
            <strong>{fill_placeholder(u.available, "version", updaterState.availableVersion)}</strong>
            {updaterState.notes ? (
              <details className="settings-release-notes">
                <summary>{u.releaseNotes}</summary>
                <p>{updaterState.notes}</p>
              </details>
            ) : null}
            {isBackupRunning ? <p className="settings-hint">{u.blockedByBackup}</p> : null}
          </>
        ) : null}
        {status === "downloading" || status === "ready" ? (
          <>
            <span>{progress_text(updaterState, u, language)}</span>
            <div className="settings-progress" aria-hidden="true">
              <div className="settings-progress-bar" style={{ width: `${progress_percent(updaterState.progress)}%` }} />
            </div>
          </>
        ) : null}
        {status === "upToDate" ? <span className="settings-up-to-date">{u.upToDate}</span> : null}
        {status === "error" && updaterState.error ? (
          <div className="settings-update-error" role="alert">
            {fill_placeholder(u.failed, "message", classify_error(updaterState.error, language).message)}
          </div>
        ) : null}
        {status !== "downloading" && updaterState.lastCheckedAt ? (
          <span className="settings-last-checked">
            {fill_placeholder(u.lastChecked, "time", clock_time(updaterState.lastCheckedAt, language))}
          </span>
        ) : null}
      </div>
      {status === "unconfigured" ? (
        <p className="settings-hint settings-update-unconfigured" role="note">
          {t.backendTexts.updaterNotConfigured}
        </p>
      ) : null}
      {status === "unconfigured" ? null : (
      <div className="settings-update-actions">
        <label className="settings-checkbox">
          <input type="checkbox" checked={auto_check} onChange={toggle_auto} />
          {u.autoCheckLabel}
        </label>
        {status === "available" ? (
          <button type="button" className="btn btn-primary" disabled={busy || isBackupRunning} onClick={onInstallUpdate}>
            {u.installRelaunch}
          </button>
        ) : (
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => onCheckForUpdates()}>
            {status === "checking" ? <RefreshIcon size={14} className="spin" /> : null}
            {status === "checking" ? u.checking : u.checkNow}
          </button>
        )}
      </div>
      )}
    </section>
  );
}

export function SettingsView({ updaterState, isBackupRunning = false, onCheckForUpdates, onInstallUpdate }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const s = t.settings;
  const [breakdown, set_breakdown] = useState(empty_breakdown);
  const breakdown_call = use_command();
  const clearing_call = use_command();
  const bundle_call = use_command();
  const { run: run_reveal } = use_command();
  const loading_breakdown = breakdown_call.busy;
  const clearing = clearing_call.busy;
  const exporting_bundle = bundle_call.busy;
  const run_breakdown = breakdown_call.run;
  const [clear_confirm_open, set_clear_confirm_open] = useState(false);
  const [bundle_path, set_bundle_path] = useState(null);
  const in_shell = is_desktop_shell();

  const load_breakdown = useCallback(async () => {
    if (!is_desktop_shell()) {
      set_breakdown(empty_breakdown);
      return;
    }
    const answer = await run_breakdown(cmd.get_storage_breakdown, {});
    if (answer.ok) set_breakdown(answer.value ?? empty_breakdown);
    else {
      console.error("Failed to load storage breakdown:", answer.error);
      show_toast(answer.failure ?? answer.error, "error");
    }
  }, [show_toast, run_breakdown]);

  useEffect(() => {
    load_breakdown();
  }, [load_breakdown]);

  async function reveal_cache() {
    const answer = await run_reveal(cmd.reveal_cache_folder, {});
    if (!answer.ok) show_toast(answer.failure, "error");
  }

  async function clear_cache() {
    const answer = await clearing_call.track(async (_current, call) => {
      const result = await call(cmd.clear_app_cache, {});
      const size = format_cache_size(result?.bytes_cleared ?? 0, language);
      // Files that stay are said, never reported as a success.
      if (result?.success === false)
        show_toast(
          fill_placeholder(fill_placeholder(s.clearCachePartial, "size", size), "message", (result.not_removed ?? []).join("; ")),
          "error",
        );
      else show_toast(fill_placeholder(s.clearCacheSuccess, "size", size), "success");
      await load_breakdown();
    });
    if (!answer.ok) show_toast(fill_placeholder(s.clearCacheFailed, "message", answer.error), "error");
    set_clear_confirm_open(false);
  }

  async function export_bundle() {
    set_bundle_path(null);
    const answer = await bundle_call.run(cmd.export_diagnostics, {});
    if (answer.ok) {
      const result = answer.value;
      set_bundle_path(result?.bundle_path ?? "");
      show_toast(fill_placeholder(s.exportDiagnosticsSuccess, "path", result?.bundle_path ?? ""), "success", result?.bundle_path);
    } else {
      show_toast(fill_placeholder(s.exportDiagnosticsFailed, "message", answer.error), "error");
    }
  }

  const total = Number(breakdown.total_cache_bytes ?? 0);
  const show_updates = Boolean(updaterState && onCheckForUpdates && onInstallUpdate);
  return (
    <section className="view-padded settings-view" aria-labelledby="settings-title">
      <header className="settings-header">
        <h2 id="settings-title">{s.title}</h2>
        <p className="settings-desc">{s.subtitle}</p>
      </header>
      {show_updates ? (
        <UpdateSection
          updaterState={updaterState}
          isBackupRunning={isBackupRunning}
          onCheckForUpdates={onCheckForUpdates}
          onInstallUpdate={onInstallUpdate}
        />
      ) : null}
      <p className="notice-banner settings-safety" role="note">
        {s.neverTouchBackupsNotice}
      </p>
      <section className="card settings-card settings-storage" aria-labelledby="settings-storage-title">
        <div className="settings-card-head">
          <div>
            <h3 id="settings-storage-title">{s.storageSectionTitle}</h3>
            <p className="settings-desc">{s.storageSectionDesc}</p>
          </div>
          <button type="button" className="btn btn-secondary" disabled={loading_breakdown} onClick={load_breakdown}>
            <RefreshIcon size={14} className={loading_breakdown ? "spin" : undefined} />
            {loading_breakdown ? s.refreshing : t.common.refresh}
          </button>
        </div>
        <table className="settings-table">
          <thead>
            <tr>
              <th scope="col">{s.colCategory}</th>
              <th scope="col">{s.colPath}</th>
              <th scope="col">{s.colFiles}</th>
              <th scope="col">{s.colSize}</th>
            </tr>
          </thead>
          <tbody>
            {(breakdown.categories ?? []).map((category) => (
              <tr key={category.id} data-category={category.id}>
                <td>{category_name(category, s)}</td>
                <td className="settings-path" title={category.path}>
                  {category.path}
                </td>
                <td
                  title={
                    category.unreadable?.length
                      ? fill_placeholder(s.categoryUnreadable, "detail", category.unreadable.join("; "))
                      : undefined
                  }
                >
                  {format_number(Number(category.file_count ?? 0), language)}
                  {category.unreadable?.length ? " ⚠" : ""}
                </td>
                <td>{format_cache_size(category.size_bytes, language)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="settings-total">
          <strong>{s.totalUsage}</strong> <span className="settings-total-size">{format_cache_size(total, language)}</span>{" "}
          <span>({`${format_number(Number(breakdown.total_cache_files ?? 0), language)} ${t.common.files}`})</span>
        </p>
        <div className="settings-card-actions">
          <button type="button" className="btn btn-secondary" disabled={!in_shell} onClick={reveal_cache}>
            {s.revealCacheBtn}
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={clearing || total === 0}
            onClick={() => set_clear_confirm_open(true)}
          >
            {s.clearCacheBtn}
          </button>
        </div>
      </section>
      <section className="card settings-card settings-diagnostics" aria-labelledby="settings-diagnostics-title">
        <h3 id="settings-diagnostics-title">{s.exportDiagnosticsBtn}</h3>
        <p className="settings-desc">{s.exportDiagnosticsDesc}</p>
        <button type="button" className="btn btn-primary" disabled={exporting_bundle || !in_shell} onClick={export_bundle}>
          {exporting_bundle ? <RefreshIcon size={14} className="spin" /> : null}
          {exporting_bundle ? s.exportingDiagnostics : s.exportDiagnosticsBtn}
        </button>
        {bundle_path ? (
          <p className="settings-bundle-note">{fill_placeholder(s.exportDiagnosticsSuccess, "path", bundle_path)}</p>
        ) : null}
      </section>
      <ConfirmDialog
        open={clear_confirm_open}
        title={s.clearCacheConfirmTitle}
        message={s.clearCacheConfirmMessage}
        confirmLabel={s.clearCacheBtn}
        cancelLabel={t.common.cancel}
        danger
        onConfirm={clear_cache}
        onCancel={() => set_clear_confirm_open(false)}
      />
    </section>
  );
}

// The banner under the header while an update is available or installing.
export function UpdateBanner({ updaterState, isBackupRunning, dismissedVersion, onDismiss, onInstall, visible }) {
  const { t, language } = use_language();
  const u = t.updater;
  if (!visible) return null;
  const installing = updaterState.status === "downloading" || updaterState.status === "ready";
  return (
    <div className="notice-banner update-banner" role="status" data-dismissed={dismissedVersion ?? undefined}>
      <span>
        {installing
          ? progress_text(updaterState, u, language)
          : fill_placeholder(u.available, "version", updaterState.availableVersion) +
            (isBackupRunning ? ` — ${u.blockedByBackup}` : "")}
      </span>
      {updaterState.status === "available" ? (
        <span className="banner-actions">
          <button type="button" className="btn btn-secondary" onClick={() => onDismiss(updaterState.availableVersion)}>
            {u.bannerLater}
          </button>
          <button type="button" className="btn btn-primary" disabled={isBackupRunning} onClick={onInstall}>
            {u.installRelaunch}
          </button>
        </span>
      ) : null}
    </div>
  );
}
