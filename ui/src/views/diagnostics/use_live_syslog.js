// The first device's live system log: started after the consent, its buffer
// read every second while it streams, stopped (and the consent withdrawn) on
// request and when the view goes away.
import { useEffect, useState } from "react";
import { invoke, is_desktop_shell } from "../../bridge/index.js";
import { cmd } from "../../lib/commands.js";
import { syslog_poll_ms } from "../../lib/diagnostics.js";

export function use_live_syslog({ udid, language, texts, message_of, set_error }) {
  const [streaming, set_streaming] = useState(false);
  const [lines, set_lines] = useState([]);
  const [consentOpen, set_consent] = useState(false);

  useEffect(
    () => () => {
      if (!is_desktop_shell()) return;
      invoke(cmd.stop_live_syslog, {}).catch(() => {});
      invoke(cmd.revoke_capture_consent, { kind: "syslog" }).catch(() => {});
    },
    [],
  );

  useEffect(() => {
    if (!streaming) return undefined;
    const timer = setInterval(async () => {
      try {
        const buffer = await invoke(cmd.get_live_syslog_buffer, {});
        if (Array.isArray(buffer)) set_lines(buffer);
      } catch {
        // The next poll tries again.
      }
    }, syslog_poll_ms);
    return () => clearInterval(timer);
  }, [streaming]);

  async function start() {
    set_consent(false);
    try {
      const granted = await invoke(cmd.grant_capture_consent, { kind: "syslog", language });
      if (granted !== true) {
        set_error(texts.syslog.permissionDenied);
        return;
      }
      await invoke(cmd.start_live_syslog, { udid });
      set_error("");
      set_streaming(true);
    } catch (error) {
      set_error(message_of(error));
    }
  }

  async function stop() {
    try {
      await invoke(cmd.stop_live_syslog, {});
    } catch (error) {
      console.error("Stop syslog error:", error);
    }
    await invoke(cmd.revoke_capture_consent, { kind: "syslog" }).catch(() => {});
    set_streaming(false);
  }

  const consent = { open: consentOpen, cancel: () => set_consent(false), confirm: start };
  return { streaming, lines, consent, ask_consent: () => set_consent(true), start, stop };
}
