// The direct backup dialog's place until the dialog itself is part of this
// version: it says so and closes.
import { useId } from "react";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";

export function DirectBackupPending({ isOpen, onClose }) {
  const { t } = use_language();
  const title_id = useId();
  return (
    <Modal open={isOpen} onClose={onClose} titleId={title_id} className="direct-backup-pending">
      <div className="modal-body">
        <h2 id={title_id} className="modal-title">
          {t.header.backupIPhone}
        </h2>
        <p className="modal-subtitle">{t.app.pendingView}</p>
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            {t.common.close}
          </button>
        </div>
      </div>
    </Modal>
  );
}
