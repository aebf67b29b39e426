// Removing the raw copy a finished backup leaves (after it, when asked for
// at the setup, or from the finished face), and the line that says how it went.
import { useCallback, useRef, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { classify_error } from "../../lib/errors.js";

export function use_prune() {
  const { t, language } = use_language();
  const [message, set_message] = useState("");
  const pruning = use_command();
  const run = pruning.run;
  // The texts of the latest render, for a prune that a progress event starts.
  const latest = useRef({});
  latest.current = { t, language };

  const prune = useCallback(
    async (path) => {
      const answer = await run(cmd.prune_raw_backup, { backupPath: path });
      const { t: texts, language: lang } = latest.current;
      if (answer.ok) set_message(texts.backupStatus.pruneKept);
      else set_message(`${texts.directBackup.rawBackupKept}: ${classify_error(answer.failure ?? answer.error, lang).message}`);
    },
    [run],
  );

  return { prune, isPruning: pruning.busy, message, clear_message: useCallback(() => set_message(""), []) };
}
