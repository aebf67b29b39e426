// The settings tab in Debian's Chromium against quarnel-testserver: the
// automatic update check and its stored setting (with the page's clock moved
// by the test), the manual check through the real backend, the install with its
// progress and relaunch, the cache breakdown and its clearing, and the
// diagnostics bundle. The shell's updater answers are stood in inside the
// page where a test needs an update to exist.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { open_app_page, start_suite, until } from "./harness.mjs";
import { artifacts, server_calls, stand_in_updater } from "./views_support.mjs";

const offer = { version: "0.2.0", currentVersion: "0.1.2", body: "Faster exports", date: "2026-12-01T10:00:00Z" };
const first_check_ms = 15_000;
const every_ms = 21_600_000;

describe("settings and the update flow", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let calls;

  let world;
  before(async () => {
    world = await start_suite();
    ({ home, sim, server, browser } = world);
    calls = server_calls(server);
  });

  after(async () => world?.stop());

  // A page whose stored update setting is `setting` (none: not stored) and
  // whose clock the test runs.
  async function open_page(setting) {
    const { page, problems } = await open_app_page(browser, server, {
      console_errors: false,
      before_goto: async (page) => {
        await page.addInitScript((value) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.clear();
          if (value !== null) localStorage.setItem("kqz_auto_update_check", value);
        }, setting ?? null);
        // The page's time stands still unless a test moves it.
        const start = Date.now();
        await page.clock.install({ time: start });
        await page.clock.pauseAt(start + 1000);
      },
    });
    return { page, problems };
  }

  const open_settings = (page) => page.locator('[data-tab="settings"]').click();
  const wait_calls = async (list, count) => {
    await until(() => list.length >= count, `${count} calls`).catch(() => {});
    assert.equal(list.length, count);
  };

  test("with automatic checks off nothing is checked until the user asks", async () => {
    const { page, problems } = await open_page("off");
    const updater = await stand_in_updater(page, async () => ({ ok: offer }));
    await page.clock.fastForward(first_check_ms + 1000);
    assert.deepEqual(updater, []);

    await open_settings(page);
    const auto = page.getByRole("checkbox", { name: "Automatically check for updates" });
    assert.equal(await auto.isChecked(), false);
    await page.getByRole("button", { name: "Check for Updates" }).click();
    await page.locator(".settings-update-status strong", { hasText: "Version 0.2.0 is available" }).waitFor();
    assert.deepEqual(updater, ["plugin:updater|check"]);
    await page.locator(".settings-release-notes summary", { hasText: "What's new" }).click();
    await page.getByText("Faster exports").waitFor();
    const banner = page.locator(".update-banner");
    await banner.getByText("Version 0.2.0 is available").waitFor();
    await page.screenshot({ path: path.join(artifacts, "settings-update-available-1240.png") });
    await banner.getByRole("button", { name: "Later" }).click();
    await banner.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Install and Relaunch" }).waitFor();

    // Switched on now, it takes effect at the next start only.
    await auto.check();
    assert.equal(await page.evaluate(() => localStorage.getItem("kqz_auto_update_check")), "on");
    await page.clock.fastForward(every_ms + 1000);
    assert.deepEqual(updater, ["plugin:updater|check"]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("automatic checks run 15 s after start and every 6 hours while the setting allows, failing silently", async () => {
    const { page, problems } = await open_page(null);
    const answers = [{ ok: null }, { err: "could not connect to updates.example: Network is unreachable" }];
    const updater = await stand_in_updater(page, async () => answers.shift() ?? { ok: null });
    await page.clock.fastForward(first_check_ms - 1000);
    assert.equal(updater.length, 0);
    await page.clock.fastForward(2000);
    await wait_calls(updater, 1);
    await open_settings(page);
    await page.getByText("Quarnel is up to date.").waitFor();
    await page.locator(".settings-last-checked", { hasText: /^Last checked \d\d:\d\d/ }).waitFor();

    // The periodic check fails: the status goes back to idle and shows nothing.
    await page.clock.fastForward(every_ms);
    await wait_calls(updater, 2);
    await page.getByText("Quarnel is up to date.").waitFor({ state: "detached" });
    assert.equal(await page.locator(".settings-update-error").count(), 0);

    // Turned off, the next period passes without a check.
    await page.getByRole("checkbox", { name: "Automatically check for updates" }).uncheck();
    await page.clock.fastForward(every_ms + 1000);
    assert.equal(updater.length, 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a build without an update key says the updater is not configured, and checks no more", async () => {
    const { page, problems } = await open_page("off");
    await open_settings(page);
    await page.getByRole("button", { name: "Check for Updates" }).click();
    // This build has no update-signing key: the backend has no updater.
    await page.locator(".settings-update-unconfigured", { hasText: "The updater is not configured in this build." }).waitFor();
    assert.equal(await page.locator(".settings-update-error").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Check for Updates" }).count(), 0);
    assert.equal(await page.getByRole("checkbox", { name: "Automatically check for updates" }).count(), 0);
    await page.getByText(/^Version 0\.1\.2$/).waitFor();
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    await page.locator(".settings-update-unconfigured", { hasText: "Güncelleyici bu sürümde yapılandırılmamış." }).waitFor();
    await page.getByRole("button", { name: "Switch to English" }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("installing reports its progress and relaunches", async () => {
    const { page, problems } = await open_page("off");
    let page_ref = page;
    const updater = await stand_in_updater(page, async (cmd) => {
      if (cmd === "plugin:updater|check") return { ok: offer };
      await calls.emit("updater-download-progress", { event: "Started", data: { contentLength: null } });
      await page_ref.getByText("Downloading…", { exact: true }).first().waitFor();
      const width = await page_ref.locator(".settings-progress-bar").evaluate((bar) => bar.style.width);
      assert.equal(width, "8%");
      await calls.emit("updater-download-progress", { event: "Started", data: { contentLength: 1000 } });
      await calls.emit("updater-download-progress", { event: "Progress", data: { chunkLength: 250 } });
      await page_ref.locator(".settings-update-status", { hasText: "Downloading… 25%" }).waitFor();
      await calls.emit("updater-download-progress", { event: "Finished" });
      return { ok: null };
    });
    await open_settings(page);
    await page.getByRole("button", { name: "Check for Updates" }).click();
    await page.locator(".settings-update-actions").getByRole("button", { name: "Install and Relaunch" }).click();
    await page.locator(".settings-update-status", { hasText: "Relaunching…" }).waitFor();
    await until(async () => (await calls.state()).process.includes("restart"), "the restart").catch(() => {});
    assert.ok((await calls.state()).process.includes("restart"));
    assert.deepEqual(updater, ["plugin:updater|check", "plugin:updater|download_and_install"]);
    page_ref = null;
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the cache breakdown, its clearing and the diagnostics bundle", async () => {
    const breakdown = (await calls.call("get_storage_breakdown", {})).ok;
    const thumbnails = breakdown.categories.find((category) => category.id === "thumbnails");
    mkdirSync(thumbnails.path, { recursive: true });
    writeFileSync(path.join(thumbnails.path, "thumb.jpg"), Buffer.alloc(1048576, 1));
    const kept = breakdown.categories.find((category) => category.id === "kept_orders");
    mkdirSync(kept.path, { recursive: true });
    writeFileSync(path.join(kept.path, "comparison-fingerprints.bin"), Buffer.alloc(100, 1));

    const { page, problems } = await open_page("off");
    await open_settings(page);
    const row = page.locator('.settings-table tr[data-category="thumbnails"]');
    await row.getByText("Photo Thumbnails").waitFor();
    assert.deepEqual(await row.locator("td").allTextContents(), ["Photo Thumbnails", thumbnails.path, "1", "1 MB"]);
    const kept_row = page.locator('.settings-table tr[data-category="kept_orders"]');
    assert.deepEqual((await kept_row.locator("td").allTextContents()).slice(0, 3), [
      "Listing Orders & Comparison Fingerprints",
      kept.path,
      "1",
    ]);
    await page.locator(".settings-total-size", { hasText: "1 MB" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "settings-storage-1240.png") });

    await page.locator(".settings-card-actions").getByRole("button", { name: "Clear Cache" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Confirm Cache Purge" });
    await confirm.getByRole("button", { name: "Clear Cache" }).click();
    await page.locator(".toast.success", { hasText: "Cache successfully purged (1 MB)." }).waitFor();
    await page.locator(".settings-total-size", { hasText: "0 B" }).waitFor();
    assert.equal(await page.locator(".settings-card-actions").getByRole("button", { name: "Clear Cache" }).isDisabled(), true);
    assert.equal(existsSync(path.join(thumbnails.path, "thumb.jpg")), false);
    assert.equal(existsSync(path.join(kept.path, "comparison-fingerprints.bin")), false);

    await page.locator(".settings-diagnostics").getByRole("button", { name: "Export Diagnostics Bundle" }).click();
    const note = page.locator(".settings-bundle-note");
    await note.waitFor();
    const bundle = (await note.textContent()).replace("Diagnostics bundle exported: ", "");
    assert.ok(bundle.startsWith(path.join(home.home, "Downloads")), bundle);
    assert.ok(existsSync(bundle), bundle);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
