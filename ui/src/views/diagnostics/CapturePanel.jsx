// A network capture of the first device: its filter and limits, the result
// with its per-process breakdown, and saving it as a pcap file.
import { RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { capture_durations, packet_limits, packet_share } from "../../lib/diagnostics.js";
import { format_number } from "../../lib/format.js";
import { SectionHeader } from "./SectionHeader.jsx";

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

export function CapturePanel({ capture }) {
  const { t } = use_language();
  const texts = t.diagnostics.pcap;
  const { capturing, result } = capture;
  return (
    <section className="diagnostics-section diagnostics-pcap">
      <SectionHeader texts={texts}>
        {result ? (
          <>
            <button type="button" className="btn btn-secondary" onClick={capture.clear}>
              {texts.clear}
            </button>
            <button type="button" className="btn btn-secondary" disabled={capture.exporting} onClick={capture.save}>
              {capture.exporting ? texts.exporting : texts.saveAsPcap}
            </button>
          </>
        ) : null}
        <button type="button" className="btn btn-primary" disabled={capturing} onClick={capture.ask_consent}>
          {capturing ? (
            <>
              <RefreshIcon size={14} className="spin" />
              {texts.capturing}
            </>
          ) : (
            texts.startBtn
          )}
        </button>
      </SectionHeader>
      <div className="diagnostics-capture-controls">
        <input
          type="text"
          aria-label={texts.processFilterPlaceholder}
          placeholder={texts.processFilterPlaceholder}
          value={capture.processFilter}
          disabled={capturing}
          onChange={(event) => capture.set_process_filter(event.target.value)}
        />
        <label>
          {texts.packetLimit}
          <select value={capture.maxPackets} disabled={capturing} onChange={(event) => capture.set_max_packets(Number(event.target.value))}>
            {packet_limits.map((limit) => (
              <option key={limit} value={limit}>
                {limit}
              </option>
            ))}
          </select>
        </label>
        <label>
          {texts.maxDuration}
          <select value={capture.durationSecs} disabled={capturing} onChange={(event) => capture.set_duration(Number(event.target.value))}>
            {capture_durations.map((seconds) => (
              <option key={seconds} value={seconds}>
                {texts.seconds(seconds)}
              </option>
            ))}
          </select>
        </label>
      </div>
      {capture.error ? <p className="diagnostics-capture-error" role="alert">{`⚠️ ${capture.error}`}</p> : null}
      {capture.savedPath ? (
        <p className="diagnostics-saved" role="status">
          {texts.savedSuccess} <strong>{capture.savedPath}</strong>
        </p>
      ) : null}
      {result?.truncated ? <p className="diagnostics-muted">{texts.limitReached}</p> : null}
      {result ? <CaptureResult result={result} /> : <p className="diagnostics-muted">{capturing ? texts.collecting : texts.startPrompt}</p>}
    </section>
  );
}
