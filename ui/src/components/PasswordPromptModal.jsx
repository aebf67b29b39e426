// The dialog that unlocks an encrypted backup with its password. A password
// saved for the backup stays in the backend: the field shows a masked
// stand-in for it, the Show toggle reveals only what the user typed, the
// first change replaces the stand-in with the user's own typing, and an
// unlock with the stand-in asks the backend to use the saved password.
import { useEffect, useId, useRef, useState } from "react";
import { invoke } from "../bridge/index.js";
import { fill_placeholder } from "../i18n/placeholders.js";
import { classify_error } from "../lib/errors.js";
import { RefreshIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";
import { cmd } from "../lib/commands.js";
import { use_command } from "./use_command.js";

// What the field shows for a saved password; never sent anywhere.
const saved_stand_in = "\u2022".repeat(8);

// What the field holds after a change to a saved password: only the text the
// user inserted with that change.
function typed_over_saved(input_event) {
  return input_event?.inputType?.startsWith("insert") && typeof input_event.data === "string" ? input_event.data : "";
}

export function PasswordPromptModal({ backup, isOpen, onClose, onUnlocked }) {
  const { t, language } = use_language();
  const texts = t.passwordPrompt;
  const title_id = useId();
  const input_id = useId();
  const [password, set_password] = useState("");
  const [from_store, set_from_store] = useState(false);
  const [shown, set_shown] = useState(false);
  const [save_to_keychain, set_save_to_keychain] = useState(true);
  const unlock_call = use_command();
  const unlocking = unlock_call.busy;
  const [error, set_error] = useState("");
  const input_ref = useRef(null);

  // The field is disabled while unlocking and loses the focus; it gets it back.
  useEffect(() => {
    if (isOpen && !unlocking && document.activeElement === document.body) input_ref.current?.focus();
  }, [isOpen, unlocking]);

  useEffect(() => {
    if (!isOpen || !backup) return undefined;
    set_password("");
    set_from_store(false);
    set_shown(false);
    set_error("");
    let current = true;
    invoke(cmd.has_saved_keychain_password, { backupPath: backup.path })
      .then((saved) => {
        if (!current || saved !== true) return;
        set_password(saved_stand_in);
        set_from_store(true);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [isOpen, backup?.path]);

  function on_change(event) {
    if (from_store) {
      set_from_store(false);
      set_password(typed_over_saved(event.nativeEvent));
      return;
    }
    set_password(event.target.value);
  }

  async function submit(event) {
    event.preventDefault();
    if (unlocking) return;
    if (password.trim() === "") {
      set_error(texts.emptyPasswordError);
      return;
    }
    set_error("");
    const answer = from_store
      ? await unlock_call.run(cmd.unlock_with_saved_password, { backupPath: backup.path })
      : await unlock_call.run(cmd.unlock_encrypted_backup, {
          backupPath: backup.path,
          password,
          saveToKeychain: save_to_keychain,
        });
    if (answer.ok && answer.value === false) {
      // The saved password went meanwhile: the user types one.
      set_from_store(false);
      set_password("");
      set_error(texts.emptyPasswordError);
      return;
    }
    if (answer.ok) {
      onUnlocked?.();
      return;
    }
    const classified = classify_error(answer.failure ?? answer.error, language);
    set_error(
      classified.code === "WRONG_BACKUP_PASSWORD" ? texts.invalidPasswordError : `${texts.unlockErrorPrefix} ${classified.message}`,
    );
  }

  // A click beside the dialog and Escape close it too, except while unlocking.
  const close = () => {
    if (!unlocking) onClose?.();
  };
  const reveal = shown && !from_store;

  return (
    <Modal
      open={Boolean(isOpen && backup)}
      onClose={close}
      titleId={title_id}
      className="password-prompt-modal"
      showClose={false}
    >
      <form className="modal-body" onSubmit={submit}>
        <h2 id={title_id} className="modal-title">
          {texts.modalTitle}
        </h2>
        <p className="modal-subtitle">{fill_placeholder(texts.modalSubtitle, "name", backup?.deviceName || "iPhone")}</p>
        <label className="field-label" htmlFor={input_id}>
          {texts.passwordLabel}
        </label>
        <div className="password-row">
          <input
            id={input_id}
            ref={input_ref}
            className="search-input no-icon password-input"
            type={reveal ? "text" : "password"}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            disabled={unlocking}
            placeholder={texts.placeholder}
            value={password}
            onChange={on_change}
          />
          <button
            type="button"
            className="btn btn-secondary password-toggle"
            aria-pressed={reveal}
            disabled={from_store}
            onClick={() => set_shown((value) => !value)}
          >
            {reveal ? texts.hide : texts.show}
          </button>
        </div>
        <p className="field-hint">{texts.passcodeHint}</p>
        <label className="checkbox-row">
          <input
            type="checkbox"
            checked={save_to_keychain}
            onChange={(event) => set_save_to_keychain(event.target.checked)}
          />
          {texts.keychainSaveLabel}
        </label>
        {error ? (
          <p className="field-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" disabled={unlocking} onClick={close}>
            {t.common.cancel}
          </button>
          <button type="submit" className="btn btn-primary" disabled={unlocking}>
            {unlocking ? <RefreshIcon size={14} className="spin" /> : null}
            {unlocking ? texts.unlocking : texts.unlock}
          </button>
        </div>
      </form>
    </Modal>
  );
}
