// The first device's running processes: the button that lists them (with
// their count) and the list.
import { use_language } from "../../components/LanguageProvider.jsx";
import { format_number } from "../../lib/format.js";

export function ProcessesButton({ processes }) {
  const { t, language } = use_language();
  const texts = t.diagnostics.syslog;
  return (
    <button type="button" className="btn btn-secondary" disabled={processes.loading} onClick={processes.load}>
      {processes.loading ? texts.loadingProcesses : texts.listProcesses(format_number(processes.processes.length, language))}
    </button>
  );
}

export function ProcessesPanel({ processes }) {
  const { t, language } = use_language();
  const list = processes.processes;
  if (list.length === 0) return null;
  return (
    <div className="diagnostics-processes">
      <strong>{t.diagnostics.syslog.activeProcesses(format_number(list.length, language))}</strong>
      <ul>
        {list.map((process) => (
          <li key={`${process.pid}-${process.name}`}>{`[${process.pid}] ${process.name}`}</li>
        ))}
      </ul>
    </div>
  );
}
