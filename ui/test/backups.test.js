// Backups and devices as the shell keeps them: which backups belong to the
// connected device, one list from the found and the remembered folders, and
// which backup stays selected.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  candidate_folders,
  first_incomplete,
  match_backup_to_device,
  merge_backup_lists,
  selection_after_scan,
  selection_for_device,
  split_backups_by_device,
} from "../src/lib/backups.js";
import { active_device, apply_attached, apply_detached, unique_devices } from "../src/lib/devices.js";

const device = { serialNumber: "00008110-001A2D8E3C12801E", name: "Ayşe's iPhone" };

test("a backup matches the device by identifier, folder name, serial or name", () => {
  const cases = [
    ["target identifier equal", { id: "x", targetIdentifier: "00008110-001a2d8e3c12801e" }, device, true],
    ["target identifier a prefix of the serial", { id: "x", targetIdentifier: "00008110-001A" }, device, true],
    ["target identifier longer than the serial", { id: "x", targetIdentifier: "00008110-001A2D8E3C12801E-2" }, device, false],
    ["folder name equal", { id: "00008110-001A2D8E3C12801E" }, device, true],
    ["folder name begins with the serial", { id: "00008110-001A2D8E3C12801E-20250314" }, device, true],
    ["serial begins with the folder name", { id: "00008110" }, device, true],
    ["backup serial equal", { id: "x", serialNumber: " 00008110-001A2D8E3C12801E " }, device, true],
    ["only the name equal", { id: "x", deviceName: " ayşe's iphone" }, device, true],
    ["another device", { id: "00008030-000000000000002E", targetIdentifier: "00008030", deviceName: "Other" }, device, false],
    ["no device", { id: "00008110-001A2D8E3C12801E" }, null, false],
    // A device without a serial matches no backup by identifier: the empty
    // text is a prefix of every folder name.
    ["device without serial", { id: "00008110-001A2D8E3C12801E", targetIdentifier: "" }, { serialNumber: "" }, false],
    ["empty target identifier", { id: "x", targetIdentifier: "  " }, device, false],
    ["both names missing", { id: "x" }, { serialNumber: "" }, false],
    ["both names empty", { id: "x", deviceName: "" }, { serialNumber: "", name: "" }, false],
  ];
  for (const [name, backup, dev, expected] of cases) {
    assert.equal(match_backup_to_device(backup, dev), expected, name);
  }
});

test("splitting keeps the list order and puts everything in others without a device", () => {
  const backups = [
    { id: "other-1", path: "/a" },
    { id: "00008110-001A2D8E3C12801E", path: "/b" },
    { id: "other-2", path: "/c" },
    { id: "x", path: "/d", deviceName: "Ayşe's iPhone" },
  ];
  const split = split_backups_by_device(backups, device);
  assert.deepEqual(split.matching.map((b) => b.path), ["/b", "/d"]);
  assert.deepEqual(split.others.map((b) => b.path), ["/a", "/c"]);
  assert.deepEqual(split_backups_by_device(backups, null).others.map((b) => b.path), ["/a", "/b", "/c", "/d"]);
});

test("remembered folders come first, each once, without those already found", () => {
  const found = [{ path: "/found" }];
  assert.deepEqual(
    candidate_folders(["/custom", "/found", "/custom", 7], ["/registered", "/custom"], found),
    ["/custom", "/registered"],
  );
  assert.deepEqual(candidate_folders(undefined, undefined, undefined), []);
});

test("one entry per path, at its first place, with its last data", () => {
  const merged = merge_backup_lists(
    [{ path: "/a", v: 1 }, { path: "/b", v: 1 }],
    [{ path: "/c", v: 2 }, { path: "/a", v: 2 }],
  );
  assert.deepEqual(merged, [
    { path: "/a", v: 2 },
    { path: "/b", v: 1 },
    { path: "/c", v: 2 },
  ]);
});

