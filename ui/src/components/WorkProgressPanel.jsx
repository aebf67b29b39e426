// The progress of long work as the exports show theirs: what is done of the
// total, a bar, and the button that stops it.
import { use_language } from "./LanguageProvider.jsx";
import { progress_percent } from "./use_analysis_run.js";
import { fill_placeholder } from "../i18n/placeholders.js";
import { format_number, format_percent } from "../lib/format.js";

export function WorkProgressPanel({ className, title, description, progress, ofTotal, count, stopLabel, onStop }) {
  const { language } = use_language();
  const checked = format_number(progress?.checked ?? 0, language);
  const known = typeof progress?.total === "number";
  const percent = progress_percent(progress);
  const line = known
    ? `${fill_placeholder(fill_placeholder(ofTotal, "checked", checked), "total", format_number(progress.total, language))} (${format_percent(percent, language)})`
    : fill_placeholder(count, "checked", checked);
  return (
    <div className={`card work-progress ${className ?? ""}`} role="status" aria-live="polite">
      <h3>{title}</h3>
      {description ? <p>{description}</p> : null}
      <div className="work-progress-line">
        <span className="work-progress-count">{line}</span>
        <div
          className="work-progress-bar"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={known ? percent : undefined}
        >
          <div style={{ width: `${percent}%` }} />
        </div>
        <button type="button" className="btn btn-danger work-progress-stop" onClick={onStop}>
          {stopLabel}
        </button>
      </div>
    </div>
  );
}
