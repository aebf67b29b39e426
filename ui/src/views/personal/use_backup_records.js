// The list a personal-data view reads from its backup: loaded again whenever
// the backup's path changes; an answer for a backup no longer shown is
// dropped. The call goes through the one command hook, so a failure reads in
// the interface's language (`failure` keeps its code, e.g. a locked backup).
import { useEffect, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { failure_shown } from "../../lib/errors.js";

const idle = Object.freeze({ items: [], loading: false, failure: null });

export function use_backup_records(command, backup_path, generic_error) {
  const [state, set_state] = useState({ ...idle, loading: true });
  const { run, drop } = use_command();

  useEffect(() => {
    drop();
    if (!backup_path) {
      set_state(idle);
      return undefined;
    }
    set_state((previous) => ({ ...previous, loading: true, failure: null }));
    run(command, { backupPath: backup_path }).then((answer) => {
      if (answer.stale) return;
      if (answer.ok) {
        set_state({ ...idle, items: Array.isArray(answer.value) ? answer.value : [] });
        return;
      }
      set_state((previous) => ({ ...previous, loading: false, failure: answer }));
    });
    return drop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [command, backup_path]);

  // The failure's words in the language shown now.
  const { language } = use_language();
  const error = state.failure ? failure_shown(state.failure.failure, language).error || generic_error : "";
  return { ...state, error };
}