test("the selection after a scan", () => {
  const mine_old = { id: "00008110-001A2D8E3C12801E", path: "/mine-old" };
  const mine_new = { id: "00008110-001A2D8E3C12801E-b", path: "/mine-new" };
  const other = { id: "other", path: "/other", hasWhatsapp: true };
  const plain = { id: "plain", path: "/plain" };
  const cases = [
    ["empty list", [], mine_old, device, null],
    ["keeps a matching selection", [mine_old, mine_new], mine_new, device, mine_new],
    ["first matching one over another device's", [other, mine_old, mine_new], other, device, mine_old],
    ["keeps the previous one without a device", [plain, other], { path: "/plain", stale: true }, null, plain],
    ["WhatsApp first when the previous one is gone", [plain, other], { path: "/gone" }, null, other],
    ["else the first", [plain], null, null, plain],
    ["no matching one: keeps another device's", [plain, other], plain, device, plain],
    // What the user chose holds over the rule while it is listed.
    ["the chosen backup of another device", [other, mine_old, mine_new], other, device, other, "/other"],
    ["the chosen backup, refreshed", [plain, other], { path: "/plain", stale: true }, null, plain, "/plain"],
    ["the chosen one after a restart (nothing selected yet)", [mine_old, other], null, device, other, "/other"],
    ["a chosen backup gone: the rule again", [other, mine_old], other, device, mine_old, "/gone"],
  ];
  for (const [name, list, previous, dev, expected, chosen = null] of cases) {
    assert.equal(selection_after_scan(list, previous, dev, chosen), expected, name);
  }
});

test("a change of device never leaves another device's backup selected while it has none", () => {
  const mine = { id: "00008110-001A2D8E3C12801E", path: "/mine" };
  const other = { id: "other", path: "/other" };
  assert.equal(selection_for_device([other, mine], other, device), mine);
  assert.equal(selection_for_device([other, mine], mine, device), mine);
  assert.equal(selection_for_device([other], other, device), null, "all backups belong to others");
  assert.equal(selection_for_device([other], other, null), other, "no device: nothing changes");
  assert.equal(selection_for_device([], other, device), other, "no list yet: nothing changes");
  assert.equal(selection_for_device([other, mine], other, device, "/other"), other, "the user chose it");
  assert.equal(selection_for_device([other], other, device, "/other"), other, "chosen, though the device has none");
  assert.equal(selection_for_device([mine], other, device, "/other"), mine, "chosen but no longer listed");
});

test("the first incomplete backup", () => {
  const incomplete = { path: "/i", isIncomplete: true };
  assert.equal(first_incomplete([{ path: "/a" }, incomplete, { path: "/j", isIncomplete: true }]), incomplete);
  assert.equal(first_incomplete([{ path: "/a" }]), null);
});

test("a device reachable by USB and over the network is one USB entry", () => {
  const network = { deviceId: 1, serialNumber: "S1", connectionType: "Network" };
  const usb = { deviceId: 2, serialNumber: "S1", connectionType: "USB" };
  const second = { deviceId: 3, serialNumber: "S2", connectionType: "Network" };
  assert.deepEqual(unique_devices([network, second, usb]), [usb, second]);
  assert.deepEqual(unique_devices([usb, network]), [usb]);
  assert.equal(active_device([second, usb], "S2"), second);
  assert.equal(active_device([second, usb], "gone"), usb, "the first USB one");
  assert.equal(active_device([second], null), second);
  assert.equal(active_device([], "S1"), null);
});

test("attach and detach events keep the list and the selection", () => {
  const a = { deviceId: 1, serialNumber: "A", connectionType: "USB" };
  const b = { deviceId: 2, serialNumber: "B", connectionType: "USB" };
  const a_again = { deviceId: 1, serialNumber: "A", connectionType: "USB", name: "renamed" };
  const a_network = { deviceId: 3, serialNumber: "A", connectionType: "Network" };
  assert.deepEqual(apply_attached([a, b], a_again), { devices: [b, a_again], selected: "A", chosen: false });
  assert.deepEqual(apply_detached([a, b], "A", 1), { devices: [b], selected: "B", chosen: false }, "the other becomes active");
  assert.deepEqual(apply_detached([a, b], "B", 1), { devices: [b], selected: "B", chosen: false });
  assert.deepEqual(apply_detached([a], "A", 1), { devices: [], selected: null, chosen: false });
  assert.deepEqual(apply_detached([a], "A", 9), { devices: [a], selected: "A", chosen: false }, "an unknown number");
  // A device the user chose holds over attach events while it is connected.
  assert.deepEqual(apply_attached([a], b, "A", true), { devices: [a, b], selected: "A", chosen: true });
  assert.deepEqual(apply_attached([a], b, "A", false), { devices: [a, b], selected: "B", chosen: false }, "not chosen: the new one");
  assert.deepEqual(apply_attached([b], a, "gone", true), { devices: [b, a], selected: "A", chosen: false }, "the chosen one went");
  assert.deepEqual(apply_detached([a, b], "B", 1, true), { devices: [b], selected: "B", chosen: true });
  assert.deepEqual(apply_detached([a, b], "A", 1, true), { devices: [b], selected: "B", chosen: false }, "the choice ends with its device");
  assert.deepEqual(
    apply_detached([a, a_network, b], "A", 3, true),
    { devices: [a, b], selected: "A", chosen: true },
    "still connected over USB",
  );
});
