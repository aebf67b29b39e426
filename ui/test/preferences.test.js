// The stored preferences: their keys, their defaults, and what happens
// when storage holds junk or cannot be reached.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  append_custom_backup,
  preference_keys,
  read_auto_update_check,
  read_chosen_backup,
  read_content_source,
  read_custom_backups,
  read_language,
  read_theme,
  write_auto_update_check,
  write_chosen_backup,
  write_content_source,
  write_language,
  write_theme,
} from "../src/lib/preferences.js";

// A local storage of the web view's shape, optionally failing.
function memory_storage(initial = {}, { fail_reads = false, fail_writes = false } = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem(key) {
      if (fail_reads) throw new Error("SecurityError");
      return items.has(key) ? items.get(key) : null;
    },
    setItem(key, value) {
      if (fail_writes) throw new Error("QuotaExceededError");
      items.set(key, String(value));
    },
  };
}

function silenced(fn) {
  const original = console.error;
  const logged = [];
  console.error = (...args) => logged.push(args);
  try {
    fn();
  } finally {
    console.error = original;
  }
  return logged;
}

test("the storage keys", () => {
  assert.deepEqual(Object.values(preference_keys).sort(), [
    "kqz_auto_update_check",
    "quarnel_chosen_backup",
    "quarnel_lang",
    "velmora_content_source",
    "velmora_custom_backups",
    "velmora_theme",
  ]);
});

test("language: stored, browser default, unreadable storage", () => {
  const cases = [
    { name: "stored en", stored: { quarnel_lang: "en" }, browser: "tr-TR", expected: "en" },
    { name: "stored tr", stored: { quarnel_lang: "tr" }, browser: "en-US", expected: "tr" },
    { name: "absent, Turkish browser", stored: {}, browser: "tr-TR", expected: "tr" },
    { name: "absent, bare tr", stored: {}, browser: "tr", expected: "tr" },
    { name: "absent, English browser", stored: {}, browser: "en-GB", expected: "en" },
    { name: "absent, other browser", stored: {}, browser: "de-DE", expected: "en" },
    { name: "other value", stored: { quarnel_lang: "de" }, browser: "tr-TR", expected: "tr" },
    { name: "other value, not Turkish", stored: { quarnel_lang: "TR" }, browser: "fr", expected: "en" },
    { name: "no browser language", stored: {}, browser: undefined, expected: "en" },
  ];
  for (const { name, stored, browser, expected } of cases) {
    assert.equal(read_language(memory_storage(stored), browser), expected, name);
  }
  assert.equal(read_language(memory_storage({ quarnel_lang: "en" }, { fail_reads: true }), "en-US"), "tr");
  assert.equal(read_language(null, "en-US"), "tr");
});

test("language writes, and a failing write is logged", () => {
  const storage = memory_storage();
  write_language(storage, "en");
  assert.equal(storage.items.get("quarnel_lang"), "en");
  const logged = silenced(() => write_language(memory_storage({}, { fail_writes: true }), "tr"));
  assert.equal(logged.length, 1);
  assert.equal(logged[0][0], "Failed to save language preference:");
});

test("theme: stored, system default", () => {
  const cases = [
    [{ velmora_theme: "light" }, false, "light"],
    [{ velmora_theme: "dark" }, true, "dark"],
    [{}, true, "light"],
    [{}, false, "dark"],
    [{ velmora_theme: "sepia" }, true, "light"],
    [{ velmora_theme: "sepia" }, false, "dark"],
  ];
  for (const [stored, prefers_light, expected] of cases) {
    assert.equal(read_theme(memory_storage(stored), prefers_light), expected, JSON.stringify([stored, prefers_light]));
  }
  assert.equal(read_theme(memory_storage({ velmora_theme: "dark" }, { fail_reads: true }), true), "light");
  const storage = memory_storage();
  write_theme(storage, "light");
  assert.equal(storage.items.get("velmora_theme"), "light");
  write_theme(memory_storage({}, { fail_writes: true }), "dark");
});

