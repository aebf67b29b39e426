// A pre-flight summary shown before a long export or a transcript: what is
// read, how many items, how big, and the action to run.
import { use_modal_focus } from "../../components/use_modal_focus.js";

// captions: { subtitle, domain, itemCount, size, cancel }.
export function ScopePreviewDialog({ preview, captions, onClose }) {
  const panel_ref = use_modal_focus(Boolean(preview), onClose);
  if (!preview) return null;
  const title_id = "scope-preview-title";
  return (
    <div className="modal-backdrop scope-preview-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal-surface scope-preview" role="dialog" aria-modal="true" aria-labelledby={title_id} tabIndex={-1} ref={panel_ref}>
        <div className="scope-preview-icon" aria-hidden="true">
          🛡️
        </div>
        <h2 id={title_id} className="scope-preview-title">
          {preview.title}
        </h2>
        <p className="scope-preview-subtitle">{captions.subtitle}</p>
        <dl className="scope-preview-rows">
          <dt>{captions.domain}</dt>
          <dd className="scope-domain">{preview.domain}</dd>
          <dt>{captions.itemCount}</dt>
          <dd className="scope-items">{preview.itemDescription}</dd>
          <dt>{captions.size}</dt>
          <dd className="scope-size">{preview.measuredSizeStr}</dd>
        </dl>
        <p className="scope-preview-notes">{preview.notes}</p>
        <div className="scope-preview-actions">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            {captions.cancel}
          </button>
          <button
            type="button"
            className="btn btn-primary scope-confirm"
            onClick={() => {
              onClose();
              preview.onConfirm();
            }}
          >
            {preview.actionLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
