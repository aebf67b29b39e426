// The list a personal-data view reads from its backup: loaded again whenever
// the backup's path changes; an answer for a backup no longer shown is
// dropped.
import { useEffect, useState } from "react";
import { invoke } from "../../bridge/index.js";

export function use_backup_records(command, backup_path, generic_error) {
  const [state, set_state] = useState({ items: [], loading: true, error: "" });

  useEffect(() => {
    if (!backup_path) {
      set_state({ items: [], loading: false, error: "" });
      return undefined;
    }
    let current = true;
    set_state((previous) => ({ ...previous, loading: true, error: "" }));
    invoke(command, { backupPath: backup_path }).then(
      (items) => current && set_state({ items: Array.isArray(items) ? items : [], loading: false, error: "" }),
      (error) =>
        current &&
        set_state((previous) => ({
          ...previous,
          loading: false,
          error: typeof error === "string" && error !== "" ? error : generic_error,
        })),
    );
    return () => {
      current = false;
    };
    // The generic text changes with the language; it is read when a load fails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [command, backup_path]);

  return state;
}
