// A network capture of the first device: after the consent, with its
// process filter and limits; the result saved as a pcap file or cleared (the
// consent withdrawn then, and when the view goes away).
import { useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { capture_max_bytes, pcap_suggested_name, process_filter_argument } from "../../lib/diagnostics.js";

export function use_packet_capture({ udid, language, message_of, words_of, shown_of }) {
  const [consentOpen, set_consent] = useState(false);
  const [processFilter, set_process_filter] = useState("");
  const [maxPackets, set_max_packets] = useState(100);
  const [durationSecs, set_duration] = useState(10);
  const [result, set_result] = useState(null);
  // The capture's failure as it came, or a text of the view's dictionary.
  const [failure, set_capture_error] = useState(null);
  const [savedPath, set_saved_path] = useState("");
  const capture = use_command();
  const saving = use_command();
  const { run: run_revoke } = use_command();

  useEffect(
    () => () => {
      if (!is_desktop_shell()) return;
      run_revoke(cmd.revoke_capture_consent, { kind: "pcap" });
    },
    [run_revoke],
  );

  async function start() {
    set_consent(false);
    set_capture_error(null);
    set_saved_path("");
    const answer = await capture.track(async (_current, call) => {
      const granted = await call(cmd.grant_capture_consent, { kind: "pcap", language });
      if (granted !== true) return { denied: true };
      return {
        captured: await call(cmd.capture_network_traffic, {
          udid,
          maxPackets,
          maxBytes: capture_max_bytes,
          durationSecs,
          processFilter: process_filter_argument(processFilter),
        }),
      };
    });
    if (!answer.ok) set_capture_error(message_of(answer.failure ?? answer.error));
    else if (answer.value.denied) set_capture_error(words_of((words) => words.pcap.permissionDenied));
    else set_result(answer.value.captured);
  }

  async function save() {
    if (!result) return;
    const answer = await saving.run(cmd.export_pcap_file, {
      suggestedName: pcap_suggested_name(Date.now()),
      pcapBase64: result.pcapBase64,
      language,
    });
    if (!answer.ok) set_capture_error(message_of(answer.failure ?? answer.error));
    else if (typeof answer.value === "string" && answer.value !== "") set_saved_path(answer.value);
  }

  function clear() {
    set_result(null);
    set_saved_path("");
    set_capture_error(null);
    run_revoke(cmd.revoke_capture_consent, { kind: "pcap" });
  }

  return {
    consent: { open: consentOpen, cancel: () => set_consent(false), confirm: start },
    ask_consent: () => set_consent(true),
    processFilter,
    set_process_filter,
    maxPackets,
    set_max_packets,
    durationSecs,
    set_duration,
    result,
    error: shown_of(failure),
    savedPath,
    capturing: capture.busy,
    exporting: saving.busy,
    start,
    save,
    clear,
  };
}
