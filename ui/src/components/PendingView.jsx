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

// The overview tab until its view arrives: the pending line, and for an
// incomplete selected backup the way to delete it.
export function DashboardPending({ selectedBackup, onDeleteIncompleteBackup }) {
  const { t } = use_language();
  if (!selectedBackup?.isIncomplete) return <PendingView tab="dashboard" />;
  return (
    <PendingView tab="dashboard">
      <div className="card dashboard-incomplete">
        <span className="section-badge danger">{selectedBackup.statusText || t.dashboard.incompleteBackupStatus}</span>
        <h3>{selectedBackup.deviceName || selectedBackup.productType || selectedBackup.id}</h3>
        <button type="button" className="btn btn-danger" onClick={() => onDeleteIncompleteBackup(selectedBackup)}>
          {t.dashboard.deleteIncompleteBackupBtn}
        </button>
      </div>
    </PendingView>
  );
}
