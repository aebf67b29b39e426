// The gallery's window, thumbnail queue, filter, scope and batched export.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  backup_video_path,
  create_thumbnail_queue,
  export_in_batches,
  filter_photos,
  grid_window,
  photo_export_scope,
} from "../src/lib/photos_gallery.js";

test("the grid renders the rows in view and two more each side", () => {
  const cases = [
    // name, measures, columns, start, end, top spacer, bottom spacer
    ["Top", { count: 1000, gridWidth: 900, scrollTop: 0, gridTop: 240, viewportHeight: 800 }, 4, 0, 24, 0, 244 * 236],
    ["Scrolled", { count: 1000, gridWidth: 900, scrollTop: 240 + 236 * 10, gridTop: 240, viewportHeight: 800 }, 4, 32, 64, 8 * 236, 234 * 236],
    ["End", { count: 1000, gridWidth: 900, scrollTop: 240 + 236 * 249, gridTop: 240, viewportHeight: 800 }, 4, 988, 1000, 247 * 236, 0],
    ["NoWidthYet", { count: 10, gridWidth: 0, scrollTop: 0, gridTop: 0, viewportHeight: 800 }, 4, 0, 10, 0, 0],
    ["Narrow", { count: 5, gridWidth: 100, scrollTop: 0, gridTop: 0, viewportHeight: 300 }, 1, 0, 4, 0, 236],
    ["Empty", { count: 0, gridWidth: 900, scrollTop: 0, gridTop: 240, viewportHeight: 800 }, 4, 0, 0, 0, 0],
  ];
  for (const [name, measures, columns, start, end, top, bottom] of cases) {
    const view = grid_window(measures);
    assert.deepEqual(
      [view.columns, view.start, view.end, view.topSpacer, view.bottomSpacer],
      [columns, start, end, top, bottom],
      name,
    );
  }
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function queue_with(limit) {
  const calls = [];
  const loaded = new Map();
  let peak = 0;
  let running = 0;
  const queue = create_thumbnail_queue({
    limit,
    fetch_thumbnail: (id) => {
      running += 1;
      peak = Math.max(peak, running);
      const call = deferred();
      calls.push({ id, ...call });
      return call.promise.finally(() => (running -= 1));
    },
    has_thumbnail: (id) => loaded.has(id),
    on_loaded: (id, url) => loaded.set(id, url),
  });
  return { queue, calls, loaded, peak: () => peak };
}

test("thumbnail calls stay within the limit and priority goes first", async () => {
  const { queue, calls, loaded, peak } = queue_with(4);
  for (let i = 0; i < 10; i += 1) queue.request(`id${i}`);
  await settle();
  assert.deepEqual(calls.map((call) => call.id), ["id0", "id1", "id2", "id3"]);
  queue.request("id9", true);
  queue.withdraw("id5");
  assert.deepEqual(queue.waiting_ids(), ["id9", "id4", "id6", "id7", "id8"]);
  while (calls.some((call) => !call.done)) {
    for (const call of calls.filter((c) => !c.done)) {
      call.done = true;
      call.resolve(`data:${call.id}`);
    }
    await settle();
    await settle();
  }
  assert.equal(peak(), 4);
  assert.deepEqual(calls.map((call) => call.id).slice(4, 5), ["id9"]);
  assert.equal(loaded.size, 9);
  assert.equal(queue.in_flight_count(), 0);
  // Asking again for what is loaded calls nothing.
  queue.request("id0", true);
  await settle();
  assert.equal(calls.length, 9);
});

test("a failed thumbnail is not asked again until its mark is cleared", async () => {
  const { queue, calls } = queue_with(2);
  const quiet = console.warn;
  console.warn = () => {};
  try {
    queue.request("bad");
    await settle();
    calls[0].reject("decode failed");
    await settle();
    await settle();
    assert.equal(queue.is_failed("bad"), true);
    queue.request("bad");
    queue.request("bad", true);
    await settle();
    assert.equal(calls.length, 1);
    queue.clear_failed("bad");
    queue.request("bad", true);
    await settle();
    assert.equal(calls.length, 2);
  } finally {
    console.warn = quiet;
  }
});

const photos = [
  { fileId: "a1", filename: "IMG_0001.HEIC", extension: "heic", mediaType: "photo", fileSize: 100 },
  { fileId: "b2", filename: "IMG_0002.MOV", extension: "mov", mediaType: "video", fileSize: null },
  { fileId: "c3", filename: "beach.jpg", extension: "jpg", mediaType: "photo", fileSize: 0 },
];

test("filter, search and the export scope", () => {
  const ids = (list) => list.map((item) => item.fileId);
  assert.deepEqual(ids(filter_photos(photos, "all", "")), ["a1", "b2", "c3"]);
  assert.deepEqual(ids(filter_photos(photos, "video", "")), ["b2"]);
  assert.deepEqual(ids(filter_photos(photos, "photo", "  HEIC ")), ["a1"]);
  assert.deepEqual(ids(filter_photos(photos, "all", "bea")), ["c3"]);
  assert.deepEqual(photo_export_scope(photos, { domain: "D", targetDestination: "T" }), {
    totalCount: 3,
    photoCount: 2,
    videoCount: 1,
    totalBytes: 100,
    unknownSizeCount: 2,
    domain: "D",
    targetDestination: "T",
    fileIds: ["a1", "b2", "c3"],
  });
  assert.equal(backup_video_path("/b/Backup/UDID//", "ab12"), "/b/Backup/UDID/ab/ab12");
  assert.equal(backup_video_path("/b", "a"), null);
  assert.equal(backup_video_path(null, "ab12"), null);
});

// The backend as the export command answers: a call told more batches follow
// leaves its files waiting and counts them nowhere; the next call without it
// places and counts them with its own. The first id of every batch fails.
function batch_backend({ cancel_after, reject_call } = {}) {
  const calls = [];
  let cancelled = false;
  let waiting = 0;
  return {
    calls,
    is_cancelled: () => cancelled,
    get_default_dir: async () => "/home/u/Downloads",
    export_batch: async (batch, outputDir, reuse, more) => {
      calls.push({ size: batch.length, outputDir, reuse, more });
      if (calls.length === cancel_after) cancelled = true;
      if (calls.length === reject_call) throw new Error("Failed to create photos export folder: No space left on device");
      const complete = Math.max(0, batch.length - 1);
      const placed = more ? 0 : waiting + complete;
      waiting = more ? waiting + complete : 0;
      return { succeededCount: placed, failedCount: batch.length > 0 ? 1 : 0, exportPath: "/home/u/Downloads/Export_1", failedFileIds: batch.slice(0, 1) };
    },
  };
}

test("sixty photos go in batches of 25, 25 and 10 into the first batch's folder", async () => {
  const ids = Array.from({ length: 60 }, (_, i) => `f${i}`);
  const backend = batch_backend();
  const progress = [];
  const result = await export_in_batches({ ids, ...backend, on_progress: (p) => progress.push(p) });
  // Only the last batch has the backend flush and place them all.
  assert.deepEqual(
    backend.calls.map((call) => [call.size, call.reuse, call.more]),
    [
      [25, undefined, true],
      [25, "/home/u/Downloads/Export_1", true],
      [10, "/home/u/Downloads/Export_1", false],
    ],
  );
  assert.deepEqual(progress.map((p) => p.percent), [0, 42, 83, 100]);
  assert.deepEqual(
    [result.status, result.succeeded, result.failed, result.failedIds, result.exportPath],
    ["done", 57, 3, ["f0", "f25", "f50"], "/home/u/Downloads/Export_1"],
  );
});

test("a failed batch still has the waiting files placed before it rejects", async () => {
  const ids = Array.from({ length: 60 }, (_, i) => `f${i}`);
  const backend = batch_backend({ reject_call: 2 });
  await assert.rejects(export_in_batches({ ids, ...backend }), /No space left on device/);
  assert.deepEqual(
    backend.calls.map((call) => [call.size, call.reuse, call.more]),
    [
      [25, undefined, true],
      [25, "/home/u/Downloads/Export_1", true],
      [0, "/home/u/Downloads/Export_1", false],
    ],
  );
});

test("a cancel after the first batch reports that batch and its folder", async () => {
  const ids = Array.from({ length: 60 }, (_, i) => `f${i}`);
  const backend = batch_backend({ cancel_after: 1 });
  const result = await export_in_batches({ ids, ...backend });
  // The first batch's files waited: a call of no ids places them.
  assert.deepEqual(
    backend.calls.map((call) => [call.size, call.more]),
    [
      [25, true],
      [0, false],
    ],
  );
  assert.deepEqual([result.status, result.succeeded, result.exportPath], ["cancelled", 24, "/home/u/Downloads/Export_1"]);
});
