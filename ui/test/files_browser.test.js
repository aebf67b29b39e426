// The file browser's ranges, bulk scope and bulk exports.
import assert from "node:assert/strict";
import { test } from "node:test";
import { bulk_scope, export_backup_in_batches, export_live_with_workers, page_range } from "../src/lib/files_browser.js";

test("page ranges", () => {
  const cases = [
    [0, 200, "1–200"],
    [200, 200, "201–400"],
    [400, 50, "401–450"],
    [0, 0, "0–0"],
    [600, 0, "600–600"],
  ];
  for (const [offset, count, text] of cases) assert.equal(page_range(offset, count), text, `${offset}+${count}`);
});

test("the bulk scope counts domains in first-seen order and keeps unseen ids", () => {
  const entries = new Map(
    [
      { fileId: "1", name: "a", domain: "HomeDomain", sizeBytes: 10 },
      { fileId: "2", name: "b", domain: "CameraRollDomain", sizeBytes: 5 },
      { fileId: "3", name: "c", domain: "", sizeBytes: 0 },
      { fileId: "4", name: "d", domain: "AppDomain-x" },
      { fileId: "5", name: "e", domain: "HomeDomain", sizeBytes: 1 },
    ].map((entry) => [entry.fileId, entry]),
  );
  const more = (n) => `+ ${n} more`;
  const scope = bulk_scope(["1", "2", "3", "4", "5", "gone"], entries, { live: false, targetDestination: "T", more });
  assert.equal(scope.domainSummary, "HomeDomain (2), CameraRollDomain (1), General (1) + 2 more");
  assert.deepEqual([scope.totalCount, scope.totalBytes, scope.unknownSizeCount], [6, 16, 3]);
  assert.deepEqual(scope.filesToExport[5], { fileId: "gone", name: "gone", relativePath: "gone", domain: "Backup" });
  const live = bulk_scope(["x"], new Map(), { live: true, targetDestination: "T", more });
  assert.equal(live.domainSummary, "Live AFC (1)");
});

test("a backup's bulk export goes in batches of 25 and stops when cancelled", async () => {
  const entries = Array.from({ length: 60 }, (_, i) => ({ fileId: `f${i}` }));
  const sizes = [];
  let cancel = false;
  const result = await export_backup_in_batches({
    entries,
    default_dir: "/d",
    export_batch: async (ids) => {
      sizes.push(ids.length);
      if (sizes.length === 2) cancel = true;
      return { exportedCount: ids.length, failedCount: 0, exportPath: "/d/Files_1" };
    },
    is_cancelled: () => cancel,
    on_progress: () => {},
  });
  assert.deepEqual(sizes, [25, 25]);
  assert.deepEqual(result, { status: "cancelled", exported: 50, failed: 0, path: "/d/Files_1" });
});

test("a device's bulk export runs four calls at a time and counts failures", async () => {
  const entries = Array.from({ length: 10 }, (_, i) => ({ fileId: `f${i}` }));
  let running = 0;
  let peak = 0;
  const result = await export_live_with_workers({
    entries,
    export_one: async (entry) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((resolve) => setTimeout(resolve, 1));
      running -= 1;
      if (entry.fileId === "f3") throw "CANCELLED";
      return "/saved";
    },
    is_cancelled: () => false,
    on_progress: () => {},
  });
  assert.equal(peak, 4);
  assert.deepEqual(result, { status: "done", exported: 9, failed: 1 });
});
