// The consent the backend asks for before the live system log or a network
// capture: what will be read (the texts' bullet1, bullet2...), and the two
// answers. `consent` is the hook's { open, cancel, confirm }.
import { useId } from "react";
import { Modal } from "../../components/Modal.jsx";

export function ConsentPanel({ texts, consent }) {
  const title_id = useId();
  const bullets = Object.keys(texts)
    .filter((key) => /^bullet\d+$/.test(key))
    .sort((a, b) => Number(a.slice(6)) - Number(b.slice(6)))
    .map((key) => texts[key]);
  return (
    <Modal open={consent.open} onClose={consent.cancel} titleId={title_id} className="diagnostics-consent">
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
        <button type="button" className="btn btn-secondary" onClick={consent.cancel}>
          {texts.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={consent.confirm}>
          {texts.confirmBtn}
        </button>
      </div>
    </Modal>
  );
}
