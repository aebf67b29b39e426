// Restarting or shutting down a device (refused while a backup of it runs,
// asked to confirm first), and copying its UDID, with the success line that
// follows and clears itself.
import { useCallback, useEffect, useRef, useState } from "react";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { control_blocked, control_success_ms, copied_mark_ms } from "../../lib/diagnostics.js";

export function use_device_control({ texts, t, message_of, words_of, set_error }) {
  const [successText, set_success] = useState("");
  const [copiedUdid, set_copied] = useState("");
  const [pendingControl, set_pending_control] = useState(null);
  const control = use_command();
  const { run: run_status } = use_command();

  const timers = useRef([]);
  const later = useCallback((fn, ms) => {
    timers.current.push(setTimeout(fn, ms));
  }, []);
  useEffect(
    () => () => {
      for (const timer of timers.current) clearTimeout(timer);
    },
    [],
  );

  async function request_control(action, device) {
    const status = await run_status(cmd.get_active_backup_status, {});
    if (!status.ok) console.error("Failed to check active backup status before device control:", status.failure);
    else if (control_blocked(status.value, device)) {
      set_error(words_of((words) => words.backupRunningWarning));
      return;
    }
    set_pending_control({ action, udid: device.serialNumber });
  }

  async function run_control() {
    const { action, udid: target } = pendingControl;
    set_pending_control(null);
    set_error("");
    set_success(texts.sendingCommand);
    const answer = await control.run(action === "restart" ? cmd.restart_device : cmd.shutdown_device, { udid: target });
    if (answer.ok) {
      set_success(t.backupStatus.controlSucceeded[action]);
      later(() => set_success(""), control_success_ms);
    } else {
      set_error(message_of(answer.failure ?? answer.error));
      set_success("");
    }
  }

  async function copy_udid(value) {
    try {
      await navigator.clipboard.writeText(value);
      set_copied(value);
      later(() => set_copied(""), copied_mark_ms);
    } catch {
      set_error(words_of((words) => words.copyFailed));
    }
  }

  return {
    successText,
    copiedUdid,
    pendingControl,
    busy: control.busy,
    request_control,
    run_control,
    cancel_control: () => set_pending_control(null),
    copy_udid,
  };
}
