// Long backend work the page watches and may stop: an integrity audit or a
// comparison, named by a run ID of its own. The backend reports
// "analysis-progress" events for that ID (files checked, and the total once
// counted), and `cancel_analysis` stops it; a stopped call answers
// "CANCELLED", which the caller shows as stopped, never as a result.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, is_desktop_shell, listen } from "../bridge/index.js";
import { cmd } from "../lib/commands.js";

let run_counter = 0;

export function progress_percent(progress) {
  const total = Number(progress?.total);
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((Number(progress.checked) / total) * 100));
}

export function use_analysis_run(kind) {
  const [progress, set_progress] = useState(null); // { checked, total } of the run being watched
  const run = useRef(null); // { id, stopped }
  const latest = useRef(null); // the last progress of the run being watched

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    let live = true;
    const subscription = listen("analysis-progress", ({ payload }) => {
      if (!live || !payload || payload.runId !== run.current?.id) return;
      const total = typeof payload.totalFiles === "number" ? payload.totalFiles : null;
      latest.current = { checked: Number(payload.checkedFiles) || 0, total };
      set_progress(latest.current);
    });
    return () => {
      live = false;
      subscription.then((unsubscribe) => unsubscribe()).catch(() => {});
    };
  }, []);

  // The ID to send with the call; progress starts at nothing checked.
  const begin = useCallback(() => {
    run_counter += 1;
    const id = `${kind}-${Date.now()}-${run_counter}`;
    run.current = { id, stopped: false };
    latest.current = { checked: 0, total: null };
    set_progress(latest.current);
    return id;
  }, [kind]);

  // Asks the backend to stop the run being watched.
  const stop = useCallback(() => {
    const current = run.current;
    if (!current || current.stopped) return;
    current.stopped = true;
    invoke(cmd.cancel_analysis, { runId: current.id }).catch(() => {});
  }, []);

  // The run is over: whether it was stopped, and how far it had got.
  const end = useCallback((id) => {
    const current = run.current;
    if (!current || current.id !== id) return { stopped: false, progress: null };
    run.current = null;
    set_progress(null);
    return { stopped: current.stopped, progress: latest.current };
  }, []);

  // A view that goes away stops what it started: nobody would see its result.
  useEffect(() => () => stop(), [stop]);

  return { progress, begin, stop, end };
}
