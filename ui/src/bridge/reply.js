// Both transports answer a call with the same JSON envelope: {"ok": RESULT}
// on success, {"err": "TEXT"} on failure, TEXT being the backend's failure
// string exactly as it was produced.

// Returns the result, or throws the failure text itself (a plain string, so
// that callers' string conversion yields the backend's text unchanged).
export function decode_reply(reply) {
  let envelope = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw `Malformed reply from the backend: ${reply.slice(0, 200)}`;
    }
  }
  if (envelope === null || typeof envelope !== "object" || Array.isArray(envelope)) {
    throw "Malformed reply from the backend";
  }
  if (Object.hasOwn(envelope, "ok")) return envelope.ok;
  if (Object.hasOwn(envelope, "err")) throw typeof envelope.err === "string" ? envelope.err : JSON.stringify(envelope.err);
  throw "Malformed reply from the backend";
}

// A failure of the transport itself (not of the command) as text.
export function failure_text(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  return String(error);
}
