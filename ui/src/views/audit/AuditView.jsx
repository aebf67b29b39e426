// The integrity audit of one backup: every file read end to end, the read
// quality of the message and contact readers, the privacy report, the files
// that need attention, and the report saved as a file.
import { fill_count } from "../../i18n/counts.js";
import { useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { CheckIcon, FolderIcon, WarningIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { backend_text_shown } from "../../lib/backend_texts.js";
import {
  audit_verdict,
  filter_issues,
  filter_permissions,
  initial_backup_path,
  issues_per_page,
  local_date_time,
  page_count,
  page_items,
  reader_sources,
  status_key,
} from "../../lib/audit.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import "../../styles/audit.css";
import { cmd, read_diagnostics_command } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";
import { use_analysis_run } from "../../components/use_analysis_run.js";
import { WorkProgressPanel } from "../../components/WorkProgressPanel.jsx";
import { is_stopped_answer, permission_reason_shown } from "../../lib/audit.js";

function Facts({ report, texts, language, units }) {
  const n = (value) => format_number(Number(value) || 0, language);
  const facts = [
    [texts.factReadable, `${n(report.readableFiles)} / ${n(report.checkedFiles)}`],
    [texts.factDataRead, format_byte_size(Number(report.totalBytes) || 0, language, units)],
    [texts.factIndex, report.indexOk ? texts.checkPassed : texts.checkIssue],
    [texts.factStatus, texts[status_key(report.snapshotState)]],
  ];
  return (
    <dl className="audit-facts">
      {facts.map(([label, value]) => (
        <div key={label} className="audit-fact card card-flat">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function ReaderQuality({ entries, texts, names, language }) {
  if (!entries?.length) return null;
  const n = (value) => format_number(Number(value) || 0, language);
  return (
    <section className="audit-diagnostics">
      <h3>{texts.readerQualityTitle}</h3>
      <p className="audit-muted">{texts.readerQualityDesc}</p>
      <div className="audit-diagnostics-grid">
        {entries.map(({ source, diagnostics }) => (
          <div key={source} className="card card-flat audit-reader" data-source={source}>
            <h4>{names[source] ?? source}</h4>
            <p>{fill_placeholder(fill_placeholder(texts.readerRowsClean, "parsed", n(diagnostics.parsed)), "attempted", n(diagnostics.attempted))}</p>
            <p className={Number(diagnostics.skipped) > 0 ? "diagnostic-caveat" : "diagnostic-clean"}>
              {fill_placeholder(texts.readerRowsSkipped, "skipped", n(diagnostics.skipped))}
            </p>
            {diagnostics.warnings?.length ? <p className="audit-muted">{diagnostics.warnings.join(" · ")}</p> : null}
          </div>
        ))}
      </div>
    </section>
  );
}

function auth_class(value) {
  if (value === 2) return "auth-allowed";
  if (value === 0) return "auth-denied";
  return "auth-other";
}

function Privacy({ report, texts, language }) {
  // Labels, statuses and reasons come from the backend in its own words.
  const shown = (text) => backend_text_shown(text ?? "", language);
  const [query, set_query] = useState("");
  const permissions = filter_permissions(report.tccPermissions ?? [], query);
  return (
    <section className="audit-privacy">
      <h3>{texts.privacyAuditTitle}</h3>
      <p>
        <span className={`section-badge ${report.isSupervised ? "audit-supervised" : "audit-personal"}`}>
          {report.isSupervised ? texts.supervisedDevice : texts.unsupervisedDevice}
        </span>{" "}
        {fill_placeholder(fill_placeholder(texts.tccAllowedCount, "allowed", report.allowedCount ?? 0), "total", report.totalPermissions ?? 0)}
      </p>
      {report.profiles?.length ? (
        <>
          <h4>{texts.mdmProfilesTitle}</h4>
          <ul className="audit-profiles">
            {report.profiles.map((profile) => (
              <li key={profile.identifier ?? profile.displayName}>
                <strong>{profile.displayName}</strong>
                {profile.organization ? ` · ${profile.organization}` : ""}
                <span className="audit-muted"> {profile.payloadTypes?.length ? profile.payloadTypes.join(", ") : texts.generalProfile}</span>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <p className="audit-muted">{texts.noMdmProfiles}</p>
      )}
      {report.restrictions?.length ? (
        <>
          <h4>{texts.activeRestrictions}</h4>
          <ul>
            {report.restrictions.map((restriction) => (
              <li key={restriction}>{shown(restriction)}</li>
            ))}
          </ul>
        </>
      ) : null}
      <h4>{texts.tccPermissionsTitle}</h4>
      {report.tccPermissionsError ? <p className="diagnostic-caveat">{shown(report.tccPermissionsError)}</p> : null}
      <input
        type="search"
        className="search-input no-icon"
        value={query}
        placeholder={texts.searchPermissionsPlaceholder}
        aria-label={texts.searchPermissionsPlaceholder}
        onChange={(event) => set_query(event.target.value)}
      />
      <table className="audit-table">
        <thead>
          <tr>
            <th>{texts.colApp}</th>
            <th>{texts.colPermission}</th>
            <th>{texts.colStatus}</th>
            <th>{texts.colReason}</th>
          </tr>
        </thead>
        <tbody>
          {permissions.map((permission) => (
            <tr key={`${permission.client}|${permission.service}`}>
              <td>
                {shown(permission.clientDisplayName)}
                <small className="audit-muted audit-block">{permission.client}</small>
              </td>
              <td>{shown(permission.serviceLabel)}</td>
              <td className={auth_class(permission.authValue)}>{shown(permission.authStatus)}</td>
              <td>{permission_reason_shown(permission.authReason, texts, shown)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function Issues({ report, texts, timeline_texts, language, page, onPage, query, onQuery }) {
  const shown = filter_issues(report.issues ?? [], query);
  const pages = page_count(shown.length, issues_per_page);
  return (
    <section className="audit-issues">
      <h3>{texts.issuesTitleHeading}</h3>
      <p className="audit-muted">{texts.issuesDesc}</p>
      <input
        type="search"
        className="search-input no-icon"
        value={query}
        placeholder={texts.searchIssuesPlaceholder}
        aria-label={texts.searchIssuesPlaceholder}
        onChange={(event) => onQuery(event.target.value)}
      />
      {shown.length === 0 ? (
        <p className="table-empty">{texts.noMatchingIssues}</p>
      ) : (
        <table className="audit-table">
          <thead>
            <tr>
              <th>{texts.colFileSource}</th>
              <th>{texts.colFinding}</th>
            </tr>
          </thead>
          <tbody>
            {page_items(shown, page, issues_per_page).map((issue) => (
              <tr key={`${issue.fileId}|${issue.kind}`}>
                <td>
                  {issue.relativePath || issue.fileId}
                  <small className="audit-muted audit-block">{issue.domain}</small>
                </td>
                <td>{texts.kinds[issue.kind] ?? issue.kind}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="audit-pagination">
        <button type="button" className="btn btn-secondary" disabled={page === 0} onClick={() => onPage(page - 1)}>
          {timeline_texts.previous}
        </button>
        <span className="audit-page">{`${page + 1} / ${pages}`}</span>
        <button
          type="button"
          className="btn btn-secondary"
          disabled={(page + 1) * issues_per_page >= shown.length}
          onClick={() => onPage(page + 1)}
        >
          {timeline_texts.next}
        </button>
      </div>
      {report.issuesTruncated ? <p className="audit-muted">{texts.reportTruncatedNotice}</p> : null}
    </section>
  );
}

function AuditResult({ report, privacy, texts, t, language, saving, onSave, issue_page, set_issue_page, issue_query, set_issue_query }) {
  const verdict = audit_verdict(report);
  const titles = {
    issues: fill_count(texts, "issuesTitle", "n", verdict.issues, language),
    passed: texts.passedTitle,
    unfinished: texts.unfinishedTitle,
    noFiles: texts.noFilesTitle,
  };
  const provisional = report.consistency === "provisionalActiveSnapshot" || report.consistency === "provisionalUnfinishedSnapshot";
  return (
    <div className="audit-report">
      <div className={`audit-result ${verdict.attention ? "attention" : "clear"}`}>
        <span className="audit-verdict-icon">{verdict.issues > 0 ? <WarningIcon size={22} /> : <CheckIcon size={22} />}</span>
        <h3 className="audit-verdict-title">{titles[verdict.title]}</h3>
        <button type="button" className="btn btn-secondary audit-save" onClick={onSave} disabled={saving}>
          {saving ? t.common.loading : texts.saveReport}
        </button>
      </div>
      <Facts report={report} texts={texts} language={language} units={t.common.units} />
      {provisional ? <p className="notice-banner">{texts.provisionalNotice}</p> : null}
      {report.contentIntegrity === "notVerifiedWithoutReferenceDigest" ? <p className="audit-muted">{texts.noDigestNotice}</p> : null}
      <ReaderQuality entries={report.readDiagnostics} texts={texts} names={texts.readerNames} language={language} />
      <table className="audit-table audit-content">
        <caption>{texts.contentFoundCaption}</caption>
        <thead>
          <tr>
            <th>{texts.colCategory}</th>
            <th>{texts.colReadable}</th>
            <th>{texts.colBytesRead}</th>
          </tr>
        </thead>
        <tbody>
          {(report.categories ?? []).map((category) => (
            <tr key={category.name}>
              <td>{texts.categories[category.name] ?? category.name}</td>
              <td>{`${format_number(Number(category.readable) || 0, language)} / ${format_number(Number(category.checked) || 0, language)}`}</td>
              <td>{format_byte_size(Number(category.bytes) || 0, language, t.common.units)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {report.domainBreakdown?.length ? (
        <section>
          <h3>{texts.domainStorageTitle}</h3>
          <table className="audit-table audit-domains">
            <thead>
              <tr>
                <th>{texts.colDomain}</th>
                <th>{texts.colFileCount}</th>
                <th>{texts.colTotalSize}</th>
              </tr>
            </thead>
            <tbody>
              {report.domainBreakdown.map((entry) => (
                <tr key={entry.domain}>
                  <td className="audit-mono">{entry.domain}</td>
                  <td>{format_number(Number(entry.fileCount) || 0, language)}</td>
                  <td>{format_byte_size(Number(entry.totalBytes) || 0, language, t.common.units)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ) : null}
      {privacy ? <Privacy report={privacy} texts={texts} language={language} /> : null}
      {verdict.issues > 0 ? (
        <Issues
          report={report}
          texts={texts}
          timeline_texts={t.timeline}
          language={language}
          page={issue_page}
          onPage={set_issue_page}
          query={issue_query}
          onQuery={(value) => {
            set_issue_query(value);
            set_issue_page(0);
          }}
        />
      ) : null}
      <p className="audit-muted audit-inspected">{`${texts.inspectedAt}: ${local_date_time(report.checkedAt, language)}`}</p>
    </div>
  );
}

export function AuditView({ backups = [], selectedBackup, onOpenBackup }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const texts = t.audit;
  const [chosen, set_chosen] = useState(() => initial_backup_path(backups, selectedBackup));
  const [report, set_report] = useState(null);
  const [privacy, set_privacy] = useState(null);
  const audit_call = use_command({ exclusive: true });
  const running = audit_call.busy;
  const error = audit_call.error;
  const drop_audit = audit_call.drop;
  const save_call = use_command();
  const saving = save_call.busy;
  const [issue_query, set_issue_query] = useState("");
  const [issue_page, set_issue_page] = useState(0);
  const analysis = use_analysis_run("audit");
  const stop_analysis = analysis.stop;
  const [stopped, set_stopped] = useState(null); // how far a stopped inspection got

  // Follows the selected backup; takes the first one while none is chosen.
  useEffect(() => {
    if (selectedBackup?.path) set_chosen(selectedBackup.path);
  }, [selectedBackup?.path]);
  useEffect(() => {
    if (!chosen && backups.length > 0) set_chosen(initial_backup_path(backups, selectedBackup));
  }, [backups, chosen, selectedBackup]);

  // A new backup (or leaving the view) drops the running audit's answers.
  useEffect(() => {
    set_report(null);
    set_privacy(null);
    set_issue_query("");
    set_issue_page(0);
    set_stopped(null);
    return () => {
      drop_audit();
      stop_analysis();
    };
  }, [chosen, drop_audit, stop_analysis]);

  const backup = backups.find((entry) => entry.path === chosen) ?? (selectedBackup?.path === chosen ? selectedBackup : null);
  const encrypted = Boolean(backup?.isEncrypted);

  async function run_backup_audit() {
    if (!chosen || running) return;
    const run_id = analysis.begin();
    set_stopped(null);
    const answer = await audit_call.track(async (current, call) => {
      set_report(null);
      set_privacy(null);
      set_issue_page(0);
      let audit;
      try {
        audit = await call(cmd.audit_backup, { backupPath: chosen, runId: run_id });
      } catch (failure) {
        // A stopped inspection judged nothing: no result, no error.
        if (is_stopped_answer(failure)) return { stopped: true };
        throw failure;
      }
      const answers = await Promise.allSettled(
        reader_sources.map((source) => call(read_diagnostics_command(source), { backupPath: chosen })),
      );
      const readDiagnostics = answers.flatMap((answer, index) =>
        answer.status === "fulfilled" ? [{ source: reader_sources[index], diagnostics: answer.value }] : [],
      );
      if (!current()) return;
      set_report({ ...audit, readDiagnostics });
      try {
        const answer = await call(cmd.get_privacy_audit_report, { backupPath: chosen, udid: backup?.id ? backup.id : null });
        if (current()) set_privacy(answer);
      } catch (failure) {
        console.warn("Privacy audit failed:", failure);
      }
      return null;
    });
    const ended = analysis.end(run_id);
    if (answer.ok && answer.value?.stopped) set_stopped(ended.progress ?? { checked: 0, total: null });
  }

  async function save_report() {
    if (!report || saving) return;
    const answer = await save_call.run(cmd.export_backup_audit, { backupPath: chosen, report, language });
    if (answer.ok) show_toast(texts.savedSuccess, "success", answer.value);
    else if (answer.error !== "CANCELLED") show_toast(answer.failure ?? answer.error, "error");
  }

  const busy = running || saving;
  let run_label = texts.inspectBackup;
  if (running) run_label = texts.inspecting;
  else if (report) run_label = texts.runAgain;

  return (
    <section className="view-padded audit-view" aria-labelledby="audit-title">
      <header className="audit-header">
        <h2 id="audit-title" className="page-title">
          {t.sidebar.nav.audit}
        </h2>
        <div className="audit-controls">
          <label className="audit-label">
            {texts.labelBackup}
            <select className="audit-select" value={chosen} disabled={busy} onChange={(event) => set_chosen(event.target.value)}>
              <option value="" disabled>
                {texts.chooseBackup}
              </option>
              {backups.map((entry) => (
                <option key={entry.path} value={entry.path}>
                  {(entry.deviceName || entry.id) + (entry.lastBackupDate ? ` — ${local_date_time(entry.lastBackupDate, language)}` : "")}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="btn btn-secondary" onClick={onOpenBackup} disabled={busy}>
            <FolderIcon size={14} /> {texts.openBackup}
          </button>
          <button
            type="button"
            className="btn btn-primary audit-run"
            onClick={run_backup_audit}
            disabled={!chosen || encrypted || busy || !is_desktop_shell()}
          >
            {run_label}
          </button>
        </div>
        {chosen ? <p className="audit-path">{chosen}</p> : null}
        {encrypted ? <p className="notice-banner">{texts.encryptedNotice}</p> : null}
      </header>
      {error ? (
        <p className="notice-banner error" role="alert">
          {error}
        </p>
      ) : null}
      {running ? (
        <WorkProgressPanel
          className="audit-wait"
          title={texts.waitTitle}
          description={texts.waitDesc}
          progress={analysis.progress}
          ofTotal={texts.checkedProgress}
          count={texts.checkedCount}
          stopLabel={texts.stopInspection}
          onStop={analysis.stop}
        />
      ) : null}
      {stopped && !running ? (
        <p className="notice-banner audit-stopped" role="status">
          {fill_placeholder(texts.inspectionStopped, "checked", format_number(stopped.checked, language))}
        </p>
      ) : null}
      {!report && !running ? (
        <div className="audit-explainer">
          <h3>{texts.explainerTitle}</h3>
          <div className="audit-checks">
            {[1, 2, 3].map((n) => (
              <div key={n} className="card card-flat">
                <h4>{texts[`check${n}Title`]}</h4>
                <p>{texts[`check${n}Desc`]}</p>
              </div>
            ))}
          </div>
          {!chosen ? <p className="audit-muted">{texts.startHint}</p> : null}
        </div>
      ) : null}
      {report ? (
        <AuditResult
          report={report}
          privacy={privacy}
          texts={texts}
          t={t}
          language={language}
          saving={saving}
          onSave={save_report}
          issue_page={issue_page}
          set_issue_page={set_issue_page}
          issue_query={issue_query}
          set_issue_query={set_issue_query}
        />
      ) : null}
      <p className="audit-muted audit-caveat">{texts.auditLimitsCaveat}</p>
    </section>
  );
}
