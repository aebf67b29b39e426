// One kind of page call with its busy flag and its last failure. `run(command,
// args)` invokes the command; `track(work)` does the same for a few calls made
// as one step. Both resolve { ok: true, value } or { ok: false, error } (the
// failure's text) and never reject, so the caller decides whether a failure
// is toasted, shown in place or ignored. Nothing is set once the view has
// unmounted. With { exclusive: true } a call while one is running resolves
// { ok: false, busy: true } without calling.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge/index.js";

export function use_command({ exclusive = false } = {}) {
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState(null);
  const mounted = useRef(true);
  const running = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const track = useCallback(
    async (work) => {
      if (exclusive && running.current > 0) return { ok: false, busy: true };
      running.current += 1;
      if (mounted.current) {
        set_busy(true);
        set_error(null);
      }
      try {
        return { ok: true, value: await work() };
      } catch (failure) {
        const text = String(failure);
        if (mounted.current) set_error(text);
        return { ok: false, error: text };
      } finally {
        running.current -= 1;
        if (mounted.current && running.current === 0) set_busy(false);
      }
    },
    [exclusive],
  );

  const run = useCallback((command, args = {}) => track(() => invoke(command, args)), [track]);
  const clear_error = useCallback(() => set_error(null), []);
  return { run, track, busy, error, clear_error };
}
