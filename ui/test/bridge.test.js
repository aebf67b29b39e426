// The bridge's transports against stand-ins of the shell's message handler,
// the test server's endpoints and the browser's event stream.
import assert from "node:assert/strict";
import { test } from "node:test";
import { detect_transport } from "../src/bridge/detect.js";
import { create_event_hub } from "../src/bridge/event_hub.js";
import { decode_reply } from "../src/bridge/reply.js";
import { create_shell_transport } from "../src/bridge/shell_transport.js";
import { create_testserver_transport } from "../src/bridge/testserver_transport.js";

async function rejection_of(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("expected a rejection");
}

function json_response(status, body) {
  return { ok: status >= 200 && status < 300, status, json: async () => body, text: async () => JSON.stringify(body) };
}

test("replies: results, failure texts, malformed envelopes", () => {
  assert.equal(decode_reply('{"ok":"/home/u/Downloads/Quarnel_Export"}'), "/home/u/Downloads/Quarnel_Export");
  assert.equal(decode_reply('{"ok":null}'), null);
  assert.deepEqual(decode_reply({ ok: [1, 2] }), [1, 2]);
  assert.throws(() => decode_reply('{"err":"KQZ::DEVICE_LOCKED::"}'), (e) => e === "KQZ::DEVICE_LOCKED::");
  assert.throws(() => decode_reply('{"err":"Command x not found"}'), (e) => e === "Command x not found");
  for (const malformed of ["not json", "[1]", "null", '{"value":1}', 42]) {
    assert.throws(() => decode_reply(malformed), (e) => typeof e === "string" && e.startsWith("Malformed reply"), String(malformed));
  }
});

test("detection: shell handler, test server hello, or none", async () => {
  const shell_window = { webkit: { messageHandlers: { quarnel: { postMessage: async () => "{}" } } }, location: { href: "quarnel://localhost/", protocol: "quarnel:" } };
  assert.equal(await detect_transport(shell_window, () => assert.fail("no fetch in the shell")), "shell");

  const requests = [];
  const http_window = { location: { href: "http://127.0.0.1:4100/?token=abc", protocol: "http:" } };
  const hello = async (path, init) => {
    requests.push([path, init.headers]);
    return json_response(200, { transport: "testserver" });
  };
  assert.equal(await detect_transport(http_window, hello), "testserver");
  assert.deepEqual(requests, [["/__quarnel/hello", { "X-Quarnel-Token": "abc" }]]);

  const cases = [
    ["404", async () => json_response(404, {})],
    ["other transport", async () => json_response(200, { transport: "other" })],
    ["not JSON", async () => ({ ok: true, status: 200, json: async () => JSON.parse("<!doctype html>") })],
    ["network failure", async () => Promise.reject(new TypeError("Failed to fetch"))],
  ];
  for (const [name, fetch_fn] of cases) assert.equal(await detect_transport(http_window, fetch_fn), "none", name);

  const never = (_path, init) =>
    new Promise((_resolve, reject) => init.signal.addEventListener("abort", () => reject(new Error("aborted"))));
  assert.equal(await detect_transport(http_window, never, 20), "none", "no answer before the deadline");

  const file_window = { location: { href: "file:///tmp/index.html", protocol: "file:" } };
  assert.equal(await detect_transport(file_window, () => assert.fail("no fetch for a file page")), "none");
});

test("shell transport: the call's JSON text, its reply, and events passed as arguments", async () => {
  const posted = [];
  const replies = {
    get_default_export_dir: '{"ok":"/home/u/Downloads/Quarnel_Export"}',
    list_connected_devices: { ok: [] },
    cancel_direct_backup: '{"err":"KQZ::NO_ACTIVE_BACKUP::"}',
  };
  const win = {
    webkit: {
      messageHandlers: {
        quarnel: {
          postMessage: async (text) => {
            posted.push(text);
            const { cmd } = JSON.parse(text);
            if (cmd === "broken") throw new Error("handler gone");
            return replies[cmd];
          },
        },
      },
    },
  };
  const hub = create_event_hub();
  const transport = create_shell_transport(win, hub);
  assert.equal(transport.kind, "shell");

  assert.equal(await transport.invoke("get_default_export_dir", {}), "/home/u/Downloads/Quarnel_Export");
  assert.deepEqual(JSON.parse(posted[0]), { cmd: "get_default_export_dir", payload: {} });
  assert.deepEqual(await transport.invoke("list_connected_devices", {}), []);
  assert.equal(await rejection_of(transport.invoke("cancel_direct_backup", {})), "KQZ::NO_ACTIVE_BACKUP::");
  assert.equal(await rejection_of(transport.invoke("broken", {})), "handler gone");
  await transport.invoke("get_default_export_dir", { backupPath: "/a\"b" });
  assert.deepEqual(JSON.parse(posted.at(-1)).payload, { backupPath: '/a"b' });

  const received = [];
  hub.add("device-attached", (message) => received.push(message));
  win.__quarnelEvent("device-attached", '{"deviceId":3,"serialNumber":"abc"}');
  win.__quarnelEvent("device-detached", "3");
  win.__quarnelEvent("device-attached", "");
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args);
  try {
    win.__quarnelEvent("device-attached", "{not json");
  } finally {
    console.error = original;
  }
  assert.deepEqual(received, [
    { event: "device-attached", payload: { deviceId: 3, serialNumber: "abc" } },
    { event: "device-attached", payload: null },
  ]);
  assert.equal(errors.length, 1);
});

