// The audit and time-machine views in Debian's Chromium against
// quarnel-testserver, with generated backups of one device (four dates) and
// of another. Screenshots go to QUARNEL_UI_ARTIFACTS.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, open_tab, start_backup_views } from "./backup_views_support.mjs";
import { close_page, until } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12801E";
const device = { udid, deviceName: "Test iPhone", serialNumber: "F4GXK0Q1N72J" };
const photo_hex = "ffd8ffe000104a46494600010100000100010000ffd9";
const folders = { newer: `${udid}-mart`, older: `${udid}-ocak`, oldest: `${udid}-aralik`, other: "00008030-000000000000002E" };

function dated(date) {
  return { info: { lastBackupDate: date }, manifest: { date }, status: { date } };
}

function backup_tree() {
  const keep = { domain: "HomeDomain", path: "Library/Preferences/keep.plist", content: "aynı içerik" };
  return {
    backups: [
      {
        folder: folders.newer,
        device,
        ...dated("2025-03-01T10:00:00Z"),
        files: [
          keep,
          { domain: "HomeDomain", path: "Library/Notes/changed.txt", content: "artık çok daha uzun bir içerik" },
          { domain: "HomeDomain", path: "Library/new.txt", content: "yeni" },
          // Listed in the index, absent from the file store.
          { domain: "HomeDomain", path: "Library/Kayıp/bir.txt", content: "bir", store: false },
          { domain: "CameraRollDomain", path: "Media/DCIM/100APPLE/IMG_0002.JPG", contentHex: photo_hex, store: false },
        ],
        apps: [{ app: "sms" }, { app: "addressbook" }],
      },
      {
        folder: folders.older,
        device,
        ...dated("2025-01-01T10:00:00Z"),
        files: [
          keep,
          { domain: "HomeDomain", path: "Library/Notes/changed.txt", content: "kısa" },
          { domain: "CameraRollDomain", path: "Media/DCIM/100APPLE/IMG_0001.JPG", contentHex: photo_hex },
        ],
      },
      { folder: folders.oldest, device, ...dated("2024-12-01T10:00:00Z"), files: [keep] },
      {
        folder: folders.other,
        device: { udid: folders.other, deviceName: "Other iPhone", serialNumber: "OTHERSERIAL1" },
        ...dated("2025-02-01T10:00:00Z"),
        files: [keep],
      },
    ],
  };
}

