// Avatars, initials, filters, dates and the virtual list of message rows.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { avatar_class, chat_initials, filter_chats, filter_messages, search_fold, short_date, unique_chats } from "../src/lib/chats.js";
import { filter_conversations } from "../src/lib/sms.js";
import { estimated_message_height, row_at, row_offsets, rows_in_view } from "../src/lib/virtual_rows.js";

test("avatar_class", () => {
  const cases = [
    ["anything", true, "avatar-group"],
    ["", false, "avatar-blue"],
    ["   ", false, "avatar-blue"],
    ["a", false, "avatar-indigo"],
    [" a ", false, "avatar-indigo"],
    ["ab", false, "avatar-teal"],
    // long enough for the 32-bit wrap-around of the shift
    ["905551112233@s.whatsapp.net", false, "avatar-blue"],
  ];
  for (const [seed, group, expected] of cases) assert.equal(avatar_class(seed, group), expected, seed);
});

test("chat_initials", () => {
  const cases = [
    ["Ayşe  Yılmaz", false, "AY"],
    ["ali veli can", false, "AV"],
    ["mehmet", false, "ME"],
    ["  x ", false, "X"],
    ["Aile", true, "👥"],
    ["", false, ""],
  ];
  for (const [name, group, expected] of cases) assert.equal(chat_initials(name, group), expected, name);
});

test("filter_chats matches name, number, jid and last text", () => {
  const chats = [
    { jid: "905551112233@s.whatsapp.net", name: "Ayşe", phoneNumber: "905551112233", lastMessageText: "Kargo" },
    { jid: "120363@g.us", name: "Aile" },
  ];
  const cases = [["", 2], ["  ", 2], ["ayş", 1], ["5551", 1], ["g.us", 1], ["KARGO", 1], ["zzz", 0]];
  for (const [query, count] of cases) assert.equal(filter_chats(chats, query).length, count, query);
});

test("filter_messages", () => {
  const messages = [
    { text: "Merhaba", mediaType: 0, senderName: "", formattedDate: "2024-01-01 10:00:00 UTC" },
    { text: "", mediaType: 0 },
    { text: "[Photo]", mediaType: 1, senderName: "Ali" },
  ];
  const cases = [["all", "", 3], ["text", "", 1], ["media", "", 1], ["all", "ali", 1], ["all", "2024-01", 1], ["media", "merhaba", 0]];
  for (const [filter, query, count] of cases) assert.equal(filter_messages(messages, filter, query).length, count, `${filter} ${query}`);
});

// The table of Turkish searches that the backend's files search passes too.
const turkish_cases = JSON.parse(readFileSync(new URL("./search_fold_cases.json", import.meta.url), "utf8")).cases;

test("the searches fold case by Unicode and by Turkish rules, as the table says", () => {
  for (const { query, text, finds } of turkish_cases) {
    const q = search_fold(query);
    assert.equal(search_fold(text).includes(q), finds, `${query} in ${text}`);
    // Each of the chat and SMS searches, over the field it reads.
    assert.equal(filter_messages([{ text, mediaType: 0 }], "all", query).length, finds ? 1 : 0, `message: ${query} in ${text}`);
    assert.equal(filter_chats([{ jid: "1", name: text }], query).length, finds ? 1 : 0, `chat: ${query} in ${text}`);
    assert.equal(filter_conversations([{ chatIdentifier: "+90", displayName: text }], query).length, finds ? 1 : 0, `SMS: ${query} in ${text}`);
  }
});

test("a capitalised Turkish query finds in a chat what its lower-case form finds", () => {
  const messages = [
    { text: "Ödendi", mediaType: 0 },
    { text: "fatura ödendi mi?", mediaType: 0 },
    { text: "ÖDENDİ, makbuz ekte", mediaType: 0 },
    { text: "Ödeme bekleniyor", mediaType: 0 },
    { text: "IŞIK faturası", mediaType: 0, senderName: "İlkay" },
  ];
  const found = (query) => filter_messages(messages, "all", query).map((m) => m.text);
  const cases = [
    ["ÖDENDİ", "Ödendi"],
    ["ödendi", "ÖDENDİ"],
    ["ışık", "IŞIK"],
    ["ilkay", "İLKAY"],
  ];
  for (const [one, other] of cases) {
    assert.ok(found(one).length > 0, one);
    assert.deepEqual(found(one), found(other), `${one} / ${other}`);
  }
  assert.deepEqual(found("ÖDENDİ"), ["Ödendi", "fatura ödendi mi?", "ÖDENDİ, makbuz ekte"]);
});

test("row offsets, the row at a position and the rows in view", () => {
  const heights = [10, 200, 30, 40];
  const offsets = row_offsets(heights.length, (i) => heights[i]);
  assert.deepEqual([...offsets], [0, 10, 210, 240, 280]);
  const cases = [
    // name, y, expected row
    ["above the start", -5, 0],
    ["the first pixel", 0, 0],
    ["a boundary belongs to the row below", 10, 1],
    ["inside a tall row", 150, 1],
    ["past the end", 1000, 3],
  ];
  for (const [name, y, row] of cases) assert.equal(row_at(offsets, y), row, name);
  assert.deepEqual(rows_in_view(offsets, 0, 5, 0), { start: 0, end: 1 });
  assert.deepEqual(rows_in_view(offsets, 220, 15, 0), { start: 2, end: 3 });
  assert.deepEqual(rows_in_view(offsets, 220, 25, 0), { start: 2, end: 4 });
  assert.deepEqual(rows_in_view(offsets, 0, 100, 1000), { start: 0, end: 4 });
  assert.deepEqual(rows_in_view(row_offsets(0, () => 1), 0, 100, 0), { start: 0, end: 0 });
});

test("the rows in view follow any offset of a long list of mixed heights", () => {
  const count = 100000;
  const height = (i) => (i % 7 === 0 ? 400 : 60);
  const offsets = row_offsets(count, height);
  for (const fraction of [0, 0.25, 0.5, 0.75, 1]) {
    const top = fraction * (offsets[count] - 600);
    const { start, end } = rows_in_view(offsets, top, 600, 0);
    assert.ok(offsets[start] <= top && offsets[end] >= Math.min(offsets[count], top + 600), `at ${fraction}`);
    assert.ok(end - start < 20, `at ${fraction}: ${end - start} rows`);
  }
});

test("a message row's estimated height grows with its lines and media", () => {
  const short = estimated_message_height("Selam", false);
  assert.equal(estimated_message_height("", false), short);
  assert.ok(estimated_message_height("x".repeat(520), false) > short + 8 * 20);
  assert.ok(estimated_message_height("a\nb\nc", false) > short);
  assert.ok(estimated_message_height("", true) > short);
});

test("short_date shows month, day and time of a dated text and nothing otherwise", () => {
  const cases = [
    ["2024-01-15 10:30:00 UTC", "01-15 10:30"],
    ["Unknown", ""],
    ["", ""],
    [undefined, ""],
  ];
  for (const [text, shown] of cases) assert.equal(short_date(text), shown, String(text));
});

test("unique_chats keeps the first chat of a repeated jid", () => {
  const chats = [
    { jid: "a", name: "A" },
    { jid: "b", name: "B" },
    { jid: "a", name: "A again" },
  ];
  assert.deepEqual(unique_chats(chats).map((c) => c.name), ["A", "B"]);
});
