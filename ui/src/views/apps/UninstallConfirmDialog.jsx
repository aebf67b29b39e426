// The removal of a user app: the user types the app's exact name first.
import { useEffect, useId, useState } from "react";
import { createPortal } from "react-dom";
import { RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_modal_focus } from "../../components/use_modal_focus.js";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { is_confirmed_name } from "../../lib/apps.js";

export function UninstallConfirmDialog({ app, busy, onCancel, onConfirm }) {
  const { t } = use_language();
  const a = t.apps;
  const [typed, set_typed] = useState("");
  const cancel = () => {
    if (!busy) onCancel?.();
  };
  const panel_ref = use_modal_focus(Boolean(app), cancel, !busy);
  const title_id = useId();
  const input_id = useId();
  useEffect(() => set_typed(""), [app?.bundleId]);
  if (!app) return null;
  const confirmed = is_confirmed_name(typed, app.name);

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && cancel()}>
      <div className="modal-surface app-uninstall-dialog" role="alertdialog" aria-modal="true" aria-labelledby={title_id} tabIndex={-1} ref={panel_ref}>
        <h2 id={title_id}>{fill_placeholder(a.uninstallTitle, "name", app.name)}</h2>
        <p>{a.uninstallWarning}</p>
        <p className="app-bundle-line">
          <span>{a.bundleIdLabel}</span> <code>{app.bundleId}</code>
        </p>
        <label htmlFor={input_id}>{fill_placeholder(a.typeNameToConfirm, "name", app.name)}</label>
        <input
          id={input_id}
          type="text"
          autoFocus
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          placeholder={app.name}
          value={typed}
          disabled={busy}
          onChange={(event) => set_typed(event.target.value)}
        />
        <div className="dialog-actions">
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={cancel}>
            {t.common.cancel}
          </button>
          <button type="button" className="btn btn-danger" disabled={!confirmed || busy} onClick={() => onConfirm?.()}>
            {busy ? <RefreshIcon size={14} className="spin" /> : null}
            {busy ? a.uninstalling : a.uninstallConfirm}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
