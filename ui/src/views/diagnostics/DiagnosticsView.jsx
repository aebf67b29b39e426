// The device status tab: one card per connected device with its facts and
// its restart and shut-down buttons, and for the first device its crash
// reports, its processes, the live system log and the network capture (the
// last two only after the consent the backend asks for). Each panel reads
// the state of its own hook; the hooks live here, so the log and the consents
// are stopped and withdrawn when the tab is left, not when a device goes.
import { useCallback, useState } from "react";
import { FolderIcon, RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { classify_error } from "../../lib/errors.js";
import "../../styles/diagnostics.css";
import { CapturePanel } from "./CapturePanel.jsx";
import { ConsentPanel } from "./ConsentPanel.jsx";
import { CrashReportsPanel } from "./CrashReportsPanel.jsx";
import { DevicesPanel } from "./DevicesPanel.jsx";
import { SyslogPanel } from "./SyslogPanel.jsx";
import { use_crash_reports } from "./use_crash_reports.js";
import { use_device_control } from "./use_device_control.js";
import { use_live_syslog } from "./use_live_syslog.js";
import { use_packet_capture } from "./use_packet_capture.js";
import { use_processes } from "./use_processes.js";

export function DiagnosticsView({ connectedDevices, onRefreshDevices, isScanning, onStartBackup }) {
  const { t, language } = use_language();
  const texts = t.diagnostics;
  const devices = Array.isArray(connectedDevices) ? connectedDevices : [];
  const first = devices[0] ?? null;
  const udid = first?.serialNumber ?? null;
  // A device that has not trusted this computer lets nothing be read.
  const untrusted = Boolean(first) && first.isPaired === false;

  // The banner's failure line, which any panel may set, and the panels' own
  // failure lines: a failure as it came (message_of) or a text of this
  // view's dictionary (words_of), each worded at render in the language
  // shown.
  const [banner, set_banner] = useState(null);
  const set_error = useCallback((value) => set_banner(value || null), []);
  const message_of = (failure) => ({ failure });
  const words_of = (pick) => ({ pick });
  const shown_of = (value) => {
    if (!value) return "";
    if (value.pick) return value.pick(texts);
    return classify_error(value.failure, language).message;
  };
  const errorText = shown_of(banner);
  const shared = { udid, language, texts, t, message_of, words_of, shown_of, set_error };
  const { run: run_open_logs } = use_command();

  const control = use_device_control(shared);
  const crashes = use_crash_reports(shared);
  const processes = use_processes(shared);
  const syslog = use_live_syslog(shared);
  const capture = use_packet_capture(shared);

  async function open_logs() {
    const answer = await run_open_logs(cmd.open_log_folder, {});
    if (!answer.ok) set_error(message_of(answer.failure));
  }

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
      {control.successText ? (
        <div className="diagnostics-banner success" role="status">
          {control.successText}
        </div>
      ) : null}

      <DevicesPanel devices={devices} isScanning={isScanning} control={control} onStartBackup={onStartBackup} />
      <CrashReportsPanel crashes={crashes} untrusted={untrusted} />
      {first ? <SyslogPanel syslog={syslog} processes={processes} untrusted={untrusted} /> : null}
      {first ? <CapturePanel capture={capture} /> : null}
      <ConsentPanel texts={texts.syslog} consent={syslog.consent} />
      <ConsentPanel texts={texts.pcap} consent={capture.consent} />
    </div>
  );
}
