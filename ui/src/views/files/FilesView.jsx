// The files tab: every file of a backup's index, or the folders a connected
// device shares, in pages of 200, searched, and exported one by one or in bulk.
import { useEffect, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { is_cancellation_error } from "../../lib/errors.js";
import {
  bulk_scope,
  export_backup_in_batches,
  export_live_with_workers,
  listing_delay_ms,
  page_range,
  page_size,
  single_export_limit,
} from "../../lib/files_browser.js";
import { format_byte_size, format_number, format_percent } from "../../lib/format.js";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { FileExportScopeDialog } from "./FileExportScopeDialog.jsx";
import "../../styles/files.css";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";

function live_args(device) {
  return { deviceUdid: device.serialNumber, network: device.connectionType === "Network" };
}

// Whether the backup may be read: an unencrypted one at once, an encrypted
// one once the shell says it is unlocked (a failure counts as locked).
function use_readable(backup) {
  const [unlocked, set_unlocked] = useState(false);
  const { run } = use_command();
  useEffect(() => {
    set_unlocked(false);
    if (!backup?.isEncrypted || !is_desktop_shell()) return undefined;
    let live = true;
    run(cmd.is_backup_unlocked, { backupPath: backup.path }).then((answer) => live && set_unlocked(answer.ok && answer.value === true));
    return () => {
      live = false;
    };
  }, [backup?.path, backup?.isEncrypted, run]);
  return !backup || !backup.isEncrypted || unlocked;
}

// `memory` (a ref the shell keeps) holds the last page shown, so that coming
// back to the tab shows it again at once, without listing it again.
export function FilesView({ selectedBackup, connectedDevices, activeDevice, memory }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const texts = t.files;
  const size_of = (bytes) => format_byte_size(bytes, language, t.common.units);

  const backup = selectedBackup ?? null;
  const device = backup ? null : (activeDevice ?? connectedDevices?.[0] ?? null);
  const source_key = backup ? `backup:${backup.path}` : device ? `device:${device.deviceId}` : "none";
  const readable = use_readable(backup) && is_desktop_shell();
  const has_source = Boolean(backup || device);

  // What this tab showed last for the same source, kept while it was away.
  const [kept] = useState(() => (memory?.current?.source_key === source_key ? memory.current : null));
  const restoring = useRef(kept);
  const [query, set_query] = useState(kept?.query ?? "");
  const [offset, set_offset] = useState(kept?.offset ?? 0);
  const [page, set_page] = useState(kept?.page ?? []);
  const [truncated, set_truncated] = useState(kept?.truncated ?? false);
  const [total, set_total] = useState(kept?.total ?? null);
  const listing = use_command();
  const { track: track_listing, drop: drop_listing } = listing;
  const loading = listing.busy;
  const error = listing.error;
  const [reload, set_reload] = useState(0);
  const [singles, set_singles] = useState(() => new Set());
  const [selection, set_selection] = useState(() => kept?.selection ?? new Set());
  const entries = useRef(kept?.entries ?? new Map());
  const selection_ref = useRef(selection);
  selection_ref.current = selection;
  const [bulk, set_bulk] = useState(false);
  const [progress, set_progress] = useState(null);
  const bulk_cancel = useRef(false);
  const bulk_running = useRef(false);
  const singles_ref = useRef(new Set());
  const [scope, set_scope] = useState(null);
  const { run: run_export } = use_command();
  const { track: track_bulk } = use_command();

  // A new source starts from the top with nothing selected.
  const listed_source = useRef(source_key);
  useEffect(() => {
    if (listed_source.current === source_key) return;
    listed_source.current = source_key;
    restoring.current = null;
    set_offset(0);
    set_query("");
    set_selection(new Set());
    entries.current = new Map();
  }, [source_key]);

  // A listing waits a moment first, so typing asks only for the last query;
  // one whose inputs changed meanwhile is never sent.
  useEffect(() => {
    // The page kept for these inputs is shown as it was, once readable.
    const restored = restoring.current;
    if (restored && restored.source_key === source_key && restored.query === query && restored.offset === offset && reload === 0) {
      if (readable) restoring.current = null;
      return undefined;
    }
    restoring.current = null;
    set_page([]);
    set_truncated(false);
    set_total(null);
    if (!has_source || !readable) return undefined;
    track_listing(async (current, call) => {
      await new Promise((resolve) => setTimeout(resolve, listing_delay_ms));
      if (!current()) return null;
      return backup
        ? call(cmd.list_backup_files, { backupPath: backup.path, query, offset })
        : call(cmd.list_live_files, { ...live_args(device), query, offset });
    }).then((answer) => {
      if (answer.stale) return;
      if (!answer.ok) {
        set_truncated(false);
        return;
      }
      const files = Array.isArray(answer.value?.files) ? answer.value.files : [];
      for (const entry of files) entries.current.set(entry.fileId, entry);
      const known_total = typeof answer.value?.totalCount === "number" ? answer.value.totalCount : null;
      set_page(files);
      set_truncated(answer.value?.truncated === true);
      set_total(known_total);
      if (memory) {
        memory.current = {
          source_key,
          query,
          offset,
          page: files,
          truncated: answer.value?.truncated === true,
          total: known_total,
          entries: entries.current,
          selection: selection_ref.current,
        };
      }
    });
    return drop_listing;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source_key, readable, query, offset, reload]);

  // The selection is kept with the page it was made on.
  useEffect(() => {
    if (memory?.current && memory.current.source_key === source_key) memory.current = { ...memory.current, selection };
  }, [memory, selection, source_key]);

  if (!has_source || !readable) {
    const locked = Boolean(backup?.isEncrypted) && is_desktop_shell();
    return (
      <section className="view-padded files-view-container files-empty">
        <div className="content-empty">
          <h2 className="empty-state-title">{locked ? texts.encryptedTitle : texts.emptyNoSourceTitle}</h2>
          <p className="empty-state-desc">{locked ? texts.encryptedDesc : texts.emptyNoSourceDesc}</p>
        </div>
      </section>
    );
  }

  async function export_single(entry) {
    if (bulk_running.current || singles_ref.current.has(entry.fileId) || singles_ref.current.size >= single_export_limit)
      return;
    singles_ref.current = new Set(singles_ref.current).add(entry.fileId);
    set_singles(singles_ref.current);
    const answer = backup
      ? await run_export(cmd.export_backup_file, { backupPath: backup.path, fileId: entry.fileId, language })
      : await run_export(cmd.export_live_file, { ...live_args(device), fileId: entry.fileId, language });
    if (answer.ok) show_toast(texts.fileExported(entry.name), "success", answer.value);
    else if (!is_cancellation_error(answer.failure)) show_toast(texts.exportFailed(answer.error), "error");
    const next = new Set(singles_ref.current);
    next.delete(entry.fileId);
    singles_ref.current = next;
    set_singles(next);
  }

  async function export_bulk(files) {
    if (bulk_running.current) return;
    bulk_running.current = true;
    bulk_cancel.current = false;
    set_bulk(true);
    set_progress({ current: 0, total: files.length, percent: 0 });
    const answer = await track_bulk(async (_current, call) => {
      const default_dir = await call(cmd.get_default_export_dir, {});
      let result;
      if (backup) {
        result = await export_backup_in_batches({
          entries: files,
          default_dir,
          export_batch: (fileIds, outputDir) =>
            call(cmd.bulk_export_backup_files, { backupPath: backup.path, fileIds, outputDir }),
          is_cancelled: () => bulk_cancel.current,
          on_progress: set_progress,
        });
      } else {
        result = await export_live_with_workers({
          entries: files,
          export_one: (entry) => call(cmd.export_live_file, { ...live_args(device), fileId: entry.fileId, language }),
          is_cancelled: () => bulk_cancel.current,
          on_progress: set_progress,
        });
        result.path = default_dir;
      }
      return result;
    });
    bulk_running.current = false;
    set_bulk(false);
    set_progress(null);
    if (!answer.ok) {
      show_toast(answer.failure, "error");
      return;
    }
    const result = answer.value;
    if (result.status === "cancelled") {
      show_toast(texts.bulkExportCancelled(result.exported), "error", backup ? result.path : undefined);
      return;
    }
    set_selection(new Set());
    if (result.failed > 0) show_toast(texts.bulkExportPartialFail(result.exported, result.failed), "error", result.path);
    else show_toast(texts.bulkExportSuccess(result.exported), "success", result.path);
  }

  function toggle(id) {
    set_selection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }
  const page_selected = page.length > 0 && page.every((entry) => selection.has(entry.fileId));
  function toggle_page() {
    set_selection((current) => {
      const next = new Set(current);
      for (const entry of page) {
        if (page_selected) next.delete(entry.fileId);
        else next.add(entry.fileId);
      }
      return next;
    });
  }
  function open_scope() {
    set_scope(
      bulk_scope([...selection], entries.current, {
        live: !backup,
        targetDestination: texts.targetDownloads,
        more: texts.moreDomains,
      }),
    );
  }
  const selected_bytes = [...selection].reduce((sum, id) => {
    const size = entries.current.get(id)?.sizeBytes;
    return sum + (typeof size === "number" && size > 0 ? size : 0);
  }, 0);
  const singles_full = singles.size >= single_export_limit;

  return (
    <section className="view-padded files-view-container" aria-labelledby="files-title">
      <header className="page-heading files-heading">
        <div>
          <p className="eyebrow">{backup ? texts.eyebrowLocal : texts.eyebrowLive}</p>
          <h2 id="files-title" className="page-title">
            {texts.headerTitle}
          </h2>
          <p className="page-lead">{backup ? texts.headerDescLocal : texts.headerDescLive}</p>
        </div>
        <button
          type="button"
          className="btn btn-secondary"
          onClick={() => set_reload((n) => n + 1)}
          disabled={loading || bulk}
        >
          {t.common.refresh}
        </button>
      </header>
      <p className="source-line">
        <strong>{backup ? backup.deviceName || backup.id : device.name || device.serialNumber}</strong>{" "}
        <span>{backup ? texts.connSubLocal : texts.connSubLive}</span>
      </p>

      {truncated ? (
        <div className="notice-banner" role="status">
          {texts.folderLimitNotice}
        </div>
      ) : null}

      {bulk && progress ? (
        <div className="card files-progress" role="status" aria-live="polite">
          <strong>{texts.exportingFiles}</strong>
          <span>{`${progress.current} / ${progress.total} (${format_percent(progress.percent, language)})`}</span>
          <div className="files-progress-bar">
            <div style={{ width: `${progress.percent}%` }} />
          </div>
          <button type="button" className="btn btn-danger" onClick={() => (bulk_cancel.current = true)}>
            {texts.stopExport}
          </button>
        </div>
      ) : null}

      {selection.size > 0 ? (
        <div className="card files-selection-bar">
          <span>
            {texts.filesSelectedCount(selection.size)} ({size_of(selected_bytes)})
          </span>
          <button type="button" className="btn btn-secondary" onClick={() => set_selection(new Set())} disabled={bulk}>
            {texts.clearSelection}
          </button>
          <button type="button" className="btn btn-primary" onClick={open_scope} disabled={bulk}>
            {texts.exportSelected}
          </button>
        </div>
      ) : null}

      <div className="files-toolbar">
        <input
          type="search"
          className="search-input"
          aria-label={texts.searchPlaceholder}
          placeholder={texts.searchPlaceholderInput}
          value={query}
          onChange={(event) => {
            set_query(event.target.value);
            set_offset(0);
          }}
        />
        <span className="files-range" data-files-range>
          {loading
            ? t.common.loading
            : total === null
              ? page_range(offset, page.length)
              : fill_placeholder(fill_placeholder(texts.rangeOfTotal, "range", page_range(offset, page.length)), "total", format_number(total, language))}
        </span>
      </div>

      {error ? (
        <div className="notice-banner error" role="alert">
          <strong>{texts.couldNotReadFiles}</strong>
          <p>{error}</p>
          {device?.connectionType === "Network" ? <p>{texts.wirelessAfcWarning}</p> : null}
          <button type="button" className="btn btn-secondary" onClick={() => set_reload((n) => n + 1)}>
            {t.common.refresh}
          </button>
        </div>
      ) : null}

      <table className="leads-table file-table">
        <thead>
          <tr>
            <th>
              <input
                type="checkbox"
                aria-label={texts.selectPage}
                checked={page_selected}
                onChange={toggle_page}
                disabled={page.length === 0 || bulk}
              />
            </th>
            <th>{texts.colName}</th>
            <th>{texts.colCategory}</th>
            <th>{texts.colSize}</th>
            <th aria-label={texts.exportBtn} />
          </tr>
        </thead>
        <tbody>
          {page.map((entry) => {
            const exporting = singles.has(entry.fileId);
            return (
              <tr key={entry.fileId} className={selection.has(entry.fileId) ? "selected" : undefined}>
                <td>
                  <input
                    type="checkbox"
                    aria-label={texts.selectFileAria(entry.name)}
                    checked={selection.has(entry.fileId)}
                    onChange={() => toggle(entry.fileId)}
                    disabled={bulk}
                  />
                </td>
                <td>
                  <div className="file-name">{entry.name}</div>
                  <div className="file-path">{entry.relativePath}</div>
                </td>
                <td className="file-domain" title={entry.domain}>{backup ? entry.domain : texts.liveMediaDomain}</td>
                <td>{typeof entry.sizeBytes === "number" ? size_of(entry.sizeBytes) : "—"}</td>
                <td>
                  <button
                    type="button"
                    className="btn btn-secondary file-export-btn"
                    title={bulk || exporting ? t.common.exportRunning : singles_full ? texts.exportsFull : texts.exportBtn}
                    aria-label={`${texts.exportBtn}: ${entry.name}`}
                    disabled={singles_full || bulk}
                    aria-busy={exporting || undefined}
                    onClick={() => export_single(entry)}
                  >
                    {exporting ? <span className="spin files-turning" aria-hidden="true">↻</span> : "⤓"}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {loading ? (
        <div className="table-empty">{t.common.loading}</div>
      ) : page.length === 0 && !error ? (
        <div className="table-empty">
          {query !== "" ? (
            <>
              <p>{texts.noMatchSearch}</p>
              <button
                type="button"
                className="btn btn-secondary"
                onClick={() => {
                  set_query("");
                  set_offset(0);
                }}
              >
                {texts.clearSearch}
              </button>
            </>
          ) : (
            <p>{backup ? texts.noIndexedFiles : texts.noAccessibleFiles}</p>
          )}
        </div>
      ) : null}

      <nav className="files-pagination">
        <span>{texts.paginationNotice}</span>
        <button
          type="button"
          className="btn btn-secondary"
          onClick={() => set_offset(Math.max(0, offset - page_size))}
          disabled={offset === 0 || loading || bulk}
        >
          {texts.prevPage}
        </button>
        <button
          type="button"
          className="btn btn-secondary"
          onClick={() => set_offset(offset + page_size)}
          disabled={page.length < page_size || loading || bulk}
        >
          {texts.nextPage}
        </button>
      </nav>

      {scope ? (
        <FileExportScopeDialog
          scope={scope}
          onClose={() => set_scope(null)}
          onStart={(files) => {
            set_scope(null);
            export_bulk(files);
          }}
        />
      ) : null}
    </section>
  );
}
