// The rules of the time machine that need no page: which two backups it
// compares, whether it may, which items a filter keeps, and which file of
// an item can be recovered from the older backup.
import { search_matches } from "./search_fold.js";

export const items_per_page = 60;
export const compare_limit = 5000;

function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// By backup date as text, newest first; undated backups last.
export function order_backups(backups) {
  return [...backups].sort((a, b) => {
    const x = text(a.lastBackupDate);
    const y = text(b.lastBackupDate);
    if (x === y) return 0;
    return x < y ? 1 : -1;
  });
}

// The device a backup is of: its identifier, else its serial number.
function device_of(backup) {
  return text(backup.targetIdentifier) || text(backup.serialNumber) || text(backup.uniqueIdentifier);
}

function has_partner(backups, backup) {
  const device = device_of(backup);
  return device !== "" && backups.some((other) => other.path !== backup.path && device_of(other) === device);
}

// The newer backup: the selected one while it is listed and its device has
// another backup to compare it with; else the newest backup that has one;
// else the selected one, else the newest. A lone backup of another phone
// never pairs the first choice across two phones.
export function pick_after(backups, selected_path) {
  const selected = selected_path ? backups.find((backup) => backup.path === selected_path) : undefined;
  if (selected && has_partner(backups, selected)) return selected.path;
  const ordered = order_backups(backups);
  const paired = ordered.find((backup) => has_partner(backups, backup));
  if (paired) return paired.path;
  return selected?.path ?? ordered[0]?.path ?? "";
}

// The older backup for `after_path`: the newest backup of the same device
// dated before it; without one, the first other backup of that device in date
// order; without one, the first other backup (the comparison gate or the
// backend then says why the pair does not work).
export function pick_before(backups, after_path) {
  const ordered = order_backups(backups);
  const after = ordered.find((backup) => backup.path === after_path);
  const others = ordered.filter((backup) => backup.path !== after_path);
  if (after) {
    const device = device_of(after);
    const date = text(after.lastBackupDate);
    const same = others.filter((backup) => device !== "" && device_of(backup) === device);
    const older = same.find((backup) => date !== "" && text(backup.lastBackupDate) !== "" && text(backup.lastBackupDate) < date);
    if (older) return older.path;
    if (same.length > 0) return same[0].path;
  }
  return others[0]?.path ?? "";
}

// Keeps a pair valid as the backup list changes: a vanished "after" falls
// back like the first choice; a vanished or equal "before" is chosen again.
export function settle_pair(backups, pair, selected_path) {
  const listed = (path) => backups.some((backup) => backup.path === path);
  const after = listed(pair.after) ? pair.after : pick_after(backups, selected_path);
  const before = listed(pair.before) && pair.before !== after ? pair.before : pick_before(backups, after);
  return { before, after };
}

// Whether the pair may be compared, and the notice that says why not:
// "missing", "same", "encrypted", "device" or null.
export function pair_gate(before, after, desktop) {
  let notice = null;
  if (!before || !after) notice = "missing";
  else if (before.path === after.path) notice = "same";
  else if (before.isEncrypted || after.isEncrypted) notice = "encrypted";
  else if (text(before.serialNumber) === "" || text(before.serialNumber) !== text(after.serialNumber)) notice = "device";
  return { notice, canCompare: notice === null && Boolean(desktop) };
}

export function filter_items(items, { kind = "all", category = "all", query = "" }) {
  const needle = text(query).trim();
  return items.filter(
    (item) =>
      (kind === "all" || item.kind === kind) &&
      (category === "all" || item.category === category) &&
      (needle === "" || search_matches(needle, [`${text(item.relativePath)} ${text(item.domain)}`])),
  );
}

// The file ID in the older backup that recovers the item, or null.
export function recoverable_file_id(item) {
  if (!item?.recoverable) return null;
  if (item.kind === "changed") return item.previousFileId || null;
  if (item.kind === "missing") return item.fileId || null;
  return null;
}

// A load-more answer joined to the held comparison; null when it answers
// another offset than the number of items held.
export function append_page(comparison, answer) {
  const held = comparison?.items?.length ?? 0;
  if (!answer || answer.pageOffset !== held) return null;
  return { ...answer, items: [...comparison.items, ...(answer.items ?? [])] };
}

export function last_path_component(path) {
  const value = text(path);
  return value.slice(value.lastIndexOf("/") + 1);
}

// The size column of a changed item: "{before} → {after}", or, when the size
// stayed and the bytes did not, the one size and the note that the content
// changed (two equal sizes with an arrow read as no change at all); a copy
// that could not be read on one side is said so. `size` formats a byte
// count; texts: { sameSizeContentChanged(size), contentUnknown }.
export function changed_size_text(item, size, texts) {
  const known = (value) => value !== null && value !== undefined;
  const shown = (value) => (known(value) ? size(value) : "—");
  const same = known(item.previousSize) && known(item.currentSize) && Number(item.previousSize) === Number(item.currentSize);
  if (same && item.contentStatus === "different") return texts.sameSizeContentChanged(size(item.currentSize));
  const sizes = `${shown(item.previousSize)} → ${shown(item.currentSize)}`;
  return item.contentStatus === "unknown" ? `${sizes} · ${texts.contentUnknown}` : sizes;
}

// The kind the list opens on, while the user has chosen none: the absent
// files when there are any, else the added ones, else the changed ones.
export function default_kind(comparison) {
  if (Number(comparison?.missingFiles) > 0) return "missing";
  if (Number(comparison?.addedFiles) > 0) return "added";
  if (Number(comparison?.changedFiles) > 0) return "changed";
  return "missing";
}

// Which words the summary of new and changed files takes: "only" fits while
// they are at most a tenth of the newer backup (or its size is not known);
// beyond that the summary says how many of the newer backup's files they are.
export function incremental_wording(comparison) {
  const newer = Number(comparison?.newerFiles);
  const incremental = Number(comparison?.incrementalFiles);
  if (!Number.isFinite(newer) || newer <= 0 || incremental * 10 <= newer) return "only";
  return "share";
}
