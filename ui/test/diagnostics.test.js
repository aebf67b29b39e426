// The device status view's reading of a device record, crash reports and a
// capture result.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dictionary_for } from "../src/i18n/dictionaries.js";
import {
  control_blocked,
  crash_event_type,
  crash_time,
  device_facts,
  filter_crash_reports,
  packet_share,
  pcap_suggested_name,
  process_filter_argument,
} from "../src/lib/diagnostics.js";

const en = dictionary_for("en");
const tr = dictionary_for("tr");

function fact(device, key, t = en, language = "en") {
  return device_facts(device, t, language).find(([name]) => name === key)[2];
}

test("facts: battery health with its cycles, the chip, the version, unknown values", () => {
  const cases = [
    ["health with cycles", { batteryHealthPercentage: 87, batteryCycleCount: 412 }, "batteryHealth", "87% Max Capacity (412 Cycles)"],
    ["health with 0 cycles", { batteryHealthPercentage: 100, batteryCycleCount: 0 }, "batteryHealth", "100% Max Capacity (100+ Cycles)"],
    ["health without cycles", { batteryHealthPercentage: 91 }, "batteryHealth", "91% Max Capacity (100+ Cycles)"],
    ["no health", { batteryCycleCount: 12 }, "batteryHealth", "Unknown"],
    ["chip and architecture", { chipId: 33040, cpuArchitecture: "arm64e" }, "cpuChip", "ChipID 33040 (arm64e)"],
    ["chip without architecture", { chipId: 33040 }, "cpuChip", "ChipID 33040 (arm64)"],
    ["architecture alone", { cpuArchitecture: "arm64e" }, "cpuChip", "arm64e"],
    ["neither", {}, "cpuChip", "Unknown"],
    ["version and build", { productVersion: "17.4.1", buildVersion: "21E236" }, "iosVersion", "17.4.1 (21E236)"],
    ["version without build", { productVersion: "17.4.1" }, "iosVersion", "17.4.1 ()"],
    ["battery level", { batteryLevel: 0 }, "batteryLevel", "0%"],
    ["charging", { isCharging: true }, "chargingStatus", "Charging ⚡"],
    ["not charging", { isCharging: false }, "chargingStatus", "Not Charging"],
    ["empty IMEI", { imei: "" }, "imei1", "Unknown"],
    ["storage", { totalDiskBytes: 128 * 1024 ** 3 }, "totalStorage", "128 GB"],
  ];
  for (const [name, device, key, expected] of cases) assert.equal(fact(device, key), expected, name);
  assert.equal(fact({ batteryHealthPercentage: 87, batteryCycleCount: 3 }, "batteryHealth", tr, "tr"), "%87 Maksimum Kapasite (3 Döngü)");
  assert.equal(fact({}, "wifiMac", tr, "tr"), "Bilinmiyor");
  assert.equal(device_facts({}, en, "en").length, 18);
});

const reports = [
  { filename: "panic-full-2025-03-14-10-15-00.ips", bugType: "210", bugTypeLabel: "x", isPanic: true, timestamp: "" },
  { filename: "JetsamEvent-2025-03-13-090000.ips", bugType: "298", isJetsam: true, timestamp: "2025-03-13 09:00:00.00 +0100" },
  { filename: "Foo.ips", bugType: "777", bugTypeLabel: "Something Else" },
];

test("crash reports: the filters, the event type and the time from the name", () => {
  assert.deepEqual(filter_crash_reports(reports, "all").length, 3);
  assert.deepEqual(filter_crash_reports(reports, "panic").map((r) => r.filename), [reports[0].filename]);
  assert.deepEqual(filter_crash_reports(reports, "jetsam").map((r) => r.filename), [reports[1].filename]);
  assert.deepEqual(filter_crash_reports(null, "all"), []);
  assert.deepEqual(reports.map((r) => crash_event_type(r, en.diagnostics.crashes)), ["Kernel Panic", "Out of Memory (Jetsam)", "Something Else"]);
  assert.equal(crash_event_type(reports[1], tr.diagnostics.crashes), "Bellek Yetersizliği (Jetsam)");
  // The app crash of iOS 14 and earlier, in both languages.
  const older = { filename: "Maps-2020-11-20-091502.ips", bugType: "109", bugTypeLabel: "Uygulama Çökmesi (App Crash)" };
  assert.equal(crash_event_type(older, en.diagnostics.crashes), "App Crash");
  assert.equal(crash_event_type(older, tr.diagnostics.crashes), "Uygulama Çökmesi");
  assert.deepEqual(reports.map(crash_time), ["2025-03-14-10-15-00", "2025-03-13 09:00:00.00 +0100", "Foo"]);
});

test("a running backup blocks the control of its own device only", () => {
  const device = { serialNumber: "A" };
  assert.equal(control_blocked({ isRunning: true, udid: "A" }, device), true);
  assert.equal(control_blocked({ isRunning: true, udid: "B" }, device), false);
  assert.equal(control_blocked({ isRunning: false, udid: "A" }, device), false);
  assert.equal(control_blocked({ isRunning: true, udid: null }, device), false);
});

test("capture arguments and shares", () => {
  assert.equal(process_filter_argument("  Safari "), "Safari");
  assert.equal(process_filter_argument("   "), null);
  assert.equal(pcap_suggested_name(1700000000123), "iphone_traffic_1700000000123.pcap");
  assert.deepEqual([[1, 3], [2, 3], [0, 0], [5, 0]].map(([n, total]) => packet_share(n, total)), [33, 67, 0, 0]);
});
