// What every data view shows for a locked encrypted backup: that it is
// locked (not empty, not missing a database) and the button that unlocks it.
import { use_language } from "./LanguageProvider.jsx";
import { locked_view_of } from "../lib/locked_backup.js";

export function LockedBackupPanel({ tab, onUnlock }) {
  const { t } = use_language();
  const texts = t.passwordPrompt.locked;
  return (
    <section className="view-padded locked-backup-panel" data-locked-view={locked_view_of(tab)}>
      <div className="content-empty" role="status">
        <div className="locked-backup-icon" aria-hidden="true">
          🔒
        </div>
        <h2 className="empty-state-title">{texts.title}</h2>
        <p className="empty-state-desc">{texts.views[locked_view_of(tab)] ?? texts.note}</p>
        <p className="empty-state-desc">{texts.note}</p>
        {onUnlock ? (
          <button type="button" className="btn btn-primary locked-backup-unlock" onClick={onUnlock}>
            {texts.unlock}
          </button>
        ) : null}
      </div>
    </section>
  );
}
