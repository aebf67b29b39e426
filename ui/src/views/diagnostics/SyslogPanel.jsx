// The live system log of the first device, with the processes beside it.
import { use_language } from "../../components/LanguageProvider.jsx";
import { ProcessesButton, ProcessesPanel } from "./ProcessesPanel.jsx";
import { SectionHeader } from "./SectionHeader.jsx";

// `untrusted`: the device does not trust this computer: its log cannot be
// read, and the panel says so rather than waiting for lines.
export function SyslogPanel({ syslog, processes, untrusted = false }) {
  const { t } = use_language();
  const texts = t.diagnostics.syslog;
  return (
    <section className="diagnostics-section diagnostics-syslog">
      <SectionHeader texts={texts}>
        <ProcessesButton processes={processes} />
        {syslog.streaming ? (
          <button type="button" className="btn btn-danger" onClick={syslog.stop}>
            {texts.stopBtn}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" onClick={syslog.ask_consent}>
            {texts.startBtn}
          </button>
        )}
      </SectionHeader>
      <ProcessesPanel processes={processes} />
      <div className="diagnostics-log" role="log">
        {untrusted && syslog.lines.length === 0 ? (
          <p className="diagnostics-muted diagnostics-untrusted" role="status">
            {texts.untrusted}
          </p>
        ) : syslog.streaming && syslog.lines.length === 0 ? (
          <p className="diagnostics-muted">{texts.waiting}</p>
        ) : !syslog.streaming && syslog.lines.length === 0 ? (
          <p className="diagnostics-muted">{texts.startPrompt}</p>
        ) : (
          syslog.lines.map((line, index) => (
            <div key={index} className={String(line).startsWith("---") ? "diagnostics-log-line marker" : "diagnostics-log-line"}>
              {line}
            </div>
          ))
        )}
      </div>
    </section>
  );
}
