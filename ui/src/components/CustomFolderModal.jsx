// The dialog that opens a backup folder the user names or browses to.
import { useEffect, useId, useRef } from "react";
import { invoke, is_desktop_shell } from "../bridge/index.js";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";
import { cmd } from "../lib/commands.js";
import { use_shell } from "./ShellContext.jsx";

export function CustomFolderModal({ open, path, busy, onPathChange, onSubmit, onClose }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const texts = t.customFolder;
  const title_id = useId();
  const input_id = useId();
  const inside_shell = is_desktop_shell();
  const can_submit = inside_shell && !busy && path.trim() !== "";
  const input_ref = useRef(null);

  // The button pressed is disabled while busy and loses the focus; it goes
  // back to the text, so that Escape and Tab keep working in the dialog.
  useEffect(() => {
    if (open && !busy && document.activeElement === document.body) input_ref.current?.focus();
  }, [open, busy]);

  async function browse() {
    try {
      const picked = await invoke(cmd.pick_backup_directory, { language });
      if (typeof picked === "string" && picked !== "") onPathChange(picked);
    } catch (error) {
      show_toast(error, "error");
    }
  }

  function submit(event) {
    event.preventDefault();
    if (can_submit) onSubmit(path.trim());
  }

  return (
    <Modal open={open} onClose={onClose} titleId={title_id} className="custom-folder-modal">
      <form className="modal-body" onSubmit={submit}>
        <h2 id={title_id} className="modal-title">
          {texts.modalTitle}
        </h2>
        <p className="modal-subtitle">{texts.modalSubtitle}</p>
        <label className="visually-hidden" htmlFor={input_id}>
          {texts.modalTitle}
        </label>
        <div className="custom-folder-row">
          <input
            id={input_id}
            ref={input_ref}
            className="search-input no-icon mono custom-folder-input"
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder={texts.placeholder}
            value={path}
            onChange={(event) => onPathChange(event.target.value)}
          />
          {inside_shell ? (
            <button type="button" className="btn btn-secondary" onClick={browse}>
              {t.common.browse}
            </button>
          ) : null}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            {texts.cancel}
          </button>
          <button type="submit" className="btn btn-primary" disabled={!can_submit}>
            {busy ? t.common.loading : texts.openFolder}
          </button>
        </div>
      </form>
    </Modal>
  );
}
