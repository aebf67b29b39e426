// Both transports answer a call with the same JSON envelope: {"ok": RESULT}
// on success, {"err": "TEXT"} on failure, TEXT being the backend's failure
// string exactly as it was produced. A failure of a known kind whose text
// does not hold its code carries "code" beside it, and "params" when it has
// parameters.

// A failure with its code beside the text. It reads as its text wherever a
// caller turns it into one (String(), a template), so callers that only show
// or compare the text are unchanged; lib/errors.js reads its code.
export class BackendFailure {
  constructor(text, code = null, params = {}) {
    this.text = text;
    this.message = text;
    this.code = code;
    this.params = params;
  }

  toString() {
    return this.text;
  }
}

function failure_of(envelope) {
  const text = typeof envelope.err === "string" ? envelope.err : JSON.stringify(envelope.err);
  const code = typeof envelope.code === "string" && envelope.code !== "" ? envelope.code : null;
  const params =
    envelope.params !== null && typeof envelope.params === "object" && !Array.isArray(envelope.params)
      ? envelope.params
      : null;
  if (code === null && params === null) return text;
  return new BackendFailure(text, code, params ?? {});
}

// Returns the result, or throws the failure text itself (a plain string, so
// that callers' string conversion yields the backend's text unchanged), or a
// BackendFailure when the reply carries a code or parameters beside it.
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
  if (Object.hasOwn(envelope, "err")) throw failure_of(envelope);
  throw "Malformed reply from the backend";
}

// A failure of the transport itself (not of the command) as text.
export function failure_text(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  return String(error);
}
