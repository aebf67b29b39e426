// The time machine between two backups of one phone 1,001,000 files apart,
// in Debian's Chromium against quarnel-testserver: the older backup holds
// three files, the newer one the same three (two of them changed) and
// 1,001,000 more. The generator writes the two small backups; the million
// rows are added to the newer index by one SQL statement (they name no stored
// file, which the comparison reads as files it cannot open).
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { open_tab } from "./backup_views_support.mjs";
import { artifacts, close_page, generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12805D";
const device = { udid, deviceName: "Million iPhone" };
const folders = { older: `${udid}-older`, newer: `${udid}-newer` };
const added = 1_001_000;
// The comparison of a million rows reads both indexes whole; on a loaded
// machine that is tens of seconds.
const comparison_ms = 240_000;

const file = (name, content) => ({ domain: "HomeDomain", path: `Library/${name}`, content });

function backup_tree() {
  return {
    backups: [
      {
        folder: folders.older,
        device,
        info: { lastBackupDate: "2025-01-01T10:00:00Z" },
        files: [file("a.txt", "same"), file("b.txt", "short"), file("c.txt", "old")],
      },
      {
        folder: folders.newer,
        device,
        info: { lastBackupDate: "2025-02-01T10:00:00Z" },
        files: [file("a.txt", "same"), file("b.txt", "much longer now"), file("c.txt", "newer content")],
      },
    ],
  };
}

// `count` rows of Files added in one statement: file IDs of 40 digits, paths
// Library/Added/f0000000.dat on, no metadata.
const add_rows_py = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA journal_mode=OFF")
db.execute("PRAGMA synchronous=OFF")
db.execute("""WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < ?)
INSERT INTO Files (fileID, domain, relativePath, flags, file)
SELECT printf('%040d', i + 1), 'HomeDomain', printf('Library/Added/f%07d.dat', i), 1, NULL FROM seq""", (int(sys.argv[2]),))
db.commit()
print(db.execute("SELECT COUNT(*) FROM Files WHERE flags = 1").fetchone()[0])
`;

describe("the time machine of a million added files", { concurrency: false }, () => {
  let world;
  let server;
  let browser;
  let backup_root;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        backup_root = system_backup_root(home);
        generate_backups(backup_root, backup_tree());
        const counted = execFileSync("/usr/bin/python3", ["-c", add_rows_py, path.join(backup_root, folders.newer, "Manifest.db"), String(added)], {
          encoding: "utf8",
          timeout: 180_000,
        });
        assert.equal(Number(counted.trim()), added + 3);
      },
    });
    ({ server, browser } = world);
  });

  after(async () => world?.stop());

  test("its words and its default filter fit 1,001,000 added files", async () => {
    const { page, problems } = await open_app_page(browser, server, { console_errors: false });
    await open_tab(page, "timeline", folders.newer);
    const view = page.locator(".timeline-view");
    await page.waitForFunction(() => document.querySelectorAll(".timeline-pair select")[0]?.value !== "");
    assert.equal(await view.getByRole("combobox", { name: "Before" }).inputValue(), path.join(backup_root, folders.older));
    await view.getByRole("button", { name: "Find changes" }).click();
    // While it runs it says how far it got, of both indexes' rows.
    await view.locator(".work-progress-count", { hasText: / of 1,001,006 files compared/ }).waitFor({ timeout: comparison_ms });
    await view.locator(".timeline-results").waitFor({ timeout: comparison_ms });

    const stats = await view.locator(".timeline-stat").evaluateAll((cards) =>
      cards.map((card) => [card.dataset.kind, card.querySelector(".timeline-stat-count").textContent]),
    );
    assert.deepEqual(stats, [
      ["missing", "0"],
      ["added", "1,001,000"],
      ["changed", "2"],
    ]);
    assert.match(await view.locator(".timeline-verdict").textContent(), /No absent files detected between backups/);
    // Not "only 1,001,002 files changed": the share of the newer backup they are.
    const summary = await view.locator(".timeline-results").getByText(/files are new or changed/).textContent();
    assert.match(summary, /^1,001,002 of the newer backup's 1,001,003 files are new or changed \(.+ of new data\)\.$/);
    assert.doesNotMatch(await view.locator(".timeline-results").textContent(), /only [\d,]+ files/);

    // The list opens on the added files, not on an empty table of absent ones.
    assert.equal(await view.getByRole("combobox", { name: "Change type" }).inputValue(), "added");
    const rows = view.locator(".timeline-table tbody tr");
    assert.equal(await rows.count(), 60);
    assert.match(await rows.first().textContent(), /Library\/Added\/f0000000\.dat/);
    assert.equal(await view.getByText("No changes match these filters.").count(), 0);
    // The first 5,000 differences: the two changed files, then 4,998 added ones.
    await view.locator(".timeline-results-count", { hasText: "4,998 results" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "timeline-million-1240.png") });

    // A kind the user picks holds.
    await view.getByRole("combobox", { name: "Change type" }).selectOption("changed");
    assert.equal(await rows.count(), 2);
    assert.deepEqual(problems, []);
    await close_page(page);
  });
});
