// The browser-test server's transport: calls are POSTed to the page's own
// origin, events arrive on one server-sent event stream opened on the first
// subscription. The token travels in the cookie the server set when it
// served the page, and in a header when the page address still carries it.
import { decode_reply, failure_text } from "./reply.js";
import { page_token, token_header } from "./detect.js";

const invoke_path = "/__quarnel/invoke";
const events_path = "/__quarnel/events";
const stream_open_deadline_ms = 5000;

export function create_testserver_transport(win, hub) {
  const token = page_token(win);
  let stream_ready = null;

  function open_stream() {
    return new Promise((resolve) => {
      const source = new win.EventSource(events_path);
      const timer = setTimeout(resolve, stream_open_deadline_ms);
      source.addEventListener("open", () => {
        clearTimeout(timer);
        resolve();
      });
      source.addEventListener("message", (message) => {
        let envelope;
        try {
          envelope = JSON.parse(message.data);
        } catch (error) {
          console.error("Event stream carried a message that is not JSON:", error);
          return;
        }
        if (envelope && typeof envelope.event === "string") hub.dispatch(envelope.event, envelope.payload ?? null);
      });
      // The browser reconnects by itself after an error; nothing to do here.
    });
  }

  return {
    kind: "testserver",
    async invoke(cmd, payload) {
      let response;
      try {
        response = await win.fetch(invoke_path, {
          method: "POST",
          credentials: "same-origin",
          cache: "no-store",
          headers: { "Content-Type": "application/json", ...(token ? { [token_header]: token } : {}) },
          body: JSON.stringify({ cmd, payload }),
        });
      } catch (error) {
        throw failure_text(error);
      }
      if (!response.ok) throw `The test server refused the call (HTTP ${response.status})`;
      return decode_reply(await response.text());
    },
    // Resolves once the stream is open (or its deadline passed), so that a
    // subscription is live when listen() resolves.
    ensure_events() {
      stream_ready ??= open_stream();
      return stream_ready;
    },
  };
}
