// The pair, gate, filters and recovery rules of the time machine.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  changed_size_text,
  append_page,
  filter_items,
  order_backups,
  pair_gate,
  pick_after,
  pick_before,
  recoverable_file_id,
  settle_pair,
} from "../src/lib/timeline.js";

const mine = (path, date, extra = {}) => ({ path, id: path, serialNumber: "F4GXK0Q1N72J", lastBackupDate: date, ...extra });
const may = mine("/may", "2024-05-01T10:00:00+00:00");
const june = mine("/june", "2024-06-01T10:00:00+00:00");
const april = mine("/april", "2024-04-01T10:00:00+00:00");
const other = { path: "/other", id: "other", serialNumber: "OTHER", lastBackupDate: "2024-05-15T10:00:00+00:00" };
const undated = mine("/undated", null);

test("backups by date, newest first, undated last", () => {
  assert.deepEqual(order_backups([undated, may, june, other]).map((b) => b.path), ["/june", "/other", "/may", "/undated"]);
});

test("the first pair: the chosen backup after, the newest older backup of its device before", () => {
  const backups = [undated, april, may, june, other];
  const cases = [
    // [selected, after, before]
    ["/june", "/june", "/may"], // the other device's newer backup is passed over
    ["/may", "/may", "/april"],
    [null, "/june", "/may"],
    ["/gone", "/june", "/may"],
    // Nothing older of the device: its first other backup by date.
    ["/april", "/april", "/june"],
    ["/undated", "/undated", "/june"],
  ];
  for (const [selected, after, before] of cases) {
    assert.equal(pick_after(backups, selected), after, `after for ${selected}`);
    assert.equal(pick_before(backups, after), before, `before for ${selected}`);
  }
  assert.equal(pick_before([may], "/may"), "");
  // A lone backup of another phone, newest or selected, does not pair two
  // phones: the pair is the newest backup of a phone with two and its older one.
  const newest_other = { ...other, lastBackupDate: "2024-07-01T10:00:00+00:00" };
  const lone_cases = [
    // [backups, selected, after, before]
    [[may, june, newest_other], null, "/june", "/may"],
    [[may, june, newest_other], "/other", "/june", "/may"],
    [[newest_other, may], null, "/other", "/may"],
    // The device known by its identifier where the serial number is missing.
    [[{ ...may, serialNumber: "", targetIdentifier: "00008101-A" }, { ...june, serialNumber: "", targetIdentifier: "00008101-A" }, newest_other], "/june", "/june", "/may"],
  ];
  for (const [list, selected, after, before] of lone_cases) {
    assert.equal(pick_after(list, selected), after, `after for ${selected} among ${list.map((b) => b.path)}`);
    assert.equal(pick_before(list, after), before, `before for ${selected} among ${list.map((b) => b.path)}`);
  }
});

test("a pair is settled again when its backups leave the list or coincide", () => {
  const backups = [april, may, june];
  assert.deepEqual(settle_pair(backups, { before: "/april", after: "/june" }, "/june"), { before: "/april", after: "/june" });
  assert.deepEqual(settle_pair(backups, { before: "/gone", after: "/june" }, "/june"), { before: "/may", after: "/june" });
  assert.deepEqual(settle_pair(backups, { before: "/june", after: "/june" }, "/june"), { before: "/may", after: "/june" });
  assert.deepEqual(settle_pair(backups, { before: "/april", after: "/gone" }, "/may"), { before: "/april", after: "/may" });
});

test("the comparison gate and its notice", () => {
  const encrypted = mine("/enc", "2024-03-01T10:00:00+00:00", { isEncrypted: true });
  const no_serial = { ...may, serialNumber: "" };
  const cases = [
    [may, june, true, null, true],
    [may, june, false, null, false],
    [null, june, true, "missing", false],
    [may, may, true, "same", false],
    [encrypted, june, true, "encrypted", false],
    [other, june, true, "device", false],
    [no_serial, { ...june, serialNumber: "" }, true, "device", false],
  ];
  for (const [before, after, desktop, notice, canCompare] of cases) {
    assert.deepEqual(pair_gate(before, after, desktop), { notice, canCompare }, `${before?.path} ${after?.path} ${desktop}`);
  }
});

test("items by kind, category and query", () => {
  const items = [
    { kind: "missing", category: "photos", domain: "CameraRollDomain", relativePath: "Media/DCIM/100APPLE/IMG_0001.HEIC" },
    { kind: "added", category: "whatsapp", domain: "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", relativePath: "ChatStorage.sqlite" },
    { kind: "changed", category: "system", domain: "HomeDomain", relativePath: "Library/İşler.plist" },
  ];
  const cases = [
    [{}, 3],
    [{ kind: "missing" }, 1],
    [{ kind: "changed", category: "photos" }, 0],
    [{ category: "whatsapp" }, 1],
    [{ query: "  img_0001  " }, 1],
    [{ query: "chatstorage.sqlite appdomaingroup" }, 1],
    [{ query: "işler", language: "tr" }, 1],
  ];
  for (const [filters, count] of cases) {
    assert.equal(filter_items(items, filters, filters.language ?? "en").length, count, JSON.stringify(filters));
  }
});

test("the file recovered for an item", () => {
  const cases = [
    [{ kind: "missing", recoverable: true, fileId: "aa", previousFileId: null }, "aa"],
    [{ kind: "changed", recoverable: true, fileId: "new", previousFileId: "old" }, "old"],
    [{ kind: "changed", recoverable: false, fileId: "new", previousFileId: "old" }, null],
    [{ kind: "added", recoverable: true, fileId: "cc", previousFileId: null }, null],
    [{ kind: "missing", recoverable: true, fileId: "" }, null],
  ];
  for (const [item, id] of cases) assert.equal(recoverable_file_id(item), id, JSON.stringify(item));
});

test("12,000 items arrive in pages of 5,000; an answer for another offset is ignored", () => {
  const items = (from, count) => Array.from({ length: count }, (_, i) => ({ fileId: String(from + i) }));
  let comparison = { items: items(0, 5000), itemsTruncated: true, pageOffset: 0 };
  comparison = append_page(comparison, { items: items(5000, 5000), itemsTruncated: true, pageOffset: 5000 });
  assert.equal(comparison.items.length, 10000);
  assert.equal(append_page(comparison, { items: items(0, 5000), pageOffset: 5000 }), null);
  comparison = append_page(comparison, { items: items(10000, 2000), itemsTruncated: false, pageOffset: 10000 });
  assert.equal(comparison.items.length, 12000);
  assert.equal(comparison.items[11999].fileId, "11999");
  assert.equal(comparison.itemsTruncated, false);
});

test("the size of a changed item names a change of content at equal size", () => {
  const size = (n) => `${n} B`;
  const texts = { sameSizeContentChanged: (s) => `same size (${s}), content changed`, contentUnknown: "not compared" };
  const cases = [
    ["grown", { previousSize: 10, currentSize: 20, contentStatus: "notCompared" }, "10 B → 20 B"],
    ["equal size, other bytes", { previousSize: 32, currentSize: 32, contentStatus: "different" }, "same size (32 B), content changed"],
    ["equal size, unreadable copy", { previousSize: 32, currentSize: 32, contentStatus: "unknown" }, "32 B → 32 B · not compared"],
    ["one size unknown", { previousSize: null, currentSize: 5 }, "— → 5 B"],
  ];
  for (const [name, item, shown] of cases) assert.equal(changed_size_text(item, size, texts), shown, name);
});