describe("the audit and time-machine views with generated backups", { concurrency: false }, () => {
  let env;
  const report_file = () => path.join(env.home.root, "backup-health-report.json");
  const recovered_file = () => path.join(env.home.root, "IMG_0001.JPG");

  // The backups and the server, its save dialog answering `file` (in the
  // home's root folder), for the tests of the suite that calls it.
  function start(file) {
    before(async () => {
      env = await start_backup_views({ tree: backup_tree(), dialogs: (home) => [path.join(home.root, file)] });
    });

    after(async () => {
      await env?.stop();
    });
  }

  const call = async (cmd, payload) =>
    (
      await fetch(`${env.server.origin}/__quarnel/invoke`, {
        method: "POST",
        headers: { "X-Quarnel-Token": env.server.token },
        body: JSON.stringify({ cmd, payload }),
      })
    ).json();

  describe("with the audit report's save dialog", { concurrency: false }, () => {
    start("backup-health-report.json");

    test("an audit with missing files: its count, its issues, its reader cards, and the saved report", async () => {
      const backup_path = path.join(env.backup_root, folders.newer);
      const { page, problems } = await env.open_page();
      await open_tab(page, "audit", folders.newer);
      const view = page.locator(".audit-view");
      await view.locator(".audit-path", { hasText: backup_path }).waitFor();
      await view.locator(".audit-explainer", { hasText: "A backup exists. Can its files be read?" }).waitFor();
      await view.getByRole("button", { name: "Inspect backup" }).click();
      await view.locator(".audit-result.attention", { hasText: "Issues found in 2 files" }).waitFor();
      await view.getByRole("button", { name: "Run again" }).waitFor();

      const issues = await view.locator(".audit-issues tbody tr").evaluateAll((rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
      assert.deepEqual(issues.sort(), [
        ["Library/Kayıp/bir.txtHomeDomain", "Missing file"],
        ["Media/DCIM/100APPLE/IMG_0002.JPGCameraRollDomain", "Missing file"],
      ]);
      await view.getByPlaceholder("Search path or application…").fill("camerarolldomain media");
      assert.equal(await view.locator(".audit-issues tbody tr").count(), 1);
      await view.getByPlaceholder("Search path or application…").fill("");

      // The readers that answer for this backup, in order, and nothing else.
      const expected = [];
      for (const source of ["whatsapp", "sms", "contacts"]) {
        const answer = await call(`get_${source}_read_diagnostics`, { backupPath: backup_path });
        if ("ok" in answer) expected.push({ source, diagnostics: answer.ok });
      }
      assert.ok(expected.some((entry) => entry.source === "sms") && expected.some((entry) => entry.source === "contacts"), JSON.stringify(expected));
      assert.deepEqual(await view.locator(".audit-reader").evaluateAll((cards) => cards.map((card) => card.dataset.source)), expected.map((entry) => entry.source));
      await page.screenshot({ path: path.join(artifacts, "audit-issues-1240.png"), fullPage: true });

      await view.getByRole("button", { name: "Save report" }).click();
      await page.locator(".toast.success", { hasText: "Audit report saved." }).waitFor();
      const saved = JSON.parse(readFileSync(report_file(), "utf8"));
      assert.equal(saved.backupPath, backup_path);
      assert.equal(saved.report.missingFiles, 2);
      assert.deepEqual(saved.report.readDiagnostics, expected);
      assert.equal(saved.report.issues.length, 2);
      assert.deepEqual(problems, []);
      await close_page(page);
    });
  });

  describe("with the recovery's save dialog", { concurrency: false }, () => {
    start("IMG_0001.JPG");

    test("the time machine pairs the newest older backup of the device, counts the changes and recovers older copies", async () => {
      const older_path = path.join(env.backup_root, folders.older);
      const newer_path = path.join(env.backup_root, folders.newer);
      const { page, problems } = await env.open_page();
      await open_tab(page, "timeline", folders.newer);
      const view = page.locator(".timeline-view");
      const before_select = view.getByRole("combobox", { name: "Before" });
      const after_select = view.getByRole("combobox", { name: "After" });
      await page.waitForFunction(() => document.querySelectorAll(".timeline-pair select")[0]?.value !== "");
      // Not the other device's backup of February, nor the oldest one.
      assert.equal(await before_select.inputValue(), older_path);
      assert.equal(await after_select.inputValue(), newer_path);

      const expected = (await call("compare_backups", { olderBackupPath: older_path, newerBackupPath: newer_path, offset: 0, limit: 5000 })).ok;
      assert.equal(expected.missingFiles, 1);
      assert.equal(expected.changedFiles, 1);
      await view.getByRole("button", { name: "Find changes" }).click();
      await view.locator(".timeline-results").waitFor();
      assert.match(await view.locator(".timeline-verdict").textContent(), /1 file is absent from the newer backup/);
      assert.match(await view.locator(".timeline-verdict").textContent(), new RegExp(`${expected.unchangedFiles} ${expected.unchangedFiles === 1 ? "file" : "files"} stayed in place`));
      const counts = await view.locator(".timeline-stat").evaluateAll((cards) => cards.map((card) => [card.dataset.kind, card.querySelector(".timeline-stat-count").textContent]));
      assert.deepEqual(counts, [
        ["missing", String(expected.missingFiles)],
        ["added", String(expected.addedFiles)],
        ["changed", String(expected.changedFiles)],
      ]);
      // The absent files are shown first.
      const rows = view.locator(".timeline-table tbody tr");
      assert.equal(await rows.count(), 1);
      assert.match(await rows.first().textContent(), /IMG_0001\.JPG/);
      await page.screenshot({ path: path.join(artifacts, "timeline-results-1240.png"), fullPage: true });

      await rows.first().getByRole("button", { name: "Recover older copy" }).click();
      await page.locator(".toast.success", { hasText: "The copy from the older backup was recovered." }).waitFor();
      assert.equal(readFileSync(recovered_file()).toString("hex"), photo_hex);

      // Added files have neither a check box nor a recover button.
      await view.getByRole("combobox", { name: "Change type" }).selectOption("added");
      assert.equal(await view.locator(".timeline-table tbody input[type=checkbox]").count(), 0);
      assert.equal(await view.locator(".timeline-table tbody .timeline-recover").count(), 0);

      // The absent and the changed file in bulk, into the default export folder.
      await view.getByRole("combobox", { name: "Change type" }).selectOption("all");
      await view.getByRole("checkbox", { name: "Select the recoverable files of this page" }).check();
      await view.getByRole("button", { name: "Bulk Recover (2)" }).click();
      await page.locator(".toast.success", { hasText: "2 files recovered." }).waitFor();
      const export_root = path.join(env.home.home, "Downloads", "Quarnel_Export");
      const recovery = readdirSync(export_root).filter((name) => name.startsWith("Timeline_Recovery_"));
      assert.equal(recovery.length, 1);
      assert.ok(existsSync(path.join(export_root, recovery[0])));
      assert.equal(await view.locator(".timeline-bulk").count(), 0, "a successful bulk recovery empties the selection");

      // Another device's backup, or the same one twice, cannot be compared.
      await before_select.selectOption(path.join(env.backup_root, folders.other));
      await view.locator("[role=alert]", { hasText: "Both backups must belong to the same iPhone for a trustworthy comparison." }).waitFor();
      assert.equal(await view.getByRole("button", { name: "Find changes" }).isDisabled(), true);
      assert.equal(await view.locator(".timeline-results").count(), 0);
      await before_select.selectOption(path.join(env.backup_root, folders.oldest));
      assert.equal(await view.getByRole("button", { name: "Find changes" }).isDisabled(), false);
      assert.deepEqual(problems, []);
      await close_page(page);
    });

    test("long answers: 75 issues in pages of 30, and 12,000 differences loaded 5,000 at a time", async () => {
      const { page, problems } = await env.open_page();
      const issues = Array.from({ length: 75 }, (_, i) => ({
        kind: "missing",
        fileId: String(i).padStart(40, "0"),
        domain: "HomeDomain",
        relativePath: `Library/dosya-${String(i).padStart(2, "0")}.txt`,
      }));
      const report = {
        checkedFiles: 100, readableFiles: 25, totalBytes: 1000, missingFiles: 75, unreadableFiles: 0, sizeMismatchFiles: 0,
        invalidFiles: 0, snapshotState: "finished", indexOk: true, consistency: "stableSnapshot",
        contentIntegrity: "notVerifiedWithoutReferenceDigest", categories: [], issues, issuesTruncated: false,
        checkedAt: "2026-01-01T00:00:00Z",
      };
      const total = 12000;
      const item = (i) => ({
        kind: "added", category: "system", fileId: String(i).padStart(40, "0"), previousFileId: null, domain: "HomeDomain",
        relativePath: `Library/yeni-${i}.txt`, previousSize: null, currentSize: 10, recoverable: false,
      });
      const answer = (offset, page_offset = offset) => ({
        missingFiles: 0, addedFiles: total, changedFiles: 0, unchangedFiles: 0, recoverableBytes: 0, incrementalFiles: null,
        incrementalBytes: null, items: Array.from({ length: Math.min(5000, total - offset) }, (_, i) => item(offset + i)),
        itemsTruncated: offset + 5000 < total, pageOffset: page_offset,
      });
      const asked = [];
      await page.route("**/__quarnel/invoke", async (route) => {
        const call = route.request().postDataJSON();
        if (call?.cmd === "audit_backup") return route.fulfill({ json: { ok: report } });
        if (call?.cmd !== "compare_backups") return route.continue();
        asked.push([call.payload.offset, call.payload.limit]);
        // The first request for more answers for another offset.
        const offset = call.payload.offset;
        return route.fulfill({ json: { ok: asked.length === 2 ? answer(offset, offset - 1) : answer(offset) } });
      });

      await open_tab(page, "audit", folders.newer);
      const audit = page.locator(".audit-view");
      await audit.getByRole("button", { name: "Inspect backup" }).click();
      await audit.locator(".audit-result.attention", { hasText: "Issues found in 75 files" }).waitFor();
      const issue_rows = audit.locator(".audit-issues tbody tr");
      const page_text = audit.locator(".audit-page");
      const next = audit.locator(".audit-pagination").getByRole("button", { name: "Next" });
      const seen = [];
      for (;;) {
        seen.push([await page_text.textContent(), await issue_rows.count()]);
        if (await next.isDisabled()) break;
        await next.click();
      }
      assert.deepEqual(seen, [["1 / 3", 30], ["2 / 3", 30], ["3 / 3", 15]]);
      await audit.getByPlaceholder("Search path or application…").fill("dosya-7");
      await page_text.filter({ hasText: "1 / 1" }).waitFor();
      assert.equal(await issue_rows.count(), 5);

      await page.locator('[data-tab="timeline"]').click();
      const view = page.locator(".timeline-view");
      await view.getByRole("button", { name: "Find changes" }).click();
      await view.getByRole("combobox", { name: "Change type" }).selectOption("all");
      const results = view.locator(".timeline-results-count");
      await results.filter({ hasText: "5,000 results" }).waitFor();
      assert.equal(await view.locator(".timeline-table tbody tr").count(), 60);
      const more = view.getByRole("button", { name: "Load more differences" });
      // The answer for another offset is dropped; the next two bring the rest.
      await more.click();
      await until(() => asked.length >= 2, "the page asked for more", { timeout_ms: 5000 });
      await page.waitForFunction(() => !document.querySelector(".timeline-load-more")?.disabled);
      assert.equal(await results.textContent(), "5,000 results");
      await more.click();
      await results.filter({ hasText: "10,000 results" }).waitFor();
      await more.click();
      await results.filter({ hasText: "12,000 results" }).waitFor();
      assert.equal(await more.count(), 0);
      assert.deepEqual(asked, [[0, 5000], [5000, 5000], [5000, 5000], [10000, 5000]]);
      assert.deepEqual(problems, []);
      await close_page(page);
    });
  });
});
