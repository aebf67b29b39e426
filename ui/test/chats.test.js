// Avatars, initials, filters and the window of rendered messages.
import assert from "node:assert/strict";
import { test } from "node:test";
import { avatar_class, chat_initials, filter_chats, filter_messages, initial_window, scrolled_window } from "../src/lib/chats.js";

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

test("the message window", () => {
  assert.deepEqual(initial_window(61), { start: 1, end: 61 });
  assert.deepEqual(initial_window(10), { start: 0, end: 10 });
  const cases = [
    // name, window, count, scroll offset, content height, expected (600 px visible)
    ["61 near the top", { start: 1, end: 61 }, 61, 100, 4636, { start: 0, end: 61 }],
    ["60 never moves", { start: 0, end: 60 }, 60, 0, 4560, null],
    ["200 near the top", { start: 140, end: 200 }, 200, 0, 15200, { start: 110, end: 200 }],
    ["again: the window stays at 90", { start: 110, end: 200 }, 200, 0, 15200, { start: 80, end: 170 }],
    ["near the bottom", { start: 80, end: 170 }, 200, 14400, 15200, { start: 110, end: 200 }],
    ["at the end already", { start: 110, end: 200 }, 200, 14600, 15200, null],
    ["middle", { start: 80, end: 170 }, 200, 7000, 15200, null],
  ];
  for (const [name, current, count, top, height, expected] of cases) {
    assert.deepEqual(scrolled_window(current, count, top, height, 600), expected, name);
  }
});
