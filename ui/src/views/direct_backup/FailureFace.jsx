// The faces of a backup that ended: finished (with the raw copy's prune),
// stopped by the user, or failed.
import { BackupIcon, CheckIcon, WarningIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { failure_texts } from "../../lib/direct_backup.js";

export function FinishedFace({ titleId, completedPath, pruning, onNewBackup, onClose }) {
  const { t } = use_language();
  return (
    <div className="direct-backup-finished success">
      <CheckIcon size={40} />
      <h2 id={titleId} className="modal-title">
        {t.directBackup.phases.finishedTitle}
      </h2>
      <p className="modal-subtitle">{t.directBackup.phases.finishedDesc}</p>
      {completedPath ? (
        <div className="direct-backup-prune">
          <strong>{t.directBackup.success.cleanRawBackup}</strong>
          <span>{t.directBackup.saveSpaceCheckboxDesc}</span>
          <button type="button" className="btn btn-secondary" disabled={pruning.isPruning} onClick={() => pruning.prune(completedPath)}>
            {pruning.isPruning ? t.directBackup.success.cleaning : t.directBackup.purgeRawBtn}
          </button>
          {pruning.message ? <p className="direct-backup-prune-message">{pruning.message}</p> : null}
        </div>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" disabled={pruning.isPruning} onClick={onNewBackup}>
          {t.directBackup.newBackup}
        </button>
        <button type="button" className="btn btn-primary" onClick={onClose}>
          {t.directBackup.exploreContent}
        </button>
      </div>
    </div>
  );
}

// Closing, another destination, or the same backup again.
function EndedActions({ isStarting, onClose, onChangeDestination, onAgain, againLabel }) {
  const { t } = use_language();
  return (
    <div className="modal-actions">
      <button type="button" className="btn btn-secondary" onClick={onClose}>
        {t.directBackup.close}
      </button>
      <button type="button" className="btn btn-secondary" disabled={isStarting} onClick={onChangeDestination}>
        {t.directBackup.changeDestinationBtn}
      </button>
      <button type="button" className="btn btn-primary" disabled={isStarting} onClick={onAgain}>
        {againLabel}
      </button>
    </div>
  );
}

// The user's own stop: no failure, the copied files are kept.
export function StoppedFace({ titleId, isStarting, onClose, onResume, onChangeDestination }) {
  const { t } = use_language();
  return (
    <div className="direct-backup-finished stopped">
      <BackupIcon size={40} />
      <h2 id={titleId} className="modal-title">
        {t.directBackup.stoppedTitle}
      </h2>
      <p className="modal-subtitle">{t.directBackup.stoppedDesc}</p>
      <EndedActions isStarting={isStarting} onClose={onClose} onChangeDestination={onChangeDestination} onAgain={onResume} againLabel={t.directBackup.resumeBackupBtn} />
    </div>
  );
}

export function FailureFace({ titleId, progress, isStarting, onClose, onRetry, onChangeDestination }) {
  const { t, language } = use_language();
  const failure = failure_texts(progress, language);
  return (
    <div className="direct-backup-finished failure">
      <WarningIcon size={40} />
      <h2 id={titleId} className="modal-title">
        {t.directBackup.backupIncompleteTitle}
      </h2>
      {failure ? (
        <div className="direct-backup-failure">
          <strong className="direct-backup-failure-title">{failure.title}</strong>
          <p className="direct-backup-failure-message">{failure.message}</p>
          {failure.detail ? (
            <details className="direct-backup-details">
              <summary>{t.errors.technicalDetails}</summary>
              <pre>{failure.detail}</pre>
            </details>
          ) : null}
        </div>
      ) : (
        <p className="direct-backup-failure-message">{t.directBackup.unknownConnError}</p>
      )}
      <EndedActions isStarting={isStarting} onClose={onClose} onChangeDestination={onChangeDestination} onAgain={onRetry} againLabel={t.directBackup.retryBtn} />
    </div>
  );
}
