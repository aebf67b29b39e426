// Numbers and byte sizes in both languages' locales.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dictionaries } from "../src/i18n/dictionaries.js";
import { format_byte_size, format_number, format_percent, format_sent_size } from "../src/lib/format.js";

test("byte sizes", () => {
  const cases = [
    // bytes, English, Turkish
    // Below a kilobyte the bytes themselves, never "0 KB".
    [0, "0 bytes", "0 bayt"],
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
