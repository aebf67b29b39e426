// One kind of page call with its busy flag and its last failure: the views'
// one way to the backend. `run(command, args)` invokes the command;
// `track(work)` does the same for a few calls made as one step, `work`
// making them with the `call(command, args)` it is handed. Both resolve { ok: true, value } or { ok: false, error, code,
// failure } (`error` the failure's text in the interface's language: the
// words of its code, or of a backend text the page knows, when `original`
// keeps the backend's own; `failure` what the call threw, for
// classify_error) and never reject, so the caller decides whether a failure
// is toasted, shown in place or ignored. `failure` (state) is the last
// failed answer, `error` its text. Nothing is set once the view has
// unmounted. With { exclusive: true } a call while one is running resolves
// { ok: false, busy: true } without calling.
//
// `drop()` forgets the calls still running, for a load whose source has
// changed: the flag and the failure are cleared at once, and each of those
// calls resolves { ok: false, stale: true } without touching them. `work`
// gets `current()`, false once its call is dropped, to stop a step half-way,
// and `call`.
//
// `call(command, args)`, also returned, is the hook's call itself, untracked:
// it resolves the value and rejects with the failure as the backend gave it
// (code and params kept). It is for work that outlives a step (the windows of
// a long chat fetched as the view moves, media and thumbnails asked for row
// by row), whose failures are kept and worded where they are shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge/index.js";
import { failure_shown } from "../lib/errors.js";
import { use_language } from "./LanguageProvider.jsx";

const call = (command, args = {}) => invoke(command, args);

export function use_command({ exclusive = false } = {}) {
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState(null);
  const mounted = useRef(true);
  const calls = useRef({ running: 0, generation: 0 });
  const { language } = use_language();
  const language_ref = useRef(language);
  language_ref.current = language;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const track = useCallback(
    async (work) => {
      const state = calls.current;
      if (exclusive && state.running > 0) return { ok: false, busy: true };
      const generation = state.generation;
      const current = () => generation === state.generation;
      state.running += 1;
      if (mounted.current) {
        set_busy(true);
        set_failure(null);
      }
      let answer;
      try {
        answer = { ok: true, value: await work(current, call) };
      } catch (failure) {
        answer = { ok: false, ...failure_shown(failure, language_ref.current), failure };
      }
      if (!current()) return { ok: false, stale: true };
      if (!answer.ok && mounted.current) set_failure(answer);
      state.running -= 1;
      if (mounted.current && state.running === 0) set_busy(false);
      return answer;
    },
    [exclusive],
  );

  const drop = useCallback(() => {
    calls.current.generation += 1;
    calls.current.running = 0;
    if (mounted.current) {
      set_busy(false);
      set_failure(null);
    }
  }, []);

  const run = useCallback((command, args = {}) => track(() => invoke(command, args)), [track]);
  const clear_error = useCallback(() => set_failure(null), []);
  // The last failure's words in the language shown now, not in the one of
  // the moment it failed.
  const error = failure ? failure_shown(failure.failure, language).error : null;
  return { run, track, drop, call, busy, error, failure, clear_error };
}
