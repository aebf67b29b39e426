// What the user chooses holds, in Debian's Chromium against quarnel-testserver
// with the simulated phone attached and generated backups in the system
// backup folder: the phone's own backup, another phone's finished backup and
// a third phone's unfinished one (the folder written last). The chosen backup
// stays through rescans and device events and after a restart; the backup
// wizard gives the attached phone's figures; the files tab keeps its page
// when the user comes back to it.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync, utimesSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import {
  artifacts,
  close_page,
  generate_backups,
  open_app_page,
  server_calls,
  start_server,
  start_suite,
  system_backup_root,
  until,
} from "./harness.mjs";

const mine = { udid: "00008110-001A2D8E3C12803B", name: "Held iPhone" };
const other = { udid: "00008030-00000000000000AA", name: "Other iPhone" };
const unfinished = { udid: "00008101-00000000000000BB", name: "Half iPhone" };
const second = { udid: "00008120-00000000000000CC", name: "Second iPhone" };
const rescan_ms = 30_000;

function backup_tree() {
  return {
    backups: [
      {
        folder: mine.udid,
        device: { udid: mine.udid, deviceName: mine.name },
        info: { lastBackupDate: "2025-01-10T10:00:00Z" },
        bulk: { count: 420, domain: "HomeDomain", pathTemplate: "Library/Docs/Doc_{i:04d}.txt", size: 300, store: true },
      },
      {
        folder: other.udid,
        device: { udid: other.udid, deviceName: other.name },
        info: { lastBackupDate: "2025-02-10T10:00:00Z" },
        files: [{ domain: "HomeDomain", path: "Library/other.txt", content: "another phone" }],
      },
      {
        folder: unfinished.udid,
        device: { udid: unfinished.udid, deviceName: unfinished.name },
        status: { snapshotState: "uploading" },
        bulk: { count: 13, domain: "HomeDomain", pathTemplate: "Library/Half/h_{i:02d}.bin", size: 50, store: true },
      },
    ],
  };
}

