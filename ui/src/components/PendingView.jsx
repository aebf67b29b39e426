// The main area of a tab whose view is not part of this version yet: the
// tab's name and a plain line saying so.
import { use_language } from "./LanguageProvider.jsx";

export function PendingView({ tab, children }) {
  const { t } = use_language();
  return (
    <section className="view-padded pending-view" data-pending-tab={tab} aria-labelledby={`pending-${tab}`}>
      <div className="content-empty">
        <h2 id={`pending-${tab}`} className="empty-state-title">
          {t.sidebar.nav[tab]}
        </h2>
        <p className="empty-state-desc">{t.app.pendingView}</p>
        {children}
      </div>
    </section>
  );
}
