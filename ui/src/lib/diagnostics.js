// The device status view's reading of devices, crash reports and captures.
import { backend_text_shown } from "./backend_texts.js";
import { format_byte_size } from "./format.js";

// The capture's byte limit, always sent.
export const capture_max_bytes = 33554432;
export const packet_limits = Object.freeze([50, 100, 250, 500, 1000]);
export const capture_durations = Object.freeze([5, 10, 20, 30]);
export const syslog_poll_ms = 1000;
export const control_success_ms = 6000;
export const copied_mark_ms = 2000;

export function device_title(device) {
  return device?.name || device?.productType || "iPhone";
}

export function filter_crash_reports(reports, filter) {
  const list = Array.isArray(reports) ? reports : [];
  if (filter === "jetsam") return list.filter((report) => report?.isJetsam);
  if (filter === "panic") return list.filter((report) => report?.isPanic);
  return list;
}

// "panic", "jetsam" or "other", for the event type's colour.
export function crash_kind(report) {
  if (report?.isPanic) return "panic";
  if (report?.isJetsam) return "jetsam";
  return "other";
}

// `texts` is `diagnostics.crashes` of the language; the backend's label of a
// type the page does not name reads in the language too.
export function crash_event_type(report, texts, language) {
  return texts.bugTypes[report?.bugType] ?? backend_text_shown(report?.bugTypeLabel ?? "", language);
}

// The report's time, else the date part of its name (the 19 characters
// before a 4-character extension such as ".ips").
export function crash_time(report) {
  if (report?.timestamp) return report.timestamp;
  const name = String(report?.filename ?? "");
  return name.slice(Math.max(0, name.length - 23), Math.max(0, name.length - 4));
}

function present(value) {
  return value !== null && value !== undefined && value !== "";
}

function battery_health_text(device, t) {
  const health = device?.batteryHealthPercentage;
  if (!present(health)) return t.diagnostics.unknownValue;
  const cycles = Number(device?.batteryCycleCount) > 0 ? String(device.batteryCycleCount) : "100+";
  return t.diagnostics.labels.batteryHealthValue(health, cycles);
}

function cpu_text(device, t) {
  if (present(device?.chipId)) return `ChipID ${device.chipId} (${device.cpuArchitecture || "arm64"})`;
  return device?.cpuArchitecture || t.diagnostics.unknownValue;
}

function bytes_text(value, language, t) {
  return typeof value === "number" && Number.isFinite(value) ? format_byte_size(value, language, t.common.units) : null;
}

// The facts of a device card in their order, as [key, label, value].
export function device_facts(device, t, language) {
  const labels = t.diagnostics.labels;
  const unknown = t.diagnostics.unknownValue;
  const or_unknown = (value) => (present(value) ? String(value) : unknown);
  const version = present(device?.productVersion) ? `${device.productVersion} (${device?.buildVersion ?? ""})` : null;
  const charging = typeof device?.isCharging === "boolean" ? (device.isCharging ? labels.charging : labels.notCharging) : null;
  return [
    ["productModel", labels.productModel, or_unknown(device?.productType)],
    ["modelNumber", labels.modelNumber, or_unknown(device?.modelNumber)],
    ["regionCode", labels.regionCode, or_unknown(device?.regionInfo)],
    ["iosVersion", labels.iosVersion, or_unknown(version)],
    ["phoneNumber", labels.phoneNumber, or_unknown(device?.phoneNumber)],
    ["primaryCarrier", labels.primaryCarrier, or_unknown(device?.carrierName)],
    ["secondaryCarrier", labels.secondaryCarrier, or_unknown(device?.carrierName2)],
    ["imei1", labels.imei1, or_unknown(device?.imei)],
    ["imei2", labels.imei2, or_unknown(device?.imei2)],
    ["batteryLevel", labels.batteryLevel, present(device?.batteryLevel) ? `${device.batteryLevel}%` : unknown],
    ["batteryHealth", labels.batteryHealth, battery_health_text(device, t)],
    ["chargingStatus", labels.chargingStatus, or_unknown(charging)],
    ["cpuChip", labels.cpuChip, cpu_text(device, t)],
    ["totalStorage", labels.totalStorage, or_unknown(bytes_text(device?.totalDiskBytes, language, t))],
    ["usedSpace", labels.usedSpace, or_unknown(bytes_text(device?.usedDiskBytes, language, t))],
    ["availableSpace", labels.availableSpace, or_unknown(bytes_text(device?.freeDiskBytes, language, t))],
    ["wifiMac", labels.wifiMac, or_unknown(device?.wifiAddress)],
    ["bluetoothMac", labels.bluetoothMac, or_unknown(device?.bluetoothAddress)],
  ];
}

// True when a backup of this very device runs, which blocks restart and shut down.
export function control_blocked(status, device) {
  return Boolean(status?.isRunning) && present(status?.udid) && status.udid === device?.serialNumber;
}

// A process's share of the captured packets, a whole per cent.
export function packet_share(count, total) {
  if (!(Number(total) > 0)) return 0;
  return Math.round((Number(count) / Number(total)) * 100);
}

export function process_filter_argument(text) {
  const trimmed = String(text ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

export function pcap_suggested_name(now_ms) {
  return `iphone_traffic_${now_ms}.pcap`;
}
