// The file browser's logic without React: the range shown for a page, the
// scope of a bulk export and the bulk export itself.

export const page_size = 200;
const bulk_batch_size = 25;
export const single_export_limit = 4;
const live_export_workers = 4;
export const listing_delay_ms = 200;

// "{from}–{to}" of a page of `count` entries at `offset`.
export function page_range(offset, count) {
  const from = count === 0 ? offset : offset + 1;
  return `${from}–${offset + count}`;
}

function sized(entry) {
  return typeof entry.sizeBytes === "number" && entry.sizeBytes > 0;
}

// The scope of the selected ids; entries not seen get a placeholder.
// `more(n)` is the "+ {n} more" text.
export function bulk_scope(ids, entries, { live, targetDestination, more }) {
  const files = ids.map(
    (id) =>
      entries.get(id) ?? { fileId: id, name: id, relativePath: id, domain: live ? "Live AFC" : "Backup" },
  );
  const counts = new Map();
  for (const entry of files) {
    const domain = entry.domain || (live ? "Live AFC" : "General");
    counts.set(domain, (counts.get(domain) ?? 0) + 1);
  }
  const domains = [...counts.entries()];
  let summary = domains
    .slice(0, 3)
    .map(([domain, count]) => `${domain} (${count})`)
    .join(", ");
  if (domains.length > 3) summary += ` ${more(domains.length - 3)}`;
  return {
    totalCount: files.length,
    domainSummary: summary,
    totalBytes: files.reduce((sum, entry) => sum + (sized(entry) ? entry.sizeBytes : 0), 0),
    unknownSizeCount: files.filter((entry) => !sized(entry)).length,
    targetDestination,
    filesToExport: files,
  };
}

const yield_to_loop = () => new Promise((resolve) => setTimeout(resolve, 0));

function progress_of(done, total) {
  return { current: done, total, percent: total > 0 ? Math.round((done / total) * 100) : 0 };
}

// A backup's files in batches of 25 into the default folder. Resolves with
// { status: "done" | "cancelled", exported, failed, path }; a failed call rejects.
export async function export_backup_in_batches({ entries, default_dir, export_batch, is_cancelled, on_progress }) {
  const total = entries.length;
  let exported = 0;
  let failed = 0;
  let path = default_dir;
  for (let start = 0; start < total; start += bulk_batch_size) {
    if (is_cancelled()) return { status: "cancelled", exported, failed, path };
    const batch = entries.slice(start, start + bulk_batch_size).map((entry) => entry.fileId);
    const result = await export_batch(batch, default_dir);
    exported += result?.exportedCount ?? 0;
    failed += result?.failedCount ?? 0;
    if (result?.exportPath) path = result.exportPath;
    on_progress(progress_of(Math.min(start + bulk_batch_size, total), total));
    await yield_to_loop();
  }
  return { status: "done", exported, failed, path };
}

// A device's files one call each, four at a time; every failure (a closed
// save dialog too) counts as failed.
export async function export_live_with_workers({ entries, export_one, is_cancelled, on_progress }) {
  const total = entries.length;
  let next = 0;
  let exported = 0;
  let failed = 0;
  async function worker() {
    while (next < total && !is_cancelled()) {
      const entry = entries[next];
      next += 1;
      try {
        await export_one(entry);
        exported += 1;
      } catch {
        failed += 1;
      }
      on_progress(progress_of(exported + failed, total));
      await yield_to_loop();
    }
  }
  await Promise.all(Array.from({ length: Math.min(live_export_workers, total) }, worker));
  return { status: is_cancelled() ? "cancelled" : "done", exported, failed };
}
