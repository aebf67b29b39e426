// Whether the selected backup can be read: an unencrypted one always, an
// encrypted one once unlocked. When an encrypted backup is selected, a session
// the backend still holds is taken as it is, else a password saved for the
// backup unlocks it without asking; failures on this road stay silent and the
// backup stays locked.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge/index.js";
import { keychain_backup_id } from "../lib/backups.js";
import { cmd } from "../lib/commands.js";

export function use_backup_unlock(selectedBackup, { onAutoUnlocked } = {}) {
  const [unlocked, set_unlocked] = useState({ path: null, value: false });
  const path = selectedBackup?.path ?? null;
  const encrypted = Boolean(selectedBackup?.isEncrypted);
  const latest = useRef({ selectedBackup, onAutoUnlocked });
  latest.current = { selectedBackup, onAutoUnlocked };

  useEffect(() => {
    const { selectedBackup } = latest.current;
    if (!selectedBackup) {
      set_unlocked({ path: null, value: false });
      return undefined;
    }
    if (!encrypted) {
      set_unlocked({ path, value: true });
      return undefined;
    }
    set_unlocked({ path, value: false });
    let current = true;
    (async () => {
      try {
        if (await invoke(cmd.is_backup_unlocked, { backupPath: path })) {
          if (current) set_unlocked({ path, value: true });
          return;
        }
      } catch {
        return;
      }
      let password = null;
      try {
        password = await invoke(cmd.get_saved_keychain_password, { backupId: keychain_backup_id(selectedBackup) });
      } catch {
        password = null;
      }
      if (!current || typeof password !== "string" || password === "") return;
      try {
        await invoke(cmd.unlock_encrypted_backup, { backupPath: path, password, saveToKeychain: false });
      } catch {
        return;
      }
      if (!current) return;
      set_unlocked({ path, value: true });
      latest.current.onAutoUnlocked?.();
    })();
    return () => {
      current = false;
    };
    // Followed by its path and encryption: a refreshed summary of the same
    // backup after a rescan is the same backup, not a new selection.
  }, [path, encrypted]);

  const set_backup_unlocked = useCallback((value) => set_unlocked({ path, value }), [path]);
  return { backupUnlocked: unlocked.path === path && unlocked.value, setBackupUnlocked: set_backup_unlocked };
}
