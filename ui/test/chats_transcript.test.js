// The integrity-hashed transcripts, checked against digests computed here
// with node's own crypto.
import assert from "node:assert/strict";
import { createHash, webcrypto } from "node:crypto";
import { test } from "node:test";
import {
  build_sms_transcript,
  build_whatsapp_transcript,
  sms_row_hash_input,
  whatsapp_row_hash_input,
} from "../src/lib/chats_transcript.js";
import { sha256_hex_now } from "../src/lib/sha256.js";

// Node 18 keeps the web crypto off the global object.
globalThis.crypto ??= webcrypto;

const sha = (text) => createHash("sha256").update(text, "utf8").digest("hex");
const en = { owner: "Device Owner", groupPrefix: (name) => `Group: ${name}`, mediaLabel: "Media", emptyLabel: "[Empty]" };
const tr = { owner: "Cihaz Sahibi", groupPrefix: (name) => `Grup: ${name}`, mediaLabel: "Medya", emptyLabel: "[Boş]" };
const person = { jid: "905551112233@s.whatsapp.net", name: "Ayşe", phoneNumber: "905551112233", isGroup: false };
const group = { jid: "120363@g.us", name: "Aile", isGroup: true };
const at = Date.UTC(2024, 2, 5, 14, 7, 9);

