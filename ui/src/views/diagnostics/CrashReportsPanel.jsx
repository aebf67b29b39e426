// The first device's crash reports: the list with its filter, and the viewer
// of one report.
import { useId } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";
import { crash_event_type, crash_kind, crash_time, filter_crash_reports } from "../../lib/diagnostics.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import { SectionHeader } from "./SectionHeader.jsx";

// `untrusted`: the device does not trust this computer, so an empty list
// is not "no reports" but reports that could not be read.
function CrashSection({ reports, loading, error, untrusted, filter, onFilter, onRefresh, onView }) {
  const { t, language } = use_language();
  const texts = t.diagnostics.crashes;
  const shown = filter_crash_reports(reports, filter);
  const filters = [
    ["all", texts.filterAll(format_number(reports.length, language))],
    ["jetsam", texts.filterJetsam],
    ["panic", texts.filterPanics],
  ];
  return (
    <section className="diagnostics-section diagnostics-crashes">
      <SectionHeader texts={texts}>
        {filters.map(([key, label]) => (
          <button
            key={key}
            type="button"
            className={filter === key ? "btn btn-primary" : "btn btn-secondary"}
            aria-pressed={filter === key}
            onClick={() => onFilter(key)}
          >
            {label}
          </button>
        ))}
        <button type="button" className="btn btn-secondary" onClick={onRefresh}>
          {texts.refresh}
        </button>
      </SectionHeader>
      {loading ? (
        <p className="diagnostics-muted">{texts.fetching}</p>
      ) : error ? (
        <div className="diagnostics-error" role="alert">
          <span>{error}</span>
          <button type="button" className="btn btn-secondary" onClick={onRefresh}>
            {texts.refresh}
          </button>
        </div>
      ) : untrusted && reports.length === 0 ? (
        <p className="diagnostics-muted diagnostics-untrusted" role="status">
          {texts.untrusted}
        </p>
      ) : shown.length === 0 ? (
        <p className="diagnostics-muted">{texts.noReports}</p>
      ) : (
        <div className="diagnostics-crash-table">
          <table>
            <thead>
              <tr>
                <th>{texts.colProcess}</th>
                <th>{texts.colType}</th>
                <th>{texts.colTime}</th>
                <th>{texts.colSize}</th>
                <th aria-hidden="true" />
              </tr>
            </thead>
            <tbody>
              {shown.map((report) => (
                <tr key={report.filename} data-kind={crash_kind(report)}>
                  <td>
                    <strong className="crash-process">{report.processName}</strong>
                    <span className="crash-file">{report.filename}</span>
                  </td>
                  <td className="crash-type">{crash_event_type(report, texts, language)}</td>
                  <td className="crash-time">{crash_time(report)}</td>
                  <td>{format_byte_size(Number(report.fileSizeBytes) || 0, language, t.common.units)}</td>
                  <td>
                    <button type="button" className="btn btn-secondary" onClick={() => onView(report)}>
                      {texts.viewBtn}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function CrashReportsPanel({ crashes, untrusted = false }) {
  const { t } = use_language();
  const viewer_title = useId();
  return (
    <>
      <CrashSection
        reports={crashes.reports}
        loading={crashes.loading}
        error={crashes.error}
        untrusted={untrusted}
        filter={crashes.filter}
        onFilter={crashes.set_filter}
        onRefresh={crashes.load}
        onView={crashes.view_report}
      />
      <Modal open={crashes.openReport !== null} onClose={crashes.close_report} titleId={viewer_title} className="crash-report-viewer">
        <h2 id={viewer_title} className="modal-title">
          {crashes.openReport?.filename}
        </h2>
        <pre className="crash-report-text">{crashes.openReport?.content}</pre>
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={crashes.close_report}>
            {t.diagnostics.crashes.close}
          </button>
        </div>
      </Modal>
    </>
  );
}