describe("the user's choices hold, with the simulated phone attached", { concurrency: false }, () => {
  let world;
  let home;
  let server;
  let browser;
  let backup_root;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        backup_root = system_backup_root(home);
        generate_backups(backup_root, backup_tree());
        // The unfinished backup of a third phone is the folder written last, as
        // a backup under way would be.
        const day_ago = new Date(Date.now() - 86_400_000);
        for (const folder of [mine.udid, other.udid]) utimesSync(path.join(backup_root, folder), day_ago, day_ago);
      },
      devices: { devices: [{ udid: mine.udid, name: mine.name }] },
    });
    ({ home, server, browser } = world);
  });

  after(async () => world?.stop());

  // A page whose backup scans and listings are counted as they are answered.
  async function open_page({ clock = false } = {}) {
    const answered = { list_local_backups: 0, list_backup_files: 0 };
    const { page, problems } = await open_app_page(browser, server, {
      console_errors: false,
      before_goto: async (page) => {
        if (clock) await page.clock.install();
        await page.route(`${server.origin}/__quarnel/invoke`, async (route) => {
          const { cmd } = route.request().postDataJSON();
          const response = await route.fetch();
          await route.fulfill({ response });
          if (cmd in answered) answered[cmd] += 1;
        });
      },
    });
    await page.locator(".sidebar-device-name", { hasText: mine.name }).waitFor();
    return { page, problems, answered };
  }

  const source = (page) => page.locator(".sidebar-source select");
  const stored_choice = (page) => page.evaluate(() => localStorage.getItem("quarnel_chosen_backup"));

  // Waits for a rescan to be answered and applied (the refresh button is back).
  async function rescanned(page, answered, before) {
    await until(() => answered.list_local_backups > before, "a rescan");
    await page.getByRole("button", { name: "Refresh Backups" }).and(page.locator(":enabled")).waitFor();
  }

  test("another phone's backup, once chosen, holds through 60 s of rescans and device events, and after a restart", async () => {
    const { page, problems, answered } = await open_page({ clock: true });
    // A backup-bound tab shows the selected backup: by the rule, the phone's own.
    await page.locator('[data-tab="calendar"]').click();
    await page.waitForFunction((value) => document.querySelector(".sidebar-source select")?.value === value, mine.udid);

    await source(page).selectOption(other.udid);
    assert.equal(await stored_choice(page), path.join(backup_root, other.udid));

    // Thirty seconds: the rescan runs, and leaves the choice alone.
    let scans = answered.list_local_backups;
    await page.clock.fastForward(rescan_ms + 500);
    await rescanned(page, answered, scans);
    assert.equal(await source(page).inputValue(), other.udid);

    // A second phone comes and goes: device events, the first making it the active device.
    const events = server_calls(server);
    await events.emit("device-attached", {
      deviceId: 71,
      serialNumber: second.udid,
      connectionType: "USB",
      name: second.name,
      productType: "iPhone15,2",
      productVersion: "17.4.1",
      isPasswordProtected: false,
    });
    await page.locator(".sidebar-device-count", { hasText: "2 iPhones Connected" }).waitFor();
    // The new phone has no backup: every backup is another phone's now.
    await page.waitForFunction(() => {
      const groups = document.querySelectorAll(".sidebar-source optgroup");
      return groups.length === 1 && groups[0].label === "Other Device Backups";
    });
    assert.equal(await source(page).inputValue(), other.udid);
    await events.emit("device-detached", 71);
    await page.locator(".sidebar-device-name", { hasText: mine.name }).waitFor();
    assert.equal(await source(page).inputValue(), other.udid);

    // Sixty seconds in all: a second rescan, the choice still there.
    scans = answered.list_local_backups;
    await page.clock.fastForward(rescan_ms + 500);
    await rescanned(page, answered, scans);
    assert.equal(await source(page).inputValue(), other.udid);
    assert.ok(answered.list_local_backups >= 3, `scans: ${answered.list_local_backups}`);
    assert.deepEqual(problems, []);

    // A restart: a new backend on the same address, the page loaded again.
    const port = server.port;
    await server.stop();
    server = world.server = await start_server(process.env.QUARNEL_TESTSERVER, home.env, ["--port", String(port)]);
    await page.goto(server.url);
    await page.locator(".app-container[data-device-events=listening]").waitFor();
    await page.locator('[data-tab="calendar"]').click();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source optgroup").length === 2);
    await page.waitForFunction((value) => document.querySelector(".sidebar-source select")?.value === value, other.udid);
    await page.locator(".calendar-view-container").waitFor();

    // A choice whose backup is gone ends with it: the rule chooses again.
    const gone = path.join(home.root, "moved-away");
    rmSync(gone, { recursive: true, force: true });
    mkdirSync(gone);
    renameSync(path.join(backup_root, other.udid), path.join(gone, other.udid));
    try {
      scans = answered.list_local_backups;
      await page.getByRole("button", { name: "Refresh Backups" }).click();
      await rescanned(page, answered, scans);
      await page.waitForFunction((value) => document.querySelector(".sidebar-source select")?.value === value, mine.udid);
      assert.equal(await stored_choice(page), null);
    } finally {
      renameSync(path.join(gone, other.udid), path.join(backup_root, other.udid));
    }
    await close_page(page);
  });

  test("the backup wizard gives the attached phone's figures, not those of another phone's unfinished backup", async () => {
    const { page, problems } = await open_page();
    const calls = server_calls(server);
    const own = (await calls.call("get_live_backup_status", { udid: mine.udid })).ok;
    const newest = (await calls.call("get_live_backup_status", { udid: null })).ok;
    assert.equal(newest.activeBackupName, unfinished.udid, "the folder written last is the unfinished one");
    assert.equal(own.activeBackupName, mine.udid);
    assert.ok(own.totalFiles > 420, `the phone's own backup: ${JSON.stringify(own)}`);

    await page.getByRole("button", { name: "Backup Wizard" }).click();
    const wizard = page.getByRole("dialog", { name: "iPhone Backup Wizard" });
    const line = wizard.locator(".wizard-status-line");
    await line.filter({ hasText: "files ready on disk" }).waitFor();
    assert.equal(await line.textContent(), `${own.formattedSize} • ${own.totalFiles.toLocaleString("en-US")} files ready on disk`);
    assert.notEqual(await line.textContent(), `${newest.formattedSize} • ${newest.totalFiles} files ready on disk`);
    await page.screenshot({ path: path.join(artifacts, "wizard-own-device-1240.png") });
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("the files tab keeps its page when the user comes back, and its range gives the total", async () => {
    const { page, problems, answered } = await open_page();
    await source(page).selectOption(mine.udid);
    await page.locator('[data-tab="files"]').click();
    const range = page.locator("[data-files-range]");
    await range.filter({ hasText: /^1–200 of 420$/ }).waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await range.filter({ hasText: /^201–400 of 420$/ }).waitFor();
    const first_name = await page.locator(".file-table tbody tr .file-name").first().textContent();
    assert.equal(first_name, "Doc_0200.txt");
    await page.locator(".file-table tbody tr").nth(3).getByRole("checkbox").check();
    const listings = answered.list_backup_files;

    await page.locator('[data-tab="dashboard"]').click();
    await page.locator(".dashboard-view").waitFor();
    await page.locator('[data-tab="files"]').click();
    // The same page at once: never "Loading", no listing asked for.
    assert.equal(await range.textContent(), "201–400 of 420");
    assert.equal(await page.locator(".file-table tbody tr .file-name").first().textContent(), first_name);
    assert.equal(await page.locator(".file-table tbody tr").nth(3).getByRole("checkbox").isChecked(), true);
    await page.getByText("1 file selected").waitFor();
    await new Promise((resolve) => setTimeout(resolve, 500)); // beyond the listing's 200 ms wait
    assert.equal(answered.list_backup_files, listings);

    // Refresh still lists again; in Turkish the range reads its own way.
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await until(() => answered.list_backup_files > listings, "the listing asked again");
    await range.filter({ hasText: /^201–400 of 420$/ }).waitFor();
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    await range.filter({ hasText: /^201–400 \/ toplam 420$/ }).waitFor();
    await page.getByRole("button", { name: "Switch to English" }).click();
    assert.deepEqual(problems, []);
    await close_page(page);
  });
});
