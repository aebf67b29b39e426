// Cache sizes, update progress and the banner's visibility.
import assert from "node:assert/strict";
import { test } from "node:test";
import { en } from "../src/i18n/en.js";
import { tr } from "../src/i18n/tr.js";
import { apply_download_event, format_cache_size, is_banner_visible, progress_percent, progress_text } from "../src/lib/settings.js";

test("cache sizes use binary units, no grouping, at most two decimals with the language's decimal sign", () => {
  const cases = [
    [0, "0 B", "0 B"],
    [1, "1 B", "1 B"],
    [1023, "1023 B", "1023 B"],
    [1024, "1 KB", "1 KB"],
    [1536, "1.5 KB", "1,5 KB"],
    [296520, "289.57 KB", "289,57 KB"],
    [1048576, "1 MB", "1 MB"],
    [1234567, "1.18 MB", "1,18 MB"],
    [5 * 1024 ** 3, "5 GB", "5 GB"],
    [3 * 1024 ** 4, "3 TB", "3 TB"],
    [1024 ** 5, "1024 TB", "1024 TB"],
  ];
  for (const [bytes, english, turkish] of cases) {
    assert.equal(format_cache_size(bytes, "en"), english, `en ${bytes}`);
    assert.equal(format_cache_size(bytes, "tr"), turkish, `tr ${bytes}`);
  }
});

test("progress text: relaunching, indeterminate, or a per-cent of the language", () => {
  const cases = [
    [{ status: "ready", progress: 1 }, en, "en", "Relaunching…"],
    [{ status: "downloading", progress: null }, en, "en", "Downloading…"],
    [{ status: "downloading", progress: 0.426 }, en, "en", "Downloading… 43%"],
    [{ status: "downloading", progress: 0.426 }, tr, "tr", "İndiriliyor… %43"],
  ];
  for (const [state, dictionary, language, text] of cases) assert.equal(progress_text(state, dictionary.updater, language), text);
  assert.equal(progress_percent(null), 8);
  assert.equal(progress_percent(0.5), 50);
});

test("download events: the share needs a known length and never passes 1", () => {
  let progress = { total: 0, received: 0, fraction: null };
  progress = apply_download_event(progress, { event: "Started", data: { contentLength: 200 } });
  progress = apply_download_event(progress, { event: "Progress", data: { chunkLength: 50 } });
  assert.equal(progress.fraction, 0.25);
  progress = apply_download_event(progress, { event: "Progress", data: { chunkLength: 500 } });
  assert.equal(progress.fraction, 1);
  let unknown = apply_download_event(progress, { event: "Started", data: { contentLength: null } });
  unknown = apply_download_event(unknown, { event: "Progress", data: { chunkLength: 50 } });
  assert.equal(unknown.fraction, null);
  assert.equal(apply_download_event(unknown, { event: "Finished" }).fraction, 1);
});

test("the banner shows an available version until that version is dismissed", () => {
  const state = (status, availableVersion = "0.2.0") => ({ status, availableVersion });
  assert.equal(is_banner_visible(state("available"), null), true);
  assert.equal(is_banner_visible(state("downloading"), null), true);
  assert.equal(is_banner_visible(state("available"), "0.2.0"), false);
  assert.equal(is_banner_visible(state("available", "0.3.0"), "0.2.0"), true);
  assert.equal(is_banner_visible(state("upToDate", null), null), false);
  assert.equal(is_banner_visible(state("error"), null), false);
});
