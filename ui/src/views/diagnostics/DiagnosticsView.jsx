// The device status tab: one card per connected device with its facts and
// its restart and shut-down buttons, and for the first device its crash
// reports, its processes, the live system log and the network capture (the
// last two only after the consent the backend asks for).
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { invoke, is_desktop_shell } from "../../bridge/index.js";
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { BackupIcon, CheckIcon, DeviceIcon, FolderIcon, RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";
import {
  capture_durations,
  capture_max_bytes,
  control_blocked,
  control_success_ms,
  copied_mark_ms,
  crash_event_type,
  crash_kind,
  crash_time,
  device_facts,
  device_title,
  filter_crash_reports,
  packet_limits,
  packet_share,
  pcap_suggested_name,
  process_filter_argument,
  syslog_poll_ms,
} from "../../lib/diagnostics.js";
import { classify_error } from "../../lib/errors.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import "../../styles/diagnostics.css";
import { cmd } from "../../lib/commands.js";

function ConsentPanel({ open, texts, bullets, onCancel, onConfirm }) {
  const title_id = useId();
  return (
    <Modal open={open} onClose={onCancel} titleId={title_id} className="diagnostics-consent">
      <h2 id={title_id} className="modal-title">
        {texts.consentTitle}
      </h2>
      <p className="diagnostics-consent-subtitle">{texts.consentSubtitle}</p>
      <p>{texts.consentDesc}</p>
      <ul>
        {bullets.map((bullet) => (
          <li key={bullet}>{bullet}</li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          {texts.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={onConfirm}>
          {texts.confirmBtn}
        </button>
      </div>
    </Modal>
  );
}

function DeviceCard({ device, isFirst, busy, copied, onStartBackup, onControl, onCopy }) {
  const { t, language } = use_language();
  const texts = t.diagnostics;
  return (
    <section className="diagnostic-device" aria-label={device_title(device)}>
      <div className="diagnostic-device-header">
        <DeviceIcon size={26} />
        <div className="diagnostic-device-title">
          <h3>{device_title(device)}</h3>
          <span>
            {device.connectionType === "Network" ? texts.wifiConnection : texts.usbConnection}
            {" · "}
            {device.isPaired ? texts.trusted : texts.trustRequired}
          </span>
        </div>
        <div className="diagnostic-device-actions">
          {isFirst ? (
            <button type="button" className="btn btn-primary" disabled={!device.isPaired} onClick={onStartBackup}>
              <BackupIcon size={14} />
              {texts.createBackup}
            </button>
          ) : null}
          <button
            type="button"
            className="btn btn-secondary"
            disabled={!device.isPaired || busy}
            onClick={() => onControl("restart", device)}
          >
            <RefreshIcon size={14} className={busy ? "spin" : undefined} />
            {texts.restart}
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={!device.isPaired || busy}
            onClick={() => onControl("shutdown", device)}
          >
            {texts.shutdown}
          </button>
        </div>
      </div>
      <dl className="diagnostic-grid">
        {device_facts(device, t, language).map(([key, label, value]) => (
          <div key={key} className="diagnostic-fact" data-fact={key}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="diagnostic-id">
        <span>{texts.labels.udid}</span>
        <code>{device.serialNumber}</code>
        <button type="button" className="btn btn-secondary" aria-label={texts.copyUdid} onClick={() => onCopy(device.serialNumber)}>
          {copied ? <CheckIcon size={13} /> : texts.copyUdid}
        </button>
      </div>
    </section>
  );
}

function CrashSection({ reports, loading, error, filter, onFilter, onRefresh, onView }) {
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
      <div className="diagnostics-section-header">
        <div>
          <h3>{texts.title}</h3>
          <p>{texts.subtitle}</p>
        </div>
        <div className="diagnostics-section-actions">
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
        </div>
      </div>
      {loading ? (
        <p className="diagnostics-muted">{texts.fetching}</p>
      ) : error ? (
        <div className="diagnostics-error" role="alert">
          <span>{error}</span>
          <button type="button" className="btn btn-secondary" onClick={onRefresh}>
            {texts.refresh}
          </button>
        </div>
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
                  <td className="crash-type">{crash_event_type(report, texts)}</td>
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

function CaptureResult({ result }) {
  const { t, language } = use_language();
  const texts = t.diagnostics.pcap;
  const processes = Array.isArray(result.processes) ? result.processes : [];
  return (
    <div className="diagnostics-capture-result">
      <div className="diagnostics-figures">
        <div>
          <span>{texts.capturedPackets}</span>
          <strong data-figure="packets">{format_number(result.packetCount ?? 0, language)}</strong>
        </div>
        <div>
          <span>{texts.skippedMessages}</span>
          <strong data-figure="skipped">{format_number(result.skippedCount ?? 0, language)}</strong>
        </div>
        <div>
          <span>{texts.activeProcesses}</span>
          <strong data-figure="processes">{format_number(processes.length, language)}</strong>
        </div>
      </div>
      <h4>{texts.perProcessBreakdown}</h4>
      {processes.length === 0 ? (
        <p className="diagnostics-muted">{texts.noMatchingPackets}</p>
      ) : (
        <table className="diagnostics-breakdown">
          <thead>
            <tr>
              <th>{texts.colProcess}</th>
              <th>{texts.colPackets}</th>
              <th>{texts.colShare}</th>
            </tr>
          </thead>
          <tbody>
            {processes.map((entry) => {
              const share = packet_share(entry.packetCount, result.packetCount);
              return (
                <tr key={entry.process}>
                  <td>{entry.process}</td>
                  <td>{format_number(entry.packetCount ?? 0, language)}</td>
                  <td>
                    <span className="diagnostics-share-bar">
                      <span style={{ width: `${share}%` }} />
                    </span>
                    {`${share}%`}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function DiagnosticsView({ connectedDevices, onRefreshDevices, isScanning, onStartBackup }) {
  const { t, language } = use_language();
  const texts = t.diagnostics;
  const devices = Array.isArray(connectedDevices) ? connectedDevices : [];
  const first = devices[0] ?? null;
  const udid = first?.serialNumber ?? null;

  const [errorText, set_error] = useState("");
  const [successText, set_success] = useState("");
  const [copiedUdid, set_copied] = useState("");
  const [pendingControl, set_pending_control] = useState(null);
  const [controlBusy, set_control_busy] = useState(false);
  const [crashReports, set_crash_reports] = useState([]);
  const [crashLoading, set_crash_loading] = useState(false);
  const [crashError, set_crash_error] = useState("");
  const [crashFilter, set_crash_filter] = useState("all");
  const [openReport, set_open_report] = useState(null);
  const [processes, set_processes] = useState([]);
  const [processesLoading, set_processes_loading] = useState(false);
  const [syslogStreaming, set_streaming] = useState(false);
  const [syslogLines, set_lines] = useState([]);
  const [syslogConsentOpen, set_syslog_consent] = useState(false);
  const [pcapConsentOpen, set_pcap_consent] = useState(false);
  const [capturing, set_capturing] = useState(false);
  const [processFilter, set_process_filter] = useState("");
  const [maxPackets, set_max_packets] = useState(100);
  const [durationSecs, set_duration] = useState(10);
  const [captureResult, set_capture_result] = useState(null);
  const [captureError, set_capture_error] = useState("");
  const [savedPath, set_saved_path] = useState("");
  const [exporting, set_exporting] = useState(false);
  const viewer_title = useId();

  const timers = useRef([]);
  const later = useCallback((fn, ms) => {
    timers.current.push(setTimeout(fn, ms));
  }, []);
  const message_of = (error) => classify_error(String(error), language).message;

  const load_crashes = useCallback(async () => {
    if (!is_desktop_shell()) return;
    set_crash_loading(true);
    set_crash_error("");
    try {
      const list = await invoke(cmd.get_device_crash_reports, { udid });
      set_crash_reports(Array.isArray(list) ? list : []);
    } catch (error) {
      set_crash_error(classify_error(String(error), language).message);
    } finally {
      set_crash_loading(false);
    }
  }, [udid, language]);

  // Crash reports at mount and whenever the first device changes; the
  // language is left out so switching it does not fetch them again.
  useEffect(() => void load_crashes(), [udid]);

  // Leaving the view stops the log and withdraws both consents.
  useEffect(
    () => () => {
      for (const timer of timers.current) clearTimeout(timer);
      if (!is_desktop_shell()) return;
      invoke(cmd.stop_live_syslog, {}).catch(() => {});
      invoke(cmd.revoke_capture_consent, { kind: "syslog" }).catch(() => {});
      invoke(cmd.revoke_capture_consent, { kind: "pcap" }).catch(() => {});
    },
    [],
  );

  // The log buffer, every second while streaming.
  useEffect(() => {
    if (!syslogStreaming) return undefined;
    const timer = setInterval(async () => {
      try {
        const lines = await invoke(cmd.get_live_syslog_buffer, {});
        if (Array.isArray(lines)) set_lines(lines);
      } catch {
        // The next poll tries again.
      }
    }, syslog_poll_ms);
    return () => clearInterval(timer);
  }, [syslogStreaming]);

  async function request_control(action, device) {
    try {
      const status = await invoke(cmd.get_active_backup_status, {});
      if (control_blocked(status, device)) {
        set_error(texts.backupRunningWarning);
        return;
      }
    } catch (error) {
      console.error("Failed to check active backup status before device control:", error);
    }
    set_pending_control({ action, udid: device.serialNumber });
  }

  async function run_control() {
    const { action, udid: target } = pendingControl;
    set_pending_control(null);
    set_control_busy(true);
    set_error("");
    set_success(texts.sendingCommand);
    try {
      await invoke(action === "restart" ? cmd.restart_device : cmd.shutdown_device, { udid: target });
      set_success(t.backupStatus.controlSucceeded[action]);
      later(() => set_success(""), control_success_ms);
    } catch (error) {
      set_error(message_of(error));
      set_success("");
    } finally {
      set_control_busy(false);
    }
  }

  async function copy_udid(value) {
    try {
      await navigator.clipboard.writeText(value);
      set_copied(value);
      later(() => set_copied(""), copied_mark_ms);
    } catch {
      set_error(texts.copyFailed);
    }
  }

  async function open_logs() {
    try {
      await invoke(cmd.open_log_folder, {});
    } catch (error) {
      set_error(message_of(error));
    }
  }

  async function view_report(report) {
    try {
      const content = await invoke(cmd.get_crash_report_content, { filename: report.filename, udid });
      set_open_report({ filename: report.filename, content: String(content ?? "") });
    } catch (error) {
      set_error(message_of(error));
    }
  }

  async function load_processes() {
    set_processes_loading(true);
    try {
      const list = await invoke(cmd.get_device_process_list, { udid });
      set_processes(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error("Failed to load processes:", error);
    } finally {
      set_processes_loading(false);
    }
  }

  async function start_syslog() {
    set_syslog_consent(false);
    try {
      const granted = await invoke(cmd.grant_capture_consent, { kind: "syslog", language });
      if (granted !== true) {
        set_error(texts.syslog.permissionDenied);
        return;
      }
      await invoke(cmd.start_live_syslog, { udid });
      set_error("");
      set_streaming(true);
    } catch (error) {
      set_error(message_of(error));
    }
  }

  async function stop_syslog() {
    try {
      await invoke(cmd.stop_live_syslog, {});
    } catch (error) {
      console.error("Stop syslog error:", error);
    }
    await invoke(cmd.revoke_capture_consent, { kind: "syslog" }).catch(() => {});
    set_streaming(false);
  }

  async function start_capture() {
    set_pcap_consent(false);
    set_capturing(true);
    set_capture_error("");
    set_saved_path("");
    try {
      const granted = await invoke(cmd.grant_capture_consent, { kind: "pcap", language });
      if (granted !== true) {
        set_capture_error(texts.pcap.permissionDenied);
        return;
      }
      const result = await invoke(cmd.capture_network_traffic, {
        udid,
        maxPackets,
        maxBytes: capture_max_bytes,
        durationSecs,
        processFilter: process_filter_argument(processFilter),
      });
      set_capture_result(result);
    } catch (error) {
      set_capture_error(message_of(error));
    } finally {
      set_capturing(false);
    }
  }

  async function save_capture() {
    if (!captureResult) return;
    set_exporting(true);
    try {
      const path = await invoke(cmd.export_pcap_file, {
        suggestedName: pcap_suggested_name(Date.now()),
        pcapBase64: captureResult.pcapBase64,
      });
      if (typeof path === "string" && path !== "") set_saved_path(path);
    } catch (error) {
      set_capture_error(message_of(error));
    } finally {
      set_exporting(false);
    }
  }

  function clear_capture() {
    set_capture_result(null);
    set_saved_path("");
    set_capture_error("");
    invoke(cmd.revoke_capture_consent, { kind: "pcap" }).catch(() => {});
  }

  const action_label = pendingControl?.action === "shutdown" ? texts.shutdownAction : texts.restartAction;

  return (
    <div className="diagnostics-page">
      <header className="diagnostics-heading">
        <div>
          <span className="diagnostics-eyebrow">{texts.eyebrow}</span>
          <h2>{texts.title}</h2>
          <p>{texts.subtitle}</p>
        </div>
        <div className="diagnostics-heading-actions">
          <button type="button" className="btn btn-secondary" title={texts.viewLogsTooltip} onClick={open_logs}>
            <FolderIcon size={14} />
            {texts.viewLogs}
          </button>
          <button type="button" className="btn btn-secondary" disabled={isScanning} onClick={() => onRefreshDevices?.()}>
            <RefreshIcon size={14} className={isScanning ? "spin" : undefined} />
            {texts.refresh}
          </button>
        </div>
      </header>

      {errorText ? (
        <div className="diagnostics-banner error" role="alert">
          {errorText}
        </div>
      ) : null}
      {successText ? (
        <div className="diagnostics-banner success" role="status">
          {successText}
        </div>
      ) : null}

      {devices.length === 0 ? (
        <div className="diagnostics-empty">
          <DeviceIcon size={36} />
          <h3>{texts.empty}</h3>
          <p>{texts.emptyDesc}</p>
          <p role="status">{isScanning ? t.common.scanning : texts.waitingConnection}</p>
        </div>
      ) : (
        devices.map((device, index) => (
          <DeviceCard
            key={device.serialNumber ?? index}
            device={device}
            isFirst={index === 0}
            busy={controlBusy}
            copied={copiedUdid === device.serialNumber}
            onStartBackup={onStartBackup}
            onControl={request_control}
            onCopy={copy_udid}
          />
        ))
      )}

      <CrashSection
        reports={crashReports}
        loading={crashLoading}
        error={crashError}
        filter={crashFilter}
        onFilter={set_crash_filter}
        onRefresh={load_crashes}
        onView={view_report}
      />

      {first ? (
        <section className="diagnostics-section diagnostics-syslog">
          <div className="diagnostics-section-header">
            <div>
              <h3>{texts.syslog.title}</h3>
              <p>{texts.syslog.subtitle}</p>
            </div>
            <div className="diagnostics-section-actions">
              <button type="button" className="btn btn-secondary" disabled={processesLoading} onClick={load_processes}>
                {processesLoading ? texts.syslog.loadingProcesses : texts.syslog.listProcesses(format_number(processes.length, language))}
              </button>
              {syslogStreaming ? (
                <button type="button" className="btn btn-danger" onClick={stop_syslog}>
                  {texts.syslog.stopBtn}
                </button>
              ) : (
                <button type="button" className="btn btn-primary" onClick={() => set_syslog_consent(true)}>
                  {texts.syslog.startBtn}
                </button>
              )}
            </div>
          </div>
          {processes.length > 0 ? (
            <div className="diagnostics-processes">
              <strong>{texts.syslog.activeProcesses(format_number(processes.length, language))}</strong>
              <ul>
                {processes.map((process) => (
                  <li key={`${process.pid}-${process.name}`}>{`[${process.pid}] ${process.name}`}</li>
                ))}
              </ul>
            </div>
          ) : null}
          <div className="diagnostics-log" role="log">
            {syslogStreaming && syslogLines.length === 0 ? (
              <p className="diagnostics-muted">{texts.syslog.waiting}</p>
            ) : !syslogStreaming && syslogLines.length === 0 ? (
              <p className="diagnostics-muted">{texts.syslog.startPrompt}</p>
            ) : (
              syslogLines.map((line, index) => (
                <div key={index} className={String(line).startsWith("---") ? "diagnostics-log-line marker" : "diagnostics-log-line"}>
                  {line}
                </div>
              ))
            )}
          </div>
        </section>
      ) : null}

      {first ? (
        <section className="diagnostics-section diagnostics-pcap">
          <div className="diagnostics-section-header">
            <div>
              <h3>{texts.pcap.title}</h3>
              <p>{texts.pcap.subtitle}</p>
            </div>
            <div className="diagnostics-section-actions">
              {captureResult ? (
                <>
                  <button type="button" className="btn btn-secondary" onClick={clear_capture}>
                    {texts.pcap.clear}
                  </button>
                  <button type="button" className="btn btn-secondary" disabled={exporting} onClick={save_capture}>
                    {exporting ? texts.pcap.exporting : texts.pcap.saveAsPcap}
                  </button>
                </>
              ) : null}
              <button type="button" className="btn btn-primary" disabled={capturing} onClick={() => set_pcap_consent(true)}>
                {capturing ? (
                  <>
                    <RefreshIcon size={14} className="spin" />
                    {texts.pcap.capturing}
                  </>
                ) : (
                  texts.pcap.startBtn
                )}
              </button>
            </div>
          </div>
          <div className="diagnostics-capture-controls">
            <input
              type="text"
              aria-label={texts.pcap.processFilterPlaceholder}
              placeholder={texts.pcap.processFilterPlaceholder}
              value={processFilter}
              disabled={capturing}
              onChange={(event) => set_process_filter(event.target.value)}
            />
            <label>
              {texts.pcap.packetLimit}
              <select value={maxPackets} disabled={capturing} onChange={(event) => set_max_packets(Number(event.target.value))}>
                {packet_limits.map((limit) => (
                  <option key={limit} value={limit}>
                    {limit}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {texts.pcap.maxDuration}
              <select value={durationSecs} disabled={capturing} onChange={(event) => set_duration(Number(event.target.value))}>
                {capture_durations.map((seconds) => (
                  <option key={seconds} value={seconds}>
                    {texts.pcap.seconds(seconds)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {captureError ? (
            <p className="diagnostics-capture-error" role="alert">{`⚠️ ${captureError}`}</p>
          ) : null}
          {savedPath ? (
            <p className="diagnostics-saved" role="status">
              {texts.pcap.savedSuccess} <strong>{savedPath}</strong>
            </p>
          ) : null}
          {captureResult?.truncated ? <p className="diagnostics-muted">{texts.pcap.limitReached}</p> : null}
          {captureResult ? (
            <CaptureResult result={captureResult} />
          ) : (
            <p className="diagnostics-muted">{capturing ? texts.pcap.collecting : texts.pcap.startPrompt}</p>
          )}
        </section>
      ) : null}

      <ConsentPanel
        open={syslogConsentOpen}
        texts={texts.syslog}
        bullets={[texts.syslog.bullet1, texts.syslog.bullet2, texts.syslog.bullet3]}
        onCancel={() => set_syslog_consent(false)}
        onConfirm={start_syslog}
      />
      <ConsentPanel
        open={pcapConsentOpen}
        texts={texts.pcap}
        bullets={[texts.pcap.bullet1, texts.pcap.bullet2, texts.pcap.bullet3, texts.pcap.bullet4]}
        onCancel={() => set_pcap_consent(false)}
        onConfirm={start_capture}
      />
      <ConfirmDialog
        open={pendingControl !== null}
        title={texts.confirmTitle}
        message={texts.confirmMessage(action_label)}
        confirmLabel={texts.confirmBtn}
        cancelLabel={texts.cancelBtn}
        danger={pendingControl?.action === "shutdown"}
        onConfirm={run_control}
        onCancel={() => set_pending_control(null)}
      />
      <Modal open={openReport !== null} onClose={() => set_open_report(null)} titleId={viewer_title} className="crash-report-viewer">
        <h2 id={viewer_title} className="modal-title">
          {openReport?.filename}
        </h2>
        <pre className="crash-report-text">{openReport?.content}</pre>
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={() => set_open_report(null)}>
            {texts.crashes.close}
          </button>
        </div>
      </Modal>
    </div>
  );
}
