// Whether the selected backup can be read: an unencrypted one always, an
// encrypted one once unlocked. When an encrypted backup is selected, a session
// the backend still holds is taken as it is, else the backend unlocks it with
// the password saved for it, which never comes to the page; failures on this
// road stay silent and the backup stays locked.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge/index.js";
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
      let unlocked_now = false;
      try {
        unlocked_now = (await invoke(cmd.unlock_with_saved_password, { backupPath: path })) === true;
      } catch {
        return;
      }
      if (!current || !unlocked_now) return;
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
