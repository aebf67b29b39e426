// Backups as the shell lists them: which belong to the connected device, how
// the found and the remembered folders make one list, and which backup stays
// selected when the list or the device changes.

import { lower_case } from "./search_fold.js";

function folded(value) {
  return typeof value === "string" ? lower_case(value.trim()) : "";
}

// Whether the backup was made of this device. Identifiers are compared only
// when both sides have one: an empty serial would otherwise be a prefix of
// every folder name and match every backup.
export function match_backup_to_device(backup, device) {
  if (!backup || !device) return false;
  const serial = folded(device.serialNumber);
  if (serial !== "") {
    const target = folded(backup.targetIdentifier);
    if (target !== "" && serial.startsWith(target)) return true;
    const id = folded(backup.id);
    if (id !== "" && (id.startsWith(serial) || serial.startsWith(id))) return true;
    if (folded(backup.serialNumber) === serial) return true;
  }
  const backup_name = folded(backup.deviceName);
  return backup_name !== "" && backup_name === folded(device.name);
}

export function split_backups_by_device(backups, device) {
  const matching = [];
  const others = [];
  for (const backup of backups ?? []) {
    (device && match_backup_to_device(backup, device) ? matching : others).push(backup);
  }
  return { matching, others };
}

// The folders to ask about beyond the found backups: the remembered ones,
// then the registered ones, each once, leaving out those already found.
export function candidate_folders(custom_paths, registered_paths, found) {
  const found_paths = new Set((found ?? []).map((backup) => backup.path));
  const seen = new Set();
  const out = [];
  for (const path of [...(custom_paths ?? []), ...(registered_paths ?? [])]) {
    if (typeof path !== "string" || seen.has(path)) continue;
    seen.add(path);
    if (!found_paths.has(path)) out.push(path);
  }
  return out;
}

// One entry per path, at the place of its first appearance, with the data of
// its last.
export function merge_backup_lists(...lists) {
  const order = [];
  const latest = new Map();
  for (const backup of lists.flat()) {
    if (!latest.has(backup.path)) order.push(backup.path);
    latest.set(backup.path, backup);
  }
  return order.map((path) => latest.get(path));
}

// The backup the user chose, as the list now holds it; null when the user
// chose none or it is no longer listed.
export function chosen_in_list(list, chosen_path) {
  if (!chosen_path) return null;
  return (list ?? []).find((backup) => backup.path === chosen_path) ?? null;
}

// The selection after a scan. A backup the user chose stays selected while it
// is listed; the rule below chooses only for a user who has not.
export function selection_after_scan(list, previous, device, chosen_path = null) {
  if (!list || list.length === 0) return null;
  const chosen = chosen_in_list(list, chosen_path);
  if (chosen) return chosen;
  const { matching } = split_backups_by_device(list, device);
  if (device && matching.length > 0) {
    return matching.find((backup) => backup.path === previous?.path) ?? matching[0];
  }
  const refreshed = previous ? list.find((backup) => backup.path === previous.path) : undefined;
  return refreshed ?? list.find((backup) => backup.hasWhatsapp) ?? list[0];
}

// The selection when the device or the list changed: a backup of the device
// when there are any, and never a backup of another device while this one
// has none; but the backup the user chose, while listed, whatever device it is of.
export function selection_for_device(list, selected, device, chosen_path = null) {
  if (!device || !list || list.length === 0) return selected;
  if (chosen_path && selected?.path === chosen_path && chosen_in_list(list, chosen_path)) return selected;
  const { matching } = split_backups_by_device(list, device);
  if (matching.length > 0) {
    return matching.find((backup) => backup.path === selected?.path) ?? matching[0];
  }
  return selected && !match_backup_to_device(selected, device) ? null : selected;
}

// The first backup that still needs finishing, or null.
export function first_incomplete(backups) {
  return (backups ?? []).find((backup) => backup.isIncomplete) ?? null;
}
