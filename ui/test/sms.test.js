// The SMS view's conversation filter and its two files.
import assert from "node:assert/strict";
import { test } from "node:test";
import { filter_conversations, sms_file_name, sms_json, sms_text } from "../src/lib/sms.js";

const conversation = { chatIdentifier: "+905551112233", displayName: "", isGroup: false, lastMessageText: "Kargonuz yola çıktı" };
const messages = [
  { id: 1, text: "Merhaba", formattedDate: "2024-01-01 10:00:00 UTC", isFromMe: false, isImessage: false, senderId: "+905551112233" },
  { id: 2, text: "", formattedDate: "2024-01-01 10:01:00 UTC", isFromMe: true, isImessage: true, senderId: "" },
  { id: 3, text: "Grup", formattedDate: "2024-01-01 10:02:00 UTC", isFromMe: false, isImessage: false, senderId: "" },
];

test("filter_conversations", () => {
  const list = [conversation, { chatIdentifier: "a@b.co", displayName: "Arkadaşlar", lastMessageText: "" }];
  const cases = [["", 2], ["   ", 2], ["5551", 1], ["ARKADAŞ", 1], ["zzz", 0], ["kargo", 1], ["b.co", 1]];
  for (const [query, count] of cases) assert.equal(filter_conversations(list, query).length, count, query);
});

test("sms_file_name", () => {
  const cases = [
    ["+90 555", "json", "_90_555.json"],
    ["Ali-Veli_1", "txt", "Ali-Veli_1.txt"],
    ["", "txt", "sms_export.txt"],
    ["Şule", "json", "_ule.json"],
  ];
  for (const [name, extension, expected] of cases) assert.equal(sms_file_name(name, extension), expected, name);
});

test("the JSON file holds the conversation and the messages as received", () => {
  assert.deepEqual(JSON.parse(sms_json(conversation, messages)), {
    chatIdentifier: "+905551112233",
    displayName: "",
    isGroup: false,
    messageCount: 3,
    messages,
  });
  assert.ok(sms_json(conversation, messages).includes('\n  "chatIdentifier"'));
});

test("the text file: one line per message, the sender and service named", () => {
  assert.equal(
    sms_text(conversation, messages, "Me"),
    [
      "[2024-01-01 10:00:00 UTC] +905551112233 (SMS): Merhaba",
      "[2024-01-01 10:01:00 UTC] Me (iMessage): —",
      "[2024-01-01 10:02:00 UTC] +905551112233 (SMS): Grup",
    ].join("\n"),
  );
});
