// The one toast of the page, if any.
import { use_language } from "./LanguageProvider.jsx";

export function Toast({ toast, onReveal }) {
  const { t } = use_language();
  if (!toast) return null;
  return (
    <aside className="toast-container" role={toast.type === "error" ? "alert" : "status"} aria-label={t.toast.ariaLabel}>
      <div className={`toast ${toast.type}`}>
        <span className="toast-text">{toast.message}</span>
        {toast.path ? (
          <button type="button" className="toast-action" onClick={() => onReveal(toast.path)}>
            {t.toast.revealInFinder}
          </button>
        ) : null}
      </div>
    </aside>
  );
}
