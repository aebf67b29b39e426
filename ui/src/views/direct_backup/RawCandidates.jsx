// The old raw backup folders found on this computer: the list that opens on
// request, each folder's delete button, and the confirmation before one goes.
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { failure_shown } from "../../lib/errors.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { format_number, format_sent_size } from "../../lib/format.js";

export function RawCandidates({ raw }) {
  const { candidates, listOpen: open, toggle_list: onToggle, deletingPath, rawError, ask_delete: onDelete } = raw;
  const { t, language } = use_language();
  if (candidates.length === 0) return null;
  return (
    <div className="direct-backup-raw">
      <button type="button" className="direct-backup-raw-toggle" aria-expanded={open} onClick={onToggle}>
        {t.directBackup.oldBackupFoldersFound(format_number(candidates.length, language), open ? "▲" : "▼")}
      </button>
      {open ? (
        <ul className="direct-backup-raw-list">
          {candidates.map((candidate) => (
            <li key={candidate.path} className={candidate.isActive ? "direct-backup-raw-row active" : "direct-backup-raw-row"}>
              <div className="direct-backup-raw-text">
                <strong>{candidate.displayName}</strong>
                <span>
                  {`${format_sent_size(candidate.sizeBytes, candidate.sizeFormatted, language, t.common.units)} · ${format_number(candidate.fileCount ?? 0, language)}${t.directBackup.filesSuffix} · `}
                  {candidate.isActive
                    ? t.directBackup.statusActiveNow
                    : candidate.isComplete
                      ? t.directBackup.statusComplete
                      : t.directBackup.statusIncomplete}
                </span>
              </div>
              <button
                type="button"
                className="btn btn-danger"
                disabled={candidate.isActive || deletingPath === candidate.path}
                title={candidate.isActive ? t.directBackup.activeBackupCannotDelete : undefined}
                onClick={() => onDelete(candidate)}
              >
                {deletingPath === candidate.path ? t.directBackup.deletingBtn : t.directBackup.deleteBtn}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {rawError ? (
        <p className="direct-backup-alert" role="alert">
          {failure_shown(rawError, language).error}
        </p>
      ) : null}
    </div>
  );
}

export function RawDeletionConfirm({ raw }) {
  const { t, language } = use_language();
  const pending = raw.pendingDeletion;
  return (
    <ConfirmDialog
      open={pending !== null}
      title={t.directBackup.deleteBackupFolderTitle}
      message={
        pending
          ? `${t.directBackup.deleteConfirmMessage(pending.displayName, format_sent_size(pending.sizeBytes, pending.sizeFormatted, language, t.common.units))}\n${
              pending.isComplete ? t.directBackup.deleteCompleteNote : t.directBackup.deletePartialNote
            }`
          : ""
      }
      confirmLabel={t.directBackup.deleteConfirm}
      cancelLabel={t.directBackup.deleteCancel}
      danger
      onConfirm={raw.delete_pending}
      onCancel={raw.cancel_delete}
    />
  );
}
