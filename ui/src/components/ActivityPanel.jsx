// The header's history of this session's backups and exports: a button with
// the number of entries, and the panel it opens.
import { useEffect, useId, useRef, useState } from "react";
import { find_language } from "../i18n/languages.js";
import { format_number } from "../lib/format.js";
import { ClockIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";

function time_of_day(timestamp, language) {
  return new Date(timestamp).toLocaleTimeString(find_language(language).bcp47, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

export function ActivityPanel({ entries, onClear, onReveal }) {
  const { t, language } = use_language();
  const [open, set_open] = useState(false);
  const wrapper_ref = useRef(null);
  const panel_id = useId();

  useEffect(() => {
    if (!open) return undefined;
    function on_pointer_down(event) {
      if (wrapper_ref.current && !wrapper_ref.current.contains(event.target)) set_open(false);
    }
    function on_key_down(event) {
      if (event.key === "Escape") set_open(false);
    }
    document.addEventListener("mousedown", on_pointer_down);
    document.addEventListener("keydown", on_key_down);
    return () => {
      document.removeEventListener("mousedown", on_pointer_down);
      document.removeEventListener("keydown", on_key_down);
    };
  }, [open]);

  return (
    <div className="activity-wrapper" ref={wrapper_ref}>
      <button
        type="button"
        className="btn btn-secondary header-btn activity-button"
        aria-expanded={open}
        aria-controls={panel_id}
        title={open ? t.activity.hideHistory : t.activity.showHistory}
        aria-label={t.activity.buttonLabel}
        onClick={() => set_open((value) => !value)}
      >
        <ClockIcon size={15} />
        <span className="btn-label">{t.activity.buttonLabel}</span>
        {entries.length > 0 ? <span className="btn-count">{format_number(entries.length, language)}</span> : null}
      </button>
      {open ? (
        <div id={panel_id} className="activity-panel" role="dialog" aria-label={t.activity.panelTitle}>
          <div className="activity-panel-header">
            <h2 className="activity-panel-title">
              {t.activity.panelTitle} ({entries.length})
            </h2>
            <button
              type="button"
              className="btn btn-secondary activity-clear"
              disabled={entries.length === 0}
              onClick={() => {
                if (entries.length > 0) onClear();
              }}
            >
              {t.activity.clear}
            </button>
          </div>
          {entries.length === 0 ? (
            <div className="activity-empty">
              <p>{t.activity.empty}</p>
              <p className="activity-empty-subtext">{t.activity.emptySubtext}</p>
            </div>
          ) : (
            <ul className="activity-list">
              {entries.map((entry) => (
                <li key={entry.id} className="activity-entry">
                  <span className={`activity-dot ${entry.status}`} aria-hidden="true" />
                  <div className="activity-entry-body">
                    <div className="activity-entry-head">
                      <span className="activity-entry-title">{entry.title}</span>
                      <time className="activity-entry-time" dateTime={new Date(entry.timestamp).toISOString()}>
                        {time_of_day(entry.timestamp, language)}
                      </time>
                    </div>
                    {entry.description ? <p className="activity-entry-description">{entry.description}</p> : null}
                    {entry.error ? <p className="activity-entry-error">{entry.error}</p> : null}
                    {entry.status === "success" && entry.path ? (
                      <button type="button" className="toast-action" onClick={() => onReveal(entry.path)}>
                        {t.toast.revealInFinder}
                      </button>
                    ) : null}
                  </div>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
