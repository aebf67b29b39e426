// The time machine: an older and a newer backup of one device compared file
// by file, the absent, added and changed files listed, and older copies
// recovered from the older backup one by one or in bulk.
import { fill_count } from "../../i18n/counts.js";
import { useEffect, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { RefreshIcon, WarningIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { is_stopped_answer, local_date_time, page_count, page_items } from "../../lib/audit.js";
import { failure_shown } from "../../lib/errors.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import {
  changed_size_text,
  append_page,
  compare_limit,
  default_kind,
  filter_items,
  incremental_wording,
  items_per_page,
  last_path_component,
  order_backups,
  pair_gate,
  pick_after,
  pick_before,
  recoverable_file_id,
  settle_pair,
} from "../../lib/timeline.js";
import "../../styles/timeline.css";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";
import { use_analysis_run } from "../../components/use_analysis_run.js";
import { WorkProgressPanel } from "../../components/WorkProgressPanel.jsx";

const kinds = ["all", "missing", "added", "changed"];
const categories = ["all", "photos", "whatsapp", "contacts", "messages", "apps", "system"];

// The comparison's answer, or { stopped: true } for one the user stopped.
async function stoppable(call) {
  try {
    return await call;
  } catch (failure) {
    if (is_stopped_answer(failure)) return { stopped: true };
    throw failure;
  }
}

function initial_pair(backups, selected_path) {
  const after = pick_after(backups, selected_path);
  return { after, before: pick_before(backups, after) };
}

function BackupSelect({ label, placeholder, value, backups, disabled, onChange, texts, language }) {
  return (
    <label className="timeline-label">
      {label}
      <select className="timeline-select" value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        <option value="" disabled>
          {placeholder}
        </option>
        {backups.map((backup) => (
          <option key={backup.path} value={backup.path}>
            {`${backup.deviceName || backup.id} · ${backup.lastBackupDate ? local_date_time(backup.lastBackupDate, language) : texts.dateUnknown}`}
          </option>
        ))}
      </select>
    </label>
  );
}

export function TimelineView({ backups = [], selectedBackup, onOpenBackup }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const texts = t.timeline;
  const units = t.common.units;
  const [pair, set_pair] = useState(() => initial_pair(backups, selectedBackup?.path));
  const [comparison, set_comparison] = useState(null);
  const compare_call = use_command({ exclusive: true });
  const running = compare_call.busy;
  const drop_compare = compare_call.drop;
  // The last comparison's failure as it came, worded at render in the
  // language shown.
  const [failure, set_failure] = useState(null);
  const error = failure === null ? "" : failure_shown(failure, language).error;
  const [kind, set_kind] = useState("missing");
  // Once the user picks a kind it holds; until then each result opens on
  // the kind it has files of.
  const kind_chosen = useRef(false);
  const analysis = use_analysis_run("comparison");
  const stop_analysis = analysis.stop;
  const [stopped, set_stopped] = useState(null); // how far a stopped comparison got
  const [category, set_category] = useState("all");
  const [query, set_query] = useState("");
  const [page, set_page] = useState(0);
  const [recovering, set_recovering] = useState(null);
  const recover_call = use_command();
  const [selection, set_selection] = useState(() => new Set());
  const bulk_call = use_command({ exclusive: true });
  const bulk_running = bulk_call.busy;
  const pair_ref = useRef(pair);
  pair_ref.current = pair;

  // The pair stays valid while backups come and go.
  useEffect(() => {
    set_pair((current) => {
      const next = settle_pair(backups, current, selectedBackup?.path);
      return next.before === current.before && next.after === current.after ? current : next;
    });
  }, [backups, selectedBackup?.path]);

  // A new pair drops the comparison and whatever was chosen in it.
  useEffect(() => {
    set_comparison(null);
    set_failure(null);
    set_page(0);
    set_selection(new Set());
    set_stopped(null);
    return () => {
      drop_compare();
      stop_analysis();
    };
  }, [pair.before, pair.after, drop_compare, stop_analysis]);

  const ordered = order_backups(backups);
  const before = backups.find((backup) => backup.path === pair.before) ?? null;
  const after = backups.find((backup) => backup.path === pair.after) ?? null;
  const gate = pair_gate(before, after, is_desktop_shell());

  async function compare_selected_backups() {
    if (!gate.canCompare || running) return;
    const asked = pair;
    const run_id = analysis.begin();
    set_stopped(null);
    const answer = await compare_call.track((_current, call) => {
      set_comparison(null);
      set_failure(null);
      set_page(0);
      return stoppable(
        call(cmd.compare_backups, {
          olderBackupPath: asked.before,
          newerBackupPath: asked.after,
          offset: 0,
          limit: compare_limit,
          runId: run_id,
        }),
      );
    });
    const ended = analysis.end(run_id);
    // The pair may have changed before its drop has run.
    if (answer.busy || answer.stale || pair_ref.current.before !== asked.before || pair_ref.current.after !== asked.after) return;
    if (!answer.ok) set_failure(answer.failure);
    else if (answer.value?.stopped) set_stopped(ended.progress ?? { checked: 0, total: null });
    else {
      set_comparison(answer.value);
      if (!kind_chosen.current) set_kind(default_kind(answer.value));
    }
  }

  async function load_more() {
    if (!comparison) return;
    const held = comparison;
    const run_id = analysis.begin();
    const answer = await compare_call.track((_current, call) =>
      stoppable(
        call(cmd.compare_backups, {
          olderBackupPath: pair.before,
          newerBackupPath: pair.after,
          offset: held.items.length,
          limit: compare_limit,
          runId: run_id,
        }),
      ),
    );
    analysis.end(run_id);
    if (answer.busy || answer.stale) return;
    if (!answer.ok) {
      set_failure(answer.failure);
      return;
    }
    // A stopped load keeps the differences held.
    if (answer.value?.stopped) return;
    const joined = append_page(held, answer.value);
    if (joined) set_comparison(joined);
  }

  async function recover(item) {
    const file_id = recoverable_file_id(item);
    if (!file_id || recovering) return;
    set_recovering(file_id);
    const answer = await recover_call.run(cmd.export_backup_file, { backupPath: pair.before, fileId: file_id, language });
    if (answer.ok) show_toast(texts.recoveredSuccess, "success", answer.value);
    else if (answer.error !== "CANCELLED") show_toast(answer.failure ?? answer.error, "error");
    set_recovering(null);
  }

  async function bulk_recover() {
    if (selection.size === 0 || bulk_running) return;
    const answer = await bulk_call.track(async (_current, call) => {
      const folder = await call(cmd.get_default_export_dir, {});
      return call(cmd.bulk_export_backup_files, {
        backupPath: pair.before,
        fileIds: [...selection],
        outputDir: `${folder}/Timeline_Recovery_${Date.now()}`,
      });
    });
    if (answer.busy) return;
    if (answer.ok) {
      const result = answer.value;
      const ok = Number(result?.exportedCount) || 0;
      const failed = Number(result?.failedCount) || 0;
      const message = fill_placeholder(
        fill_placeholder(failed > 0 ? texts.bulkRecoverPartial : texts.bulkRecoverSuccess, "ok", format_number(ok, language)),
        "failed",
        format_number(failed, language),
      );
      show_toast(message, ok > 0 ? "success" : "error", result?.exportPath);
      if (ok > 0) set_selection(new Set());
    } else {
      show_toast(answer.failure ?? answer.error, "error");
    }
  }

  function choose_kind(value) {
    kind_chosen.current = true;
    set_kind(value);
    set_page(0);
  }

  function change_pair(key, value) {
    set_pair((current) => ({ ...current, [key]: value }));
  }

  const n = (value) => format_number(Number(value) || 0, language);
  const size = (value) => format_byte_size(Number(value) || 0, language, units);
  const filters_changed = (setter) => (value) => {
    setter(value);
    set_page(0);
  };

  let pair_notice = null;
  if (gate.notice === "same") pair_notice = <p className="notice-banner">{texts.selectDifferentNotice}</p>;
  if (gate.notice === "device")
    pair_notice = (
      <p className="notice-banner error" role="alert">
        {texts.sameDeviceRequiredNotice}
      </p>
    );
  if (gate.notice === "encrypted") pair_notice = <p className="notice-banner">{texts.encryptedNotice}</p>;

  const shown = comparison ? filter_items(comparison.items ?? [], { kind, category, query }) : [];
  const pages = page_count(shown.length, items_per_page);
  const visible = page_items(shown, page, items_per_page);
  const page_ids = visible.map(recoverable_file_id).filter(Boolean);
  const page_all_selected = page_ids.length > 0 && page_ids.every((id) => selection.has(id));

  function toggle_page() {
    set_selection((current) => {
      const next = new Set(current);
      for (const id of page_ids) {
        if (page_all_selected) next.delete(id);
        else next.add(id);
      }
      return next;
    });
  }

  function toggle(id) {
    set_selection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  return (
    <section className="view-padded timeline-view" aria-labelledby="timeline-title">
      <h2 id="timeline-title" className="page-title">
        {t.sidebar.nav.timeline}
      </h2>
      {gate.notice === "missing" ? (
        <div className="content-empty timeline-empty">
          <h3 className="empty-state-title">{texts.emptyTitle}</h3>
          <p className="empty-state-desc">{texts.emptyDesc}</p>
          <button type="button" className="btn btn-primary" onClick={onOpenBackup}>
            {texts.openAnotherBackup}
          </button>
        </div>
      ) : null}
      <div className="timeline-pair">
        <BackupSelect
          label={texts.labelBefore}
          placeholder={texts.chooseOlder}
          value={pair.before}
          backups={ordered}
          disabled={running}
          onChange={(value) => change_pair("before", value)}
          texts={texts}
          language={language}
        />
        <BackupSelect
          label={texts.labelAfter}
          placeholder={texts.chooseNewer}
          value={pair.after}
          backups={ordered}
          disabled={running}
          onChange={(value) => change_pair("after", value)}
          texts={texts}
          language={language}
        />
        <button type="button" className="btn btn-primary timeline-compare" onClick={compare_selected_backups} disabled={!gate.canCompare || running}>
          {running ? (
            <>
              <RefreshIcon size={14} className="spin" /> {texts.comparing}
            </>
          ) : (
            texts.findChanges
          )}
        </button>
      </div>
      {pair_notice}
      {error ? (
        <p className="notice-banner error timeline-error" role="alert">
          {error}
        </p>
      ) : null}
      {running ? (
        <WorkProgressPanel
          className="timeline-wait"
          title={texts.comparingModalTitle}
          description={texts.comparingModalDesc}
          progress={analysis.progress}
          ofTotal={texts.comparedProgress}
          count={texts.comparedCount}
          stopLabel={texts.stopComparing}
          onStop={analysis.stop}
        />
      ) : null}
      {stopped && !running ? (
        <p className="notice-banner timeline-stopped" role="status">
          {fill_placeholder(texts.comparisonStopped, "checked", n(stopped.checked))}
        </p>
      ) : null}
      {comparison ? (
        <div className="timeline-results">
          <div className={`timeline-verdict${comparison.missingFiles > 0 ? " attention" : ""}`}>
            {comparison.missingFiles > 0 ? <WarningIcon size={20} /> : null}
            <div>
              <h3>
                {comparison.missingFiles > 0
                  ? fill_count(texts, "absentAfterNotice", "n", comparison.missingFiles, language)
                  : texts.noAbsentNotice}
              </h3>
              <p className="timeline-muted">{fill_count(texts, "unchangedFilesNotice", "n", comparison.unchangedFiles, language)}</p>
            </div>
          </div>
          <div className="timeline-stats">
            {[
              ["missing", texts.tabAbsent, comparison.missingFiles, `${size(comparison.recoverableBytes)} ${texts.recoverable}`],
              ["added", texts.tabAdded, comparison.addedFiles, texts.foundInNewer],
              ["changed", texts.tabChanged, comparison.changedFiles, texts.twoVersions],
            ].map(([name, label, count, caption]) => (
              <button
                key={name}
                type="button"
                className={`card timeline-stat${kind === name ? " active" : ""}`}
                data-kind={name}
                aria-pressed={kind === name}
                onClick={() => choose_kind(name)}
              >
                <span className="timeline-stat-label">{label}</span>
                <strong className="timeline-stat-count">{n(count)}</strong>
                <span className="timeline-muted">{caption}</span>
              </button>
            ))}
          </div>
          {comparison.incrementalFiles !== null && comparison.incrementalFiles !== undefined && comparison.incrementalBytes !== null && comparison.incrementalBytes !== undefined ? (
            <p className="timeline-muted">
              {fill_placeholder(
                fill_placeholder(
                  fill_placeholder(
                    incremental_wording(comparison) === "only" ? texts.incrementalSummary : texts.incrementalSummaryLarge,
                    "n",
                    n(comparison.incrementalFiles),
                  ),
                  "total",
                  n(comparison.newerFiles),
                ),
                "size",
                size(comparison.incrementalBytes),
              )}
            </p>
          ) : null}
          <div className="timeline-ledger">
            <div className="timeline-filters">
              <input
                type="search"
                className="search-input no-icon"
                value={query}
                placeholder={texts.searchPlaceholder}
                aria-label={texts.searchPlaceholder}
                onChange={(event) => filters_changed(set_query)(event.target.value)}
              />
              <select aria-label={texts.changeType} className="timeline-select" value={kind} onChange={(event) => choose_kind(event.target.value)}>
                {kinds.map((name) => (
                  <option key={name} value={name}>
                    {texts.kinds[name]}
                  </option>
                ))}
              </select>
              <select aria-label={texts.dataCategory} className="timeline-select" value={category} onChange={(event) => filters_changed(set_category)(event.target.value)}>
                {categories.map((name) => (
                  <option key={name} value={name}>
                    {texts.categories[name]}
                  </option>
                ))}
              </select>
              {selection.size > 0 ? (
                <span className="timeline-bulk">
                  <span>{fill_count(texts, "filesSelected", "n", selection.size, language)}</span>
                  <button type="button" className="btn btn-primary timeline-bulk-recover" onClick={bulk_recover} disabled={bulk_running}>
                    {bulk_running ? t.common.loading : fill_placeholder(texts.bulkRecover, "n", n(selection.size))}
                  </button>
                </span>
              ) : null}
            </div>
            <table className="timeline-table">
              <thead>
                <tr>
                  <th>
                    <input type="checkbox" aria-label={texts.selectPage} checked={page_all_selected} disabled={page_ids.length === 0} onChange={toggle_page} />
                  </th>
                  <th>{texts.colFile}</th>
                  <th>{texts.colCategory}</th>
                  <th>{texts.colChange}</th>
                  <th>{texts.colSize}</th>
                  <th>
                    <span className="visually-hidden">{texts.colAction}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {visible.map((item) => {
                  const id = recoverable_file_id(item);
                  const recover_id = item.kind === "changed" ? item.previousFileId : item.fileId;
                  let item_size;
                  if (item.kind === "changed") item_size = changed_size_text(item, size, texts);
                  else item_size = size(item.previousSize ?? item.currentSize ?? 0);
                  return (
                    <tr key={`${item.kind}|${item.domain}|${item.relativePath}`} data-kind={item.kind}>
                      <td>{id ? <input type="checkbox" aria-label={item.relativePath} checked={selection.has(id)} onChange={() => toggle(id)} /> : null}</td>
                      <td>
                        <strong>{last_path_component(item.relativePath)}</strong>
                        <span className="timeline-path">{item.relativePath}</span>
                        <br />
                        <small className="timeline-muted">{item.domain}</small>
                      </td>
                      <td>{texts.categories[item.category] ?? item.category}</td>
                      <td>
                        <span className={`timeline-kind ${item.kind}`}>{texts.kinds[item.kind] ?? item.kind}</span>
                      </td>
                      <td>{item_size}</td>
                      <td>
                        {item.kind === "missing" || item.kind === "changed" ? (
                          <button
                            type="button"
                            className="btn btn-secondary timeline-recover"
                            disabled={!item.recoverable || recovering !== null}
                            title={item.recoverable ? undefined : texts.olderNotReadable}
                            onClick={() => recover(item)}
                          >
                            {recovering !== null && recovering === recover_id ? t.common.loading : texts.recoverOlderCopy}
                          </button>
                        ) : null}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            {visible.length === 0 ? <p className="table-empty">{texts.noChangesMatch}</p> : null}
            <div className="timeline-pagination">
              <span className="timeline-results-count">{fill_count(texts, "resultsCount", "n", shown.length, language)}</span>
              <button type="button" className="btn btn-secondary" disabled={page === 0} onClick={() => set_page(page - 1)}>
                {texts.previous}
              </button>
              <span className="timeline-page">{`${page + 1} / ${pages}`}</span>
              <button type="button" className="btn btn-secondary" disabled={(page + 1) * items_per_page >= shown.length} onClick={() => set_page(page + 1)}>
                {texts.next}
              </button>
              {comparison.itemsTruncated ? (
                <button type="button" className="btn btn-secondary timeline-load-more" onClick={load_more} disabled={running}>
                  {texts.loadMore}
                </button>
              ) : null}
            </div>
          </div>
          <p className="timeline-caveat">{texts.caveat}</p>
        </div>
      ) : null}
    </section>
  );
}
