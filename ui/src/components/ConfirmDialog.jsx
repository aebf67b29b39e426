// A question with two answers over the whole window. The caller closes it by
// turning `open` off in its onConfirm and onCancel.
import { useId } from "react";
import { createPortal } from "react-dom";
import { use_modal_focus } from "./use_modal_focus.js";

export function ConfirmDialog({ open, title, message, confirmLabel, cancelLabel, danger, onConfirm, onCancel }) {
  const panel_ref = use_modal_focus(open, onCancel);
  const title_id = useId();
  const message_id = useId();
  if (!open) return null;

  function on_backdrop_click(event) {
    if (event.target === event.currentTarget) onCancel?.();
  }

  // Rendered into the body, outside the sidebar and the main column, which
  // the dialog makes inert while it is open.
  return createPortal(
    <div className="modal-backdrop" onClick={on_backdrop_click}>
      <div
        className="modal-surface confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={title_id}
        aria-describedby={message_id}
        tabIndex={-1}
        ref={panel_ref}
      >
        <h2 id={title_id} className="confirm-dialog-title">
          {title}
        </h2>
        <p id={message_id} className="confirm-dialog-message">
          {message}
        </p>
        <div className="confirm-dialog-actions">
          <button type="button" className="btn btn-secondary" onClick={() => onCancel?.()}>
            {cancelLabel}
          </button>
          <button
            type="button"
            className={danger ? "btn btn-primary btn-confirm-danger" : "btn btn-primary"}
            onClick={() => onConfirm?.()}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
