// The backup session of the dialog: its state (kept in a ref too, for the
// progress events), re-attaching to a backup that runs already, the progress
// events while the dialog is open, the start with its trust prompt, the stop,
// and the switch from the network to the cable. The start and the switch keep
// their own flags: each spans several calls and events. Every call goes
// through the command hook; a failure is kept as it came (with its code), so
// the faces word it in the language shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { is_desktop_shell, listen } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import {
  initial_session,
  run_switch_to_usb,
  session_progress,
  session_reattached,
  session_start,
  session_start_failed,
  session_started,
} from "../../lib/direct_backup.js";

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function use_session() {
  const [session, set_state] = useState(initial_session);
  const ref = useRef(initial_session);
  const update = useCallback((change) => {
    ref.current = change(ref.current);
    set_state(ref.current);
  }, []);
  return [session, ref, update];
}

// `on_completed(path)` runs when a backup finished into `path`; `before_start`
// runs as a start begins.
export function use_backup_session({ isOpen, device, destination, session_ref, update, on_completed, before_start }) {
  const [pairingPending, set_pairing] = useState(false);
  const [isSwitching, set_switching] = useState(false);
  const start_in_flight = useRef(false);
  const switch_busy = useRef(false);
  const stop_confirmed = useRef(null);
  const { run: run_status } = use_command();
  const { run: run_start } = use_command();
  const { run: run_stop } = use_command();
  const { run: run_switch } = use_command();
  // What the event handlers read of the latest render.
  const latest = useRef({});
  latest.current = { device, on_completed };

  // Re-attach to a backup that runs already, again whenever the device changes.
  const serial = device?.serialNumber;
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let live = true;
    run_status(cmd.get_active_backup_status, {}).then((answer) => {
      if (live && answer.ok) update((current) => session_reattached(current, answer.value, latest.current.device));
    });
    return () => {
      live = false;
    };
  }, [isOpen, serial, update, run_status]);

  // The progress events, while the dialog is open.
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let unlisten = null;
    let live = true;
    listen("direct-backup-progress", ({ payload }) => {
      const outcome = session_progress(session_ref.current, payload);
      update(() => outcome.session);
      if (outcome.stopConfirmed) stop_confirmed.current?.();
      if (outcome.completed) latest.current.on_completed?.(outcome.completed);
    })
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch((error) => console.error("Failed to listen to backup progress:", error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [isOpen, session_ref, update]);

  async function start() {
    if (!destination || !is_desktop_shell() || !device || start_in_flight.current) return;
    start_in_flight.current = true;
    update((current) => session_start(current, device));
    before_start?.();
    const udid = device.serialNumber;
    let unlisten_pairing = null;
    try {
      unlisten_pairing = await listen("direct-backup-pairing", ({ payload }) => {
        if (payload?.udid === udid) set_pairing(Boolean(payload.pending));
      });
    } catch (error) {
      console.error("Failed to listen to pairing events:", error);
    }
    const answer = await run_start(cmd.start_direct_backup, { targetDir: destination, udid });
    if (answer.ok) update(session_started);
    else update((current) => session_start_failed(current, answer.failure));
    unlisten_pairing?.();
    set_pairing(false);
    start_in_flight.current = false;
  }

  async function stop() {
    update((current) => ({ ...current, cancelError: "", isCancelling: true }));
    const answer = await run_stop(cmd.cancel_direct_backup, {});
    if (!answer.ok) update((current) => ({ ...current, cancelError: answer.failure, isCancelling: false }));
  }

  // Stops the network job, waits for its finished event (the stop is only
  // confirmed by it), pauses, and starts again over the cable. Until the
  // confirmation every event is the stopped job's and is ignored.
  async function switch_to_usb() {
    if (!destination || switch_busy.current || !device) return;
    switch_busy.current = true;
    set_switching(true);
    const stopped = new Promise((resolve) => {
      stop_confirmed.current = resolve;
    });
    const args = { targetDir: destination, udid: device.serialNumber };
    // Each step throws the failure its call answered, as the switch expects.
    const step = (command, step_args) => async () => {
      const answer = await run_switch(command, step_args);
      if (!answer.ok) throw answer.failure;
    };
    try {
      await run_switch_to_usb({
        cancel: step(cmd.cancel_direct_backup, {}),
        start: step(cmd.start_direct_backup, args),
        stopped,
        wait: delay,
        update,
        log: console.error,
      });
    } finally {
      stop_confirmed.current = null;
      switch_busy.current = false;
      set_switching(false);
    }
  }

  return { pairingPending, isSwitching, start, stop, switch_to_usb };
}