test("whatsapp_row_hash_input", () => {
  const cases = [
    ["outgoing text", { isFromMe: true, text: "Selam", timestamp: at }, "+905551112233", [1, "DEVICE_OWNER", "+905551112233", "2024-03-05T14:07:09.000Z", "Selam"]],
    ["incoming, named sender", { isFromMe: false, senderName: "Ali", text: " x ", timestamp: at }, "C", [1, "Ali", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", " x "]],
    ["group, no sender name", { isFromMe: false, text: "hi", timestamp: at }, "Aile", [1, "Aile", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "hi"]],
    ["no counterpart", { isFromMe: true, text: "hi", timestamp: null }, "", [1, "DEVICE_OWNER", "COUNTERPART", "—", "hi"]],
    ["photo with its text", { text: "[Photo]", mediaType: 1, mediaTypeName: "Photo", timestamp: at }, "C", [1, "C", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "[Photo]"]],
    ["photo, blank text", { text: "  ", mediaType: 1, mediaTypeName: "Photo", timestamp: at }, "C", [1, "C", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "[MEDIA:Photo]"]],
    ["media without a name", { mediaType: 9, timestamp: at }, "C", [1, "C", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "[MEDIA:9]"]],
    ["empty text message", { text: "", mediaType: 0, timestamp: at }, "C", [1, "C", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "[EMPTY]"]],
  ];
  for (const [name, message, counterpart, expected] of cases) {
    assert.equal(whatsapp_row_hash_input(message, 1, counterpart), JSON.stringify(expected), name);
  }
});

test("a WhatsApp transcript: digests, order, range and shown texts", async () => {
  const messages = [
    { id: 2, text: "ikinci", isFromMe: true, timestamp: at + 1000 },
    { id: 1, text: "", mediaType: 1, mediaTypeName: "Photo", isFromMe: false, timestamp: at },
    { id: 3, text: "zamansız", isFromMe: false, timestamp: null },
  ];
  const made = await build_whatsapp_transcript(person, messages, en, {}, () => new Date(at));
  assert.deepEqual(
    made.rows.map(({ seq, sender, recipient, timestampIso, content }) => [seq, sender, recipient, timestampIso, content]),
    [
      [1, "Ayşe", "Device Owner", "—", "zamansız"],
      [2, "Ayşe", "Device Owner", "2024-03-05T14:07:09.000Z", "[Photo]"],
      [3, "Device Owner", "Ayşe", "2024-03-05T14:07:10.000Z", "ikinci"],
    ],
  );
  const expected_rows = [
    sha(JSON.stringify([1, "+905551112233", "DEVICE_OWNER", "—", "zamansız"])),
    sha(JSON.stringify([2, "+905551112233", "DEVICE_OWNER", "2024-03-05T14:07:09.000Z", "[MEDIA:Photo]"])),
    sha(JSON.stringify([3, "DEVICE_OWNER", "+905551112233", "2024-03-05T14:07:10.000Z", "ikinci"])),
  ];
  assert.deepEqual(made.rows.map((row) => row.hash), expected_rows);
  assert.deepEqual(made.summary, {
    generatedAtIso: "2024-03-05T14:07:09.000Z",
    rootHash: sha(expected_rows.join("\n")),
    rangeStartIso: "2024-03-05T14:07:09.000Z",
    rangeEndIso: "2024-03-05T14:07:10.000Z",
    totalMessages: 3,
  });

  const turkish = await build_whatsapp_transcript(person, messages, tr);
  assert.deepEqual(turkish.rows.map((row) => row.hash), expected_rows);
  assert.equal(turkish.rows[2].sender, "Cihaz Sahibi");
});

test("one message: the root is the digest of that row's digest", async () => {
  const made = await build_whatsapp_transcript(group, [{ id: 1, text: "hi", isFromMe: false, timestamp: null }], en);
  assert.equal(made.rows[0].sender, "Group: Aile");
  assert.equal(made.rows[0].hash, sha(JSON.stringify([1, "Aile", "DEVICE_OWNER", "—", "hi"])));
  assert.equal(made.summary.rootHash, sha(made.rows[0].hash));
  assert.equal(made.summary.rangeStartIso, null);
  assert.equal(made.summary.rangeEndIso, null);
});

test("batches of 50 report progress and stop at a cancel", async () => {
  const messages = Array.from({ length: 120 }, (_, i) => ({ id: i, text: `m${i}`, timestamp: at + i }));
  const progress = [];
  const done = await build_whatsapp_transcript(person, messages, en, { onProgress: (p) => progress.push(p) });
  assert.equal(done.rows.length, 120);
  assert.deepEqual(progress, [
    { current: 50, total: 120, percent: 42 },
    { current: 100, total: 120, percent: 83 },
    { current: 120, total: 120, percent: 100 },
  ]);
  let cancelled = false;
  const stopped = await build_whatsapp_transcript(person, messages, en, {
    isCancelled: () => cancelled,
    onProgress: () => {
      cancelled = true;
    },
  });
  assert.equal(stopped, null);
});

test("sms_row_hash_input", () => {
  const cases = [
    ["outgoing", { isFromMe: true, text: "Selam", timestamp: at }, "+90555", [1, "__DEVICE_OWNER__", "+90555", "2024-03-05T14:07:09.000Z", "Selam"]],
    ["incoming with sender", { isFromMe: false, senderId: "a@b.co", text: "x", timestamp: at }, "K", [1, "a@b.co", "__DEVICE_OWNER__", "2024-03-05T14:07:09.000Z", "x"]],
    ["incoming, no sender", { isFromMe: false, senderId: "", text: "x", timestamp: at }, "K", [1, "K", "__DEVICE_OWNER__", "2024-03-05T14:07:09.000Z", "x"]],
    ["nobody known", { isFromMe: true, text: "x" }, "", [1, "__DEVICE_OWNER__", "__UNKNOWN_PARTY__", "—", "x"]],
    ["incoming, nobody known", { isFromMe: false, text: "x" }, "", [1, "__UNKNOWN_PARTY__", "__DEVICE_OWNER__", "—", "x"]],
    ["empty text stays empty", { isFromMe: false, text: "", timestamp: at }, "K", [1, "K", "__DEVICE_OWNER__", "2024-03-05T14:07:09.000Z", ""]],
    ["no text at all", { isFromMe: false, timestamp: at }, "K", [1, "K", "__DEVICE_OWNER__", "2024-03-05T14:07:09.000Z", "__TEXT_UNRESOLVED__"]],
  ];
  for (const [name, message, identifier, expected] of cases) {
    assert.equal(sms_row_hash_input(message, 1, identifier), JSON.stringify(expected), name);
  }
});

test("an SMS transcript's root digests the JSON array of row digests", async () => {
  const conversation = { chatIdentifier: "+905551112233" };
  const one = await build_sms_transcript(conversation, [{ text: "", isFromMe: false, timestamp: at }], "Ayşe", { owner: "Device Owner" });
  assert.equal(one.rows[0].content, "—");
  assert.equal(one.rows[0].sender, "Ayşe");
  const row = sha(JSON.stringify([1, "+905551112233", "__DEVICE_OWNER__", "2024-03-05T14:07:09.000Z", ""]));
  assert.equal(one.rows[0].hash, row);
  assert.equal(one.summary.rootHash, sha(`["${row}"]`));
});

test("the page's SHA-256 agrees with node's on short, long, multi-byte and block-edge texts", () => {
  const texts = ["", "abc", "ğüşiöç İı 😀", "x".repeat(55), "x".repeat(56), "x".repeat(64), "y".repeat(1000)];
  for (const text of texts) assert.equal(sha256_hex_now(text), sha(text), JSON.stringify(text.slice(0, 20)));
});