test("content source", () => {
  for (const value of ["auto", "live", "backup"]) {
    assert.equal(read_content_source(memory_storage({ velmora_content_source: value })), value);
  }
  assert.equal(read_content_source(memory_storage({ velmora_content_source: "cloud" })), "auto");
  assert.equal(read_content_source(memory_storage()), "auto");
  assert.equal(read_content_source(memory_storage({}, { fail_reads: true })), "auto");
  const storage = memory_storage();
  write_content_source(storage, "live");
  assert.equal(storage.items.get("velmora_content_source"), "live");
});

test("the chosen backup: remembered, forgotten, unreadable storage", () => {
  const storage = memory_storage();
  storage.removeItem = (key) => storage.items.delete(key);
  assert.equal(read_chosen_backup(storage), null);
  write_chosen_backup(storage, "/backups/a b");
  assert.equal(storage.items.get("quarnel_chosen_backup"), "/backups/a b");
  assert.equal(read_chosen_backup(storage), "/backups/a b");
  write_chosen_backup(storage, null);
  assert.equal(storage.items.has("quarnel_chosen_backup"), false);
  assert.equal(read_chosen_backup(memory_storage({ quarnel_chosen_backup: "" })), null);
  assert.equal(read_chosen_backup(memory_storage({ quarnel_chosen_backup: "/x" }, { fail_reads: true })), null);
  assert.doesNotThrow(() => write_chosen_backup(memory_storage({}, { fail_writes: true }), "/x"));
  assert.doesNotThrow(() => write_chosen_backup(null, "/x"));
});

test("custom backup folders", () => {
  const cases = [
    ["absent", undefined, []],
    ["paths", '["/a","/b"]', ["/a", "/b"]],
    ["not an array", '{"path":"/a"}', []],
    ["not JSON", "/a", []],
    ["entries that are not texts", '["/a", 3, null, ["/b"], "/c"]', ["/a", "/c"]],
  ];
  for (const [name, stored, expected] of cases) {
    const initial = stored === undefined ? {} : { velmora_custom_backups: stored };
    assert.deepEqual(read_custom_backups(memory_storage(initial)), expected, name);
  }

  const storage = memory_storage();
  append_custom_backup(storage, "/Volumes/Disk/Backup");
  append_custom_backup(storage, "/home/u/backups");
  append_custom_backup(storage, "/Volumes/Disk/Backup");
  assert.equal(storage.items.get("velmora_custom_backups"), '["/Volumes/Disk/Backup","/home/u/backups"]');

  const logged = silenced(() => append_custom_backup(memory_storage({}, { fail_writes: true }), "/x"));
  assert.equal(logged[0][0], "Failed to persist custom backup path:");
});

test("automatic update check", () => {
  const cases = [
    [undefined, true],
    ["on", true],
    ["off", false],
    ["OFF", true],
    ["false", true],
  ];
  for (const [stored, expected] of cases) {
    const initial = stored === undefined ? {} : { kqz_auto_update_check: stored };
    assert.equal(read_auto_update_check(memory_storage(initial)), expected, String(stored));
  }
  assert.equal(read_auto_update_check(memory_storage({ kqz_auto_update_check: "off" }, { fail_reads: true })), true);
  const storage = memory_storage();
  write_auto_update_check(storage, false);
  assert.equal(storage.items.get("kqz_auto_update_check"), "off");
  write_auto_update_check(storage, true);
  assert.equal(storage.items.get("kqz_auto_update_check"), "on");
});

test("writes touch only their own key", () => {
  const storage = memory_storage();
  write_language(storage, "en");
  write_theme(storage, "dark");
  write_content_source(storage, "backup");
  append_custom_backup(storage, "/b");
  write_auto_update_check(storage, false);
  write_chosen_backup(storage, "/b");
  assert.deepEqual([...storage.items.keys()].sort(), Object.values(preference_keys).sort());
});
