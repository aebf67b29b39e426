// The live system log of the first device, with the processes beside it, and
// the consent asked before it starts.
import { use_language } from "../../components/LanguageProvider.jsx";
import { ConsentPanel } from "./ConsentPanel.jsx";
import { ProcessesButton, ProcessesPanel } from "./ProcessesPanel.jsx";

export function SyslogPanel({ syslog, processes }) {
  const { t } = use_language();
  const texts = t.diagnostics.syslog;
  return (
    <section className="diagnostics-section diagnostics-syslog">
      <div className="diagnostics-section-header">
        <div>
          <h3>{texts.title}</h3>
          <p>{texts.subtitle}</p>
        </div>
        <div className="diagnostics-section-actions">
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
        </div>
      </div>
      <ProcessesPanel processes={processes} />
      <div className="diagnostics-log" role="log">
        {syslog.streaming && syslog.lines.length === 0 ? (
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

export function SyslogConsent({ syslog }) {
  const { t } = use_language();
  const texts = t.diagnostics.syslog;
  return (
    <ConsentPanel
      open={syslog.consentOpen}
      texts={texts}
      bullets={[texts.bullet1, texts.bullet2, texts.bullet3]}
      onCancel={syslog.cancel_consent}
      onConfirm={syslog.start}
    />
  );
}
