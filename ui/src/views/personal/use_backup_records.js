// The list a personal-data view reads from its backup: loaded again whenever
// the backup's path changes; an answer for a backup no longer shown is
// dropped. The call goes through the one command hook, so a failure reads in
// the interface's language (`failure` keeps its code, e.g. a locked backup).
import { useEffect, useState } from "react";
import { use_command } from "../../components/use_command.js";

const idle = Object.freeze({ items: [], loading: false, error: "", failure: null });

export function use_backup_records(command, backup_path, generic_error) {
  const [state, set_state] = useState({ ...idle, loading: true });
  const { run, drop } = use_command();

  useEffect(() => {
    drop();
    if (!backup_path) {
      set_state(idle);
      return undefined;
    }
    set_state((previous) => ({ ...previous, loading: true, error: "", failure: null }));
    run(command, { backupPath: backup_path }).then((answer) => {
      if (answer.stale) return;
      if (answer.ok) {
        set_state({ ...idle, items: Array.isArray(answer.value) ? answer.value : [] });
        return;
      }
      set_state((previous) => ({ ...previous, loading: false, error: answer.error || generic_error, failure: answer }));
    });
    return drop;
    // The generic text changes with the language; it is read when a load fails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [command, backup_path]);

  return state;
}
