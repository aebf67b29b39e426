// The backup wizard's reading of the system backup folder's status: a new
// backup counts as made only when it finished after the dialog opened.

export const wizard_poll_ms = 1500;

// True when the latest status shows a finished backup that was written after
// the first status of this opening (the baseline).
export function is_backup_verified(baseline, latest) {
  if (!baseline || !latest) return false;
  if (latest.isActivelyWriting) return false;
  if (latest.snapshotState !== "finished") return false;
  const before = baseline.lastModifiedEpochSecs;
  const after = latest.lastModifiedEpochSecs;
  if (typeof before !== "number" || typeof after !== "number") return false;
  return after > before;
}

// Which of the status card's three states the status shows.
export function wizard_status_kind(status) {
  if (status?.isActivelyWriting) return "active";
  if ((status?.totalFiles ?? 0) > 0) return "existing";
  return "waiting";
}
