// The consent the backend asks for before the live system log or a network
// capture: what will be read, and the two answers.
import { useId } from "react";
import { Modal } from "../../components/Modal.jsx";

export function ConsentPanel({ open, texts, bullets, onCancel, onConfirm }) {
  const title_id = useId();
  return (
    <Modal open={open} onClose={onCancel} titleId={title_id} className="diagnostics-consent">
      <h2 id={title_id} className="modal-title">
        {texts.consentTitle}
      </h2>
      <p className="diagnostics-consent-subtitle">{texts.consentSubtitle}</p>
      <p>{texts.consentDesc}</p>
      <ul>
        {bullets.map((bullet) => (
          <li key={bullet}>{bullet}</li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          {texts.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={onConfirm}>
          {texts.confirmBtn}
        </button>
      </div>
    </Modal>
  );
}
