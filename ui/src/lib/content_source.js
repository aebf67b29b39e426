// The content-source rule: which tabs read the live device and which the
// selected backup, given the user's choice ("auto", "live" or "backup").
import { is_backup_bound } from "./tabs.js";

export function resolve_content_source({ tab, contentSource, activeDevice, selectedBackup }) {
  const bound = is_backup_bound(tab);
  const live_mode = contentSource === "live" || (!bound && contentSource === "auto" && Boolean(activeDevice));
  let effective_backup;
  if (bound && contentSource !== "live") effective_backup = selectedBackup ?? null;
  else effective_backup = live_mode ? null : (selectedBackup ?? null);
  let source_mode;
  if (bound && selectedBackup && contentSource !== "live") source_mode = "backup";
  else source_mode = live_mode ? "live" : "backup";
  return { liveMode: live_mode, effectiveBackup: effective_backup, sourceMode: source_mode };
}
