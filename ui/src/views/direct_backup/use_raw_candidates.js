// The old raw backup folders (which also hold the resume offer): listed on
// request, deleted one at a time after the confirmation. A failed deletion
// is kept as it came, for RawCandidates to word in the language shown.
import { useCallback, useState } from "react";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

export function use_raw_candidates() {
  const [candidates, set_raw] = useState([]);
  const [listOpen, set_raw_open] = useState(false);
  const [deletingPath, set_deleting] = useState("");
  const [rawError, set_raw_error] = useState("");
  const [pendingDeletion, set_pending_raw] = useState(null);
  const { run: run_list } = use_command();
  const { run: run_delete } = use_command();

  const load = useCallback(async () => {
    const answer = await run_list(cmd.list_raw_backup_candidates, {});
    if (answer.ok) set_raw(Array.isArray(answer.value) ? answer.value : []);
    else console.error("Failed to list raw backup candidates:", answer.failure);
  }, [run_list]);

  async function delete_pending() {
    const candidate = pendingDeletion;
    set_pending_raw(null);
    set_deleting(candidate.path);
    set_raw_error("");
    const answer = await run_delete(cmd.delete_raw_backup_folder, { path: candidate.path });
    if (!answer.ok) set_raw_error(answer.failure);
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
