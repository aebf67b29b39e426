// Long work that says how far it got and can be stopped, in Debian's Chromium
// against quarnel-testserver: the integrity audit of a generated backup of
// 1,500 files and the comparison of two backups of 600, each stopped at half.
// The server paces its file checks (a test hook, a pause per file) so that
// half of the work lasts long enough to be caught there.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { open_tab } from "./backup_views_support.mjs";
import {
  artifacts,
  close_page,
  generate_backups,
  open_app_page,
  start_suite,
  system_backup_root,
  until,
} from "./harness.mjs";

const udid = "00008110-001A2D8E3C12804C";
const device = { udid, deviceName: "Long iPhone" };
const folders = { audited: `${udid}-big`, older: `${udid}-older`, newer: `${udid}-newer` };
// A pause per file checked: 1,500 files on a pool of a few threads take seconds.
const file_pause_us = 40_000;

function bulk(count) {
  return { count, domain: "HomeDomain", pathTemplate: "Library/Long/f_{i:05d}.txt", size: 16, store: true };
}

function backup_tree() {
  return {
    backups: [
      { folder: folders.audited, device, info: { lastBackupDate: "2025-03-01T10:00:00Z" }, bulk: bulk(1500) },
      { folder: folders.older, device, info: { lastBackupDate: "2025-01-01T10:00:00Z" }, bulk: bulk(600) },
      {
        folder: folders.newer,
        device,
        info: { lastBackupDate: "2025-02-01T10:00:00Z" },
        bulk: bulk(600),
        files: [{ domain: "HomeDomain", path: "Library/added.txt", content: "new" }],
      },
    ],
  };
}

// The count of a progress line ("750 of 1,500 files checked (50%)") and its total.
function progress_of(text) {
  const match = /^([\d,]+) of ([\d,]+) files/.exec(text ?? "");
  return match ? { checked: Number(match[1].replaceAll(",", "")), total: Number(match[2].replaceAll(",", "")) } : null;
}

describe("the audit and the comparison report progress and stop", { concurrency: false }, () => {
  let world;
  let home;
  let server;
  let browser;

  before(async () => {
    world = await start_suite({
      prepare: (home) => generate_backups(system_backup_root(home), backup_tree()),
      server_env: { QUARNEL_TEST_ANALYSIS_FILE_PAUSE_US: String(file_pause_us) },
    });
    ({ home, server, browser } = world);
  });

  after(async () => world?.stop());

  // Waits until the panel's progress line shows at least half of its total,
  // then stops the run; answers the progress seen at the click.
  async function stop_at_half(panel) {
    const line = panel.locator(".work-progress-count");
    let seen = null;
    await until(
      async () => {
        seen = progress_of(await line.textContent().catch(() => ""));
        return seen !== null && seen.checked * 2 >= seen.total;
      },
      "half of the files",
      { timeout_ms: 120_000 },
    );
    await panel.getByRole("button", { name: "Stop" }).click();
    return seen;
  }

  test("an audit stopped at half shows how far it got and no result", async () => {
    const { page, problems } = await open_app_page(browser, server, { console_errors: false });
    await open_tab(page, "audit", folders.audited);
    const view = page.locator(".audit-view");
    await view.locator(".audit-path", { hasText: folders.audited }).waitFor();
    await view.getByRole("button", { name: "Inspect backup" }).click();
    const panel = view.locator(".audit-wait");
    await panel.getByText("Reading every file from start to finish").waitFor();
    await panel.locator(".work-progress-count", { hasText: / of 1,500 files checked \(\d+%\)$/ }).waitFor({ timeout: 60_000 });
    await page.screenshot({ path: path.join(artifacts, "audit-progress-1240.png") });
    const at_stop = await stop_at_half(panel);
    assert.equal(at_stop.total, 1500);

    const notice = view.locator(".audit-stopped");
    await notice.waitFor({ timeout: 60_000 });
    const stopped_after = Number(/stopped after ([\d,]+) files/.exec(await notice.textContent())[1].replaceAll(",", ""));
    assert.ok(stopped_after >= at_stop.checked && stopped_after < 1500, `stopped after ${stopped_after} of 1,500`);
    assert.match(await notice.textContent(), /An inspection that did not finish gives no result/);
    // No verdict, no facts, no error: the explainer again, and the run button as at first.
    assert.equal(await view.locator(".audit-result").count(), 0);
    assert.equal(await view.locator(".audit-facts").count(), 0);
    assert.equal(await view.locator("[role=alert]").count(), 0);
    assert.equal(await panel.count(), 0);
    await view.getByRole("button", { name: "Inspect backup" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "audit-stopped-1240.png") });

    // The same words in Turkish.
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    await view.locator(".audit-stopped", { hasText: /^Denetim [\d.]+ dosyadan sonra durduruldu\./ }).waitFor();
    await page.getByRole("button", { name: "Switch to English" }).click();
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("a comparison stopped at half shows how far it got and no result", async () => {
    const { page, problems } = await open_app_page(browser, server, { console_errors: false });
    await open_tab(page, "timeline", folders.newer);
    const view = page.locator(".timeline-view");
    await page.waitForFunction(() => document.querySelectorAll(".timeline-pair select")[0]?.value !== "");
    assert.equal(await view.getByRole("combobox", { name: "Before" }).inputValue(), path.join(system_backup_root(home), folders.older));
    await view.getByRole("button", { name: "Find changes" }).click();
    const panel = view.locator(".timeline-wait");
    await panel.getByText("Comparing two data maps").waitFor();
    const at_stop = await stop_at_half(panel);
    assert.equal(at_stop.total, 600 + 601);

    const notice = view.locator(".timeline-stopped");
    await notice.waitFor({ timeout: 60_000 });
    const stopped_after = Number(/stopped after ([\d,]+) files/.exec(await notice.textContent())[1].replaceAll(",", ""));
    assert.ok(stopped_after >= at_stop.checked && stopped_after < 1201, `stopped after ${stopped_after} of 1,201`);
    assert.equal(await view.locator(".timeline-results").count(), 0);
    assert.equal(await view.locator("[role=alert]").count(), 0);
    assert.equal(await view.getByRole("button", { name: "Find changes" }).isDisabled(), false);
    await page.screenshot({ path: path.join(artifacts, "timeline-stopped-1240.png") });
    assert.deepEqual(problems, []);
    await close_page(page);
  });
});
