// The desktop shell's transport: one script message handler with reply for
// calls, and the page function window.__quarnelEvent, which the shell calls
// with the event's name and its payload's JSON text as arguments.
import { decode_reply, failure_text } from "./reply.js";

function parse_payload(payload_json) {
  if (typeof payload_json !== "string") return payload_json ?? null;
  if (payload_json === "") return null;
  return JSON.parse(payload_json);
}

const long_reply_prefix = '{"replyAt":';

export function create_shell_transport(win, hub) {
  const handler = win.webkit.messageHandlers.quarnel;

  win.__quarnelEvent = (name, payload_json) => {
    let payload;
    try {
      payload = parse_payload(payload_json);
    } catch (error) {
      console.error(`Event "${name}" carried a payload that is not JSON:`, error);
      return;
    }
    hub.dispatch(String(name), payload);
  };

  return {
    kind: "shell",
    async invoke(cmd, payload) {
      let reply;
      try {
        reply = await handler.postMessage(JSON.stringify({ cmd, payload }));
        // A long reply waits in the shell, read once from where it says.
        if (typeof reply === "string" && reply.startsWith(long_reply_prefix)) {
          const response = await win.fetch(JSON.parse(reply).replyAt);
          if (!response.ok) throw `The reply of ${cmd} could not be read (${response.status})`;
          reply = await response.text();
        }
      } catch (error) {
        throw failure_text(error);
      }
      return decode_reply(reply);
    },
    // The shell delivers every event to the page; subscribing is local.
    async ensure_events() {},
  };
}
