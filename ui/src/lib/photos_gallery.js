// The photo gallery's logic without React: which tiles the virtual grid
// renders, the queue that keeps thumbnail calls few, the filtered list, the
// export scope, and the batched export into one folder.

import { folded_includes, search_fold } from "./search_fold.js";

const tile_width = 196; // a tile of 180 px and the 16 px gap
export const row_height = 236;
const overscan_rows = 2;
const export_batch_size = 25;

// The rows of the grid to render for the measures of the scrolling view.
export function grid_window({ count, gridWidth, scrollTop, gridTop, viewportHeight }) {
  const width = gridWidth > 0 ? gridWidth : 800;
  const columns = Math.max(1, Math.floor((width + 16) / tile_width));
  const rows = Math.ceil(count / columns);
  const below = Math.max(0, scrollTop - gridTop);
  const first_row = Math.max(0, Math.floor(below / row_height) - overscan_rows);
  const end_row = Math.min(rows, Math.ceil((below + viewportHeight) / row_height) + overscan_rows);
  const start = first_row * columns;
  const end = Math.min(count, end_row * columns);
  return {
    columns,
    rows,
    firstRow: first_row,
    endRow: end_row,
    start,
    end: Math.max(start, end),
    topSpacer: first_row * row_height,
    bottomSpacer: Math.max(0, (rows - end_row) * row_height),
  };
}

// The source arguments every photo command takes: the backup when there is
// one, else the device (over the network only when it is connected so).
export function photo_source_args(backup, device) {
  return {
    backupPath: backup ? backup.path : null,
    deviceUdid: backup ? null : (device?.serialNumber ?? null),
    network: !backup && device?.connectionType === "Network",
  };
}

// Which source a photo count belongs to: a backup by its path, else a device.
export function photo_source_key(backup, device) {
  if (backup) return `backup:${backup.path}`;
  return device ? `device:${device.serialNumber}` : "";
}

export function is_video(item) {
  return item?.mediaType === "video";
}

export function filter_photos(photos, filter, query) {
  const by_type = filter === "all" ? photos : photos.filter((item) => item.mediaType === filter);
  const needle = search_fold(String(query ?? "").trim());
  if (needle === "") return by_type;
  return by_type.filter((item) => folded_includes(item.filename, needle) || folded_includes(item.extension, needle));
}

export function total_size(items) {
  return items.reduce((sum, item) => sum + (typeof item.fileSize === "number" && item.fileSize > 0 ? item.fileSize : 0), 0);
}

export function photo_export_scope(items, { domain, targetDestination }) {
  const video_count = items.filter(is_video).length;
  return {
    totalCount: items.length,
    photoCount: items.length - video_count,
    videoCount: video_count,
    totalBytes: total_size(items),
    unknownSizeCount: items.filter((item) => !(typeof item.fileSize === "number" && item.fileSize > 0)).length,
    domain,
    targetDestination,
    fileIds: items.map((item) => item.fileId),
  };
}

// The path whose loadable URL a backup video plays from: the file in the
// sub-folder named by the first two characters of its file ID.
export function backup_video_path(backup_path, file_id) {
  if (!backup_path || typeof file_id !== "string" || file_id.length < 2) return null;
  return `${backup_path.replace(/\/+$/, "")}/${file_id.slice(0, 2)}/${file_id}`;
}

// The thumbnail queue: at most `limit` calls of `fetch_thumbnail` in flight.
// `has_thumbnail` tells whether an id has one already; `on_loaded(id, url)`,
// `on_failed(id, error)` and `on_change()` report back (loading set changed).
export function create_thumbnail_queue({ limit, fetch_thumbnail, has_thumbnail, on_loaded, on_failed, on_change }) {
  const waiting = [];
  const in_flight = new Set();
  const failed = new Set();
  let active = true;

  function skip(id) {
    return has_thumbnail(id) || in_flight.has(id) || failed.has(id);
  }

  function pump() {
    while (active && in_flight.size < limit && waiting.length > 0) {
      const id = waiting.shift();
      if (skip(id)) continue;
      in_flight.add(id);
      on_change?.();
      Promise.resolve()
        .then(() => fetch_thumbnail(id))
        .then(
          (url) => {
            if (active) on_loaded(id, url);
          },
          (error) => {
            failed.add(id);
            if (active) {
              console.warn("Failed to generate thumbnail for", id, error);
              on_failed?.(id, error);
            }
          },
        )
        .finally(() => {
          in_flight.delete(id);
          if (!active) return;
          on_change?.();
          pump();
        });
    }
  }

  return {
    request(id, priority = false) {
      if (skip(id)) return;
      const at = waiting.indexOf(id);
      if (at >= 0) {
        if (!priority) return;
        waiting.splice(at, 1);
      }
      if (priority) waiting.unshift(id);
      else waiting.push(id);
      pump();
    },
    withdraw(id) {
      const at = waiting.indexOf(id);
      if (at >= 0) waiting.splice(at, 1);
    },
    clear_failed(id) {
      failed.delete(id);
    },
    is_loading: (id) => in_flight.has(id),
    is_failed: (id) => failed.has(id),
    in_flight_count: () => in_flight.size,
    waiting_ids: () => [...waiting],
    // The view goes: answers still coming are dropped.
    stop() {
      active = false;
      waiting.length = 0;
    },
  };
}

function percent(done, total) {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

// Exports `ids` in batches of 25; the first batch's folder is reused by the
// rest. `export_batch(batch, outputDir, reuseExportDir?, moreBatches)` is one
// backend call; every batch but the last says more follow, so that the
// backend flushes the disk once for many batches and the last call places
// them all. A cancel or a failed call still ends with such a last call (of
// no ids), so that no finished file is left unplaced. `is_cancelled()` is
// asked before each batch. Resolves with
// { status: "done" | "cancelled", succeeded, failed, failedIds, exportPath }
// and rejects with the text of a failed call (carrying the counts so far).
export async function export_in_batches({ ids, get_default_dir, export_batch, is_cancelled, on_progress }) {
  const total = ids.length;
  let succeeded = 0;
  let failed = 0;
  let export_path = "";
  const failed_ids = [];
  const add = (result) => {
    succeeded += result?.succeededCount ?? 0;
    failed += result?.failedCount ?? 0;
    if (result?.exportPath) export_path = result.exportPath;
    failed_ids.push(...(result?.failedFileIds ?? []));
  };
  let waiting = false; // a call said more batches follow, and none has placed them yet
  const place_waiting = async () => {
    if (waiting) add(await export_batch([], output_dir, export_path, false));
    waiting = false;
  };
  on_progress?.({ current: 0, total, percent: 0 });
  const output_dir = await get_default_dir();
  for (let start = 0; start < total; start += export_batch_size) {
    if (is_cancelled()) {
      await place_waiting();
      return { status: "cancelled", succeeded, failed, failedIds: failed_ids, exportPath: export_path || output_dir };
    }
    const batch = ids.slice(start, start + export_batch_size);
    const more = start + export_batch_size < total;
    let result;
    try {
      result = await export_batch(batch, output_dir, export_path === "" ? undefined : export_path, more);
    } catch (failure) {
      await place_waiting().catch(() => {});
      throw failure;
    }
    waiting = more;
    add(result);
    const current = Math.min(start + export_batch_size, total);
    on_progress?.({ current, total, percent: percent(current, total) });
  }
  return { status: "done", succeeded, failed, failedIds: failed_ids, exportPath: export_path || output_dir };
}
