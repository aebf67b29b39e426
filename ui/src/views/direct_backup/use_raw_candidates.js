// The old raw backup folders (which also hold the resume offer): listed on
// request, deleted one at a time after the confirmation.
import { useCallback, useState } from "react";
import { invoke } from "../../bridge/index.js";
import { cmd } from "../../lib/commands.js";

export function use_raw_candidates() {
  const [candidates, set_raw] = useState([]);
  const [listOpen, set_raw_open] = useState(false);
  const [deletingPath, set_deleting] = useState("");
  const [rawError, set_raw_error] = useState("");
  const [pendingDeletion, set_pending_raw] = useState(null);

  const load = useCallback(async () => {
    try {
      const list = await invoke(cmd.list_raw_backup_candidates, {});
      set_raw(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error("Failed to list raw backup candidates:", error);
    }
  }, []);

  async function delete_pending() {
    const candidate = pendingDeletion;
    set_pending_raw(null);
    set_deleting(candidate.path);
    set_raw_error("");
    try {
      await invoke(cmd.delete_raw_backup_folder, { path: candidate.path });
    } catch (error) {
      set_raw_error(String(error));
    }
    set_deleting("");
    await load();
  }

  return {
    candidates,
    listOpen,
    toggle_list: () => set_raw_open((open) => !open),
    deletingPath,
    rawError,
    pendingDeletion,
    ask_delete: set_pending_raw,
    cancel_delete: () => set_pending_raw(null),
    delete_pending,
    load,
  };
}
