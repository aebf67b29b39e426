// A network capture of the first device: after the consent, with its
// process filter and limits; the result saved as a pcap file or cleared (the
// consent withdrawn then, and when the view goes away).
import { useEffect, useState } from "react";
import { invoke, is_desktop_shell } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";
import { capture_max_bytes, pcap_suggested_name, process_filter_argument } from "../../lib/diagnostics.js";

export function use_packet_capture({ udid, language, texts, message_of }) {
  const [consentOpen, set_consent] = useState(false);
  const [processFilter, set_process_filter] = useState("");
  const [maxPackets, set_max_packets] = useState(100);
  const [durationSecs, set_duration] = useState(10);
  const [result, set_result] = useState(null);
  const [error, set_capture_error] = useState("");
  const [savedPath, set_saved_path] = useState("");
  const capture = use_command();
  const saving = use_command();

  useEffect(
    () => () => {
      if (!is_desktop_shell()) return;
      invoke(cmd.revoke_capture_consent, { kind: "pcap" }).catch(() => {});
    },
    [],
  );

  async function start() {
    set_consent(false);
    set_capture_error("");
    set_saved_path("");
    const answer = await capture.track(async () => {
      const granted = await invoke(cmd.grant_capture_consent, { kind: "pcap", language });
      if (granted !== true) return { denied: true };
      return {
        captured: await invoke(cmd.capture_network_traffic, {
          udid,
          maxPackets,
          maxBytes: capture_max_bytes,
          durationSecs,
          processFilter: process_filter_argument(processFilter),
        }),
      };
    });
    if (!answer.ok) set_capture_error(message_of(answer.error));
    else if (answer.value.denied) set_capture_error(texts.pcap.permissionDenied);
    else set_result(answer.value.captured);
  }

  async function save() {
    if (!result) return;
    const answer = await saving.run(cmd.export_pcap_file, {
      suggestedName: pcap_suggested_name(Date.now()),
      pcapBase64: result.pcapBase64,
    });
    if (!answer.ok) set_capture_error(message_of(answer.error));
    else if (typeof answer.value === "string" && answer.value !== "") set_saved_path(answer.value);
  }

  function clear() {
    set_result(null);
    set_saved_path("");
    set_capture_error("");
    invoke(cmd.revoke_capture_consent, { kind: "pcap" }).catch(() => {});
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
    error,
    savedPath,
    capturing: capture.busy,
    exporting: saving.busy,
    start,
    save,
    clear,
  };
}
