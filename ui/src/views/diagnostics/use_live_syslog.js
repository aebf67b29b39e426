// The first device's live system log: started after the consent, its buffer
// read every second while it streams, stopped (and the consent withdrawn) on
// request and when the view goes away. Calls go through the command hook;
// the withdrawals on the way out are not waited for and may fail unseen.
import { useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { syslog_poll_ms } from "../../lib/diagnostics.js";

export function use_live_syslog({ udid, language, message_of, words_of, set_error }) {
  const [streaming, set_streaming] = useState(false);
  const [lines, set_lines] = useState([]);
  const [consentOpen, set_consent] = useState(false);
  const { run: run_poll } = use_command();
  const { run: run_release } = use_command();
  const { track: track_start } = use_command();

  useEffect(
    () => () => {
      if (!is_desktop_shell()) return;
      run_release(cmd.stop_live_syslog, {});
      run_release(cmd.revoke_capture_consent, { kind: "syslog" });
    },
    [run_release],
  );

  useEffect(() => {
    if (!streaming) return undefined;
    const timer = setInterval(async () => {
      // A failed poll shows nothing: the next one tries again.
      const answer = await run_poll(cmd.get_live_syslog_buffer, {});
      if (answer.ok && Array.isArray(answer.value)) set_lines(answer.value);
    }, syslog_poll_ms);
    return () => clearInterval(timer);
  }, [streaming, run_poll]);

  async function start() {
    set_consent(false);
    const answer = await track_start(async (_current, call) => {
      const granted = await call(cmd.grant_capture_consent, { kind: "syslog", language });
      if (granted !== true) return { denied: true };
      await call(cmd.start_live_syslog, { udid });
      return { started: true };
    });
    if (!answer.ok) set_error(message_of(answer.failure));
    else if (answer.value.denied) set_error(words_of((words) => words.syslog.permissionDenied));
    else {
      set_error("");
      set_streaming(true);
    }
  }

  async function stop() {
    const stopped = await run_release(cmd.stop_live_syslog, {});
    if (!stopped.ok) console.error("Stop syslog error:", stopped.failure);
    await run_release(cmd.revoke_capture_consent, { kind: "syslog" });
    set_streaming(false);
  }

  const consent = { open: consentOpen, cancel: () => set_consent(false), confirm: start };
  return { streaming, lines, consent, ask_consent: () => set_consent(true), start, stop };
}