test("shell transport: a long reply is read once from where the shell keeps it", async () => {
  const at = "quarnel://localhost/__quarnel/reply/1-ab";
  const kept = new Map([[at, '{"ok":[{"text":"Ödendi İ ı 😀"}]}']]);
  const fetched = [];
  const win = {
    webkit: { messageHandlers: { quarnel: { postMessage: async (text) => JSON.stringify({ replyAt: JSON.parse(text).payload.at }) } } },
    fetch: async (url) => {
      fetched.push(url);
      const body = kept.get(url);
      kept.delete(url);
      if (body === undefined) return { ok: false, status: 404, text: async () => "no such reply" };
      return { ok: true, status: 200, text: async () => body };
    },
  };
  const transport = create_shell_transport(win, create_event_hub());
  const cases = [
    ["kept", at, { value: [{ text: "Ödendi İ ı 😀" }] }],
    ["read twice", at, { failure: "The reply of get_sms_messages could not be read (404)" }],
  ];
  for (const [name, where, expected] of cases) {
    const call = transport.invoke("get_sms_messages", { at: where });
    if (expected.failure) assert.equal(await rejection_of(call), expected.failure, name);
    else assert.deepEqual(await call, expected.value, name);
  }
  assert.deepEqual(fetched, [at, at]);
});

test("test server transport: POSTed calls, HTTP failures, one event stream", async () => {
  const requests = [];
  const streams = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.listeners = {};
      streams.push(this);
      queueMicrotask(() => this.emit("open", {}));
    }
    addEventListener(type, listener) {
      (this.listeners[type] ??= []).push(listener);
    }
    emit(type, event) {
      for (const listener of this.listeners[type] ?? []) listener(event);
    }
  }
  const win = {
    location: { href: "http://127.0.0.1:4100/?token=t0k", protocol: "http:" },
    EventSource: FakeEventSource,
    fetch: async (path, init) => {
      requests.push({ path, init });
      const { cmd } = JSON.parse(init.body);
      if (cmd === "forbidden") return json_response(403, {});
      if (cmd === "probe_fail") return json_response(200, { err: "KQZ::DEVICE_LOCKED::" });
      return json_response(200, { ok: "/home/u/Downloads/Quarnel_Export" });
    },
  };
  const hub = create_event_hub();
  const transport = create_testserver_transport(win, hub);

  assert.equal(await transport.invoke("get_default_export_dir", {}), "/home/u/Downloads/Quarnel_Export");
  assert.equal(requests[0].path, "/__quarnel/invoke");
  assert.equal(requests[0].init.method, "POST");
  assert.equal(requests[0].init.headers["X-Quarnel-Token"], "t0k");
  assert.deepEqual(JSON.parse(requests[0].init.body), { cmd: "get_default_export_dir", payload: {} });
  assert.equal(await rejection_of(transport.invoke("probe_fail", {})), "KQZ::DEVICE_LOCKED::");
  assert.match(await rejection_of(transport.invoke("forbidden", {})), /HTTP 403/);

  const received = [];
  hub.add("device-detached", (message) => received.push(message));
  await Promise.all([transport.ensure_events(), transport.ensure_events()]);
  assert.equal(streams.length, 1);
  assert.equal(streams[0].url, "/__quarnel/events");
  streams[0].emit("message", { data: '{"event":"device-detached","payload":7}' });
  streams[0].emit("message", { data: '{"event":"device-attached","payload":{}}' });
  assert.deepEqual(received, [{ event: "device-detached", payload: 7 }]);
});

test("event hub: every listener, one at a time unsubscribed, failures contained", () => {
  const hub = create_event_hub();
  const calls = [];
  const handler = (message) => calls.push(message.payload);
  const first = hub.add("x", handler);
  hub.add("x", handler);
  hub.add("x", () => {
    throw new Error("listener bug");
  });
  const original = console.error;
  console.error = () => {};
  try {
    hub.dispatch("x", 1);
    first();
    hub.dispatch("x", 2);
  } finally {
    console.error = original;
  }
  assert.deepEqual(calls, [1, 1, 2]);
  assert.equal(hub.count("x"), 2);
});
