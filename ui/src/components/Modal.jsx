// A dialog over the whole window: the backdrop, the panel with its focus
// handling, and the ✕ button. Each dialog says whether a click beside it or
// Escape closes it. The ✕ comes last, so the focus starts on the content.
import { createPortal } from "react-dom";
import { CloseIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { use_modal_focus } from "./use_modal_focus.js";

export function Modal({
  open,
  onClose,
  titleId,
  className = "",
  closeOnBackdrop = true,
  closeOnEscape = true,
  showClose = true,
  children,
}) {
  const { t } = use_language();
  const panel_ref = use_modal_focus(open, onClose, closeOnEscape);
  if (!open) return null;

  function on_backdrop_click(event) {
    if (closeOnBackdrop && event.target === event.currentTarget) onClose?.();
  }

  return createPortal(
    <div className="modal-backdrop apple-modal-backdrop" onClick={on_backdrop_click}>
      <div
        className={`modal-surface apple-modal-surface ${className}`.trim()}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={panel_ref}
      >
        {children}
        {showClose ? (
          <button type="button" className="modal-close" aria-label={t.common.close} onClick={() => onClose?.()}>
            <CloseIcon size={14} />
          </button>
        ) : null}
      </div>
    </div>,
    document.body,
  );
}
