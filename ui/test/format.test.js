// Numbers and byte sizes in both languages' locales.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dictionaries } from "../src/i18n/dictionaries.js";
import { fill_count } from "../src/i18n/counts.js";
import { format_byte_size, format_number, format_percent, format_sent_size } from "../src/lib/format.js";

test("byte sizes", () => {
  const cases = [
    // bytes, English, Turkish
    // Below a kilobyte the bytes themselves, never "0 KB".
    [0, "0 bytes", "0 bayt"],
    [1, "1 byte", "1 bayt"],
    [2, "2 bytes", "2 bayt"],
    [40, "40 bytes", "40 bayt"],
    [1023, "1,023 bytes", "1.023 bayt"],
    [1024, "1 KB", "1 KB"],
    [1536, "1.5 KB", "1,5 KB"],
    [1048575, "1,024 KB", "1.024 KB"],
    [1048576, "1 MB", "1 MB"],
    [1572864, "1.5 MB", "1,5 MB"],
    [1073741823, "1,024 MB", "1.024 MB"],
    [1073741824, "1 GB", "1 GB"],
    [1610612736, "1.5 GB", "1,5 GB"],
    [1181116006, "1.1 GB", "1,1 GB"],
    [5 * 1024 ** 4, "5,120 GB", "5.120 GB"],
  ];
  for (const [bytes, en, tr] of cases) {
    assert.equal(format_byte_size(bytes, "en", dictionaries.en.common.units), en, `${bytes} en`);
    assert.equal(format_byte_size(bytes, "tr", dictionaries.tr.common.units), tr, `${bytes} tr`);
  }
  // A count the backend sent is formatted here; its own text stands in only
  // when the count is missing.
  const units = dictionaries.tr.common.units;
  assert.equal(format_sent_size(1610612736, "1.5 GB", "tr", units), "1,5 GB");
  assert.equal(format_sent_size(0, "0 B", "tr", units), "0 bayt");
  assert.equal(format_sent_size(undefined, "1.5 GB", "tr", units), "1.5 GB");
  assert.equal(format_sent_size(null, undefined, "tr", units), "");
});

test("numbers", () => {
  const cases = [
    [0, "0", "0"],
    [1234, "1,234", "1.234"],
    [1234567.891, "1,234,567.891", "1.234.567,891"],
    [-42.5, "-42.5", "-42,5"],
  ];
  for (const [value, en, tr] of cases) {
    assert.equal(format_number(value, "en"), en, `${value} en`);
    assert.equal(format_number(value, "tr"), tr, `${value} tr`);
  }
  // An unknown language formats as the first language, Turkish.
  assert.equal(format_number(1234.5, "xx"), "1.234,5");
});

test("percentages", () => {
  const cases = [
    [87, "87%", "%87"],
    [0, "0%", "%0"],
    [99.6, "100%", "%100"],
  ];
  for (const [value, en, tr] of cases) {
    assert.equal(format_percent(value, "en"), en, `${value} en`);
    assert.equal(format_percent(value, "tr"), tr, `${value} tr`);
  }
});

// Counts inside the dictionaries' sentences: grouped the language's way, and
// in English the noun singular for one. Turkish keeps the noun singular.
test("counts in sentences, both languages", () => {
  const { en, tr } = dictionaries;
  const cases = [
    // the text of one dictionary, its arguments, English, Turkish
    [(t) => t.messageView.filterAll, [1000000], "All Messages (1,000,000)", "Tüm Mesajlar (1.000.000)"],
    [(t) => t.messageView.filterAll, [1], "All Messages (1)", "Tüm Mesajlar (1)"],
    [(t) => t.messageView.transcriptItemDesc, [100000, 1], "100,000 messages (1 with media)", null],
    [(t) => t.messageView.transcriptItemDesc, [1, 0], "1 message (0 with media)", null],
    [(t) => t.messageView.searchResultsCount, [1], "1 match found", null],
    [(t) => t.messageView.searchResultsCount, [2500], "2,500 matches found", null],
    [(t) => t.activity.chatsCountDesc, [1], "1 chat", "1 sohbet"],
    [(t) => t.activity.chatsCountDesc, [6], "6 chats", "6 sohbet"],
    [(t) => t.activity.chatsMessagesDesc, [1, 100000], "1 chat, 100,000 messages", "1 sohbet, 100.000 mesaj"],
    [(t) => t.toast.csvExported, [1, 1], "1 chat (1 message) exported as CSV!", null],
    [(t) => t.sms.attachmentsCount, [1], "1 attachment", "1 ek"],
    [(t) => t.sms.attachmentsCount, [12000], "12,000 attachments", "12.000 ek"],
    [(t) => t.sms.messagesCount, [1], "1 message", "1 mesaj"],
    [(t) => t.sms.messagesCount, [100000], "100,000 messages", "100.000 mesaj"],
    [(t) => t.leads.filterContactsAll, [1000000], "All (1,000,000)", null],
    // A text the caller made is left as it is.
    [(t) => t.sms.messagesCount, ["—"], "— messages", "— mesaj"],
  ];
  for (const [text_of, args, english, turkish] of cases) {
    assert.equal(text_of(en)(...args), english, `en ${args}`);
    if (turkish !== null) assert.equal(text_of(tr)(...args), turkish, `tr ${args}`);
    // Every Turkish text groups its digits with a point.
    if (turkish === null && typeof args[0] === "number" && args[0] >= 1000) assert.match(text_of(tr)(...args), /\d\.\d{3}/, `tr ${args}`);
  }
});

// Templates with a count: the form for one where English has it, the count
// grouped the language's way.
test("count templates, both languages", () => {
  const { en, tr } = dictionaries;
  const cases = [
    // section, key, placeholder, count, English, Turkish
    ["timeline", "filesSelected", "n", 1, "1 file selected", "1 dosya seçildi"],
    ["timeline", "filesSelected", "n", 25000, "25,000 files selected", "25.000 dosya seçildi"],
    ["timeline", "absentAfterNotice", "n", 1, "1 file is absent from the newer backup", "1 dosya yeni yedekte yok"],
    ["timeline", "resultsCount", "n", 0, "0 results", "0 sonuç"],
    ["dashboard", "cyclesCount", "count", 1, "1 cycle", "1 döngü"],
    ["dashboard", "cyclesCount", "count", 1234, "1,234 cycles", "1.234 döngü"],
  ];
  for (const [section, key, name, count, english, turkish] of cases) {
    assert.equal(fill_count(en[section], key, name, count, "en"), english, `en ${key} ${count}`);
    assert.equal(fill_count(tr[section], key, name, count, "tr"), turkish, `tr ${key} ${count}`);
  }
});
