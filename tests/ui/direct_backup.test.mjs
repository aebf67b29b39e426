// The direct backup dialog in Debian's Chromium against quarnel-testserver in
// a generated home, with one simulated iPhone and Debian's own
// idevicebackup2 as the engine (the server as built finds /usr/bin's), which
// backs up the simulated device over its mobilebackup2 service. The device
// sends its files slowly, so the engine stays while the test's own progress
// events drive the running face; the backend's start, space rule and stop and
// the engine are real.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { deadline_ms, start_suite, until } from "./harness.mjs";
import { artifacts, open_page, progress, server_routes } from "./device_support.mjs";

const udid = "00008110-001A2D8E3C12801E";
const tiny_usage = { TotalDataCapacity: 4194304, TotalDataAvailable: 2097152, AmountDataAvailable: 2097152 };
const huge_usage = { TotalDataCapacity: 2 ** 52, TotalDataAvailable: 0, AmountDataAvailable: 0 };
// A tenth of a second for each of 900 small files: the engine runs for minutes.
const slow_backup = { "com.apple.mobilebackup2": { generated: { count: 900, size: 4096 }, file_delay: 0.1 } };

describe("the direct backup dialog", { concurrency: false }, () => {
  let world;
  let sim;
  let server;
  let browser;
  let routes;
  let target;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        target = path.join(home.root, "Backups");
        mkdirSync(target, { recursive: true });
      },
      // libimobiledevice 1.3 presents the pairing's root certificate.
      devices: { devices: [{ udid, name: "Test iPhone", client_certificate: "host_or_root", values: { "com.apple.disk_usage": huge_usage }, services: slow_backup }] },
      // One answer for each test's Browse..., when node --test runs them all.
      dialogs: () => [target, target, target],
      browser: { colorScheme: "dark", viewport: { width: 1240, height: 860 } },
    });
    ({ sim, server, browser } = world);
    routes = server_routes(server);
  });

  after(async () => {
    // The engine ends before the server goes: left exiting, it would be
    // adopted by the next backend that starts a backup of this device.
    if (routes) {
      await routes.call("cancel_direct_backup");
      await until(async () => (await routes.call("get_active_backup_status")).ok?.isRunning === false, "the engine to end");
    }
    await world?.stop();
  });

  // The dialog of a page, set up for a backup of the simulated iPhone into
  // the target folder.
  async function set_up_backup() {
    const { page } = await open_page(browser, server);
    await page.locator(".sidebar-device-name", { hasText: "Test iPhone" }).waitFor();
    await page.getByRole("button", { name: "Back Up iPhone" }).click();
    const dialog = page.getByRole("dialog", { name: "Direct iPhone Backup" });
    await dialog.waitFor();
    await dialog.locator(".direct-backup-device", { hasText: "Test iPhone" }).waitFor();
    await dialog.getByRole("button", { name: "Browse..." }).click();
    await dialog.locator(".direct-backup-volume[aria-pressed=true]", { hasText: target }).waitFor();
    return { page, dialog };
  }

  // The running face of a backup started with room for it.
  async function start_backup(page, start) {
    await start.click();
    const running = page.getByRole("dialog", { name: "Backing up: Test iPhone" });
    await running.waitFor();
    await running.locator(".modal-close").waitFor({ state: "detached" });
    return running;
  }

  test("a backup that does not fit fails with its title and details, and runs after a retry", async () => {
    const { page, dialog } = await set_up_backup();
    await page.screenshot({ path: path.join(artifacts, "direct-backup-setup-1240.png") });

    // The device reports more used space than any disk has.
    await dialog.getByRole("button", { name: "Start Backup" }).click();
    const failure = page.getByRole("dialog", { name: "Backup Incomplete" });
    await failure.locator(".direct-backup-failure-title", { hasText: "Insufficient Disk Space" }).waitFor();
    await failure.getByText("The destination drive does not have enough free space.", { exact: false }).waitFor();
    await failure.getByText("Technical details").click();
    assert.match(await failure.locator(".direct-backup-details pre").textContent(), /^free=[\d.]+ [KMGT]?B; required=[\d.]+ [KMGT]?B$/);
    await page.screenshot({ path: path.join(artifacts, "direct-backup-no-space-1240.png") });

    // With room for it, Retry starts the engine.
    await sim.control({ op: "set", udid, values: { "com.apple.disk_usage": tiny_usage } });
    await start_backup(page, failure.getByRole("button", { name: "Retry" }));
    await page.close();
  });

  // Room for a backup. Where node --test runs the tests with one server, an
  // earlier test's backup ends first.
  async function make_room() {
    await routes.call("cancel_direct_backup");
    await until(async () => (await routes.call("get_active_backup_status")).ok.isRunning === false, "the backup to end");
    await sim.control({ op: "set", udid, values: { "com.apple.disk_usage": tiny_usage } });
  }

  // A backup running with room for it, on a page of its own.
  async function running_backup() {
    await make_room();
    const { page, dialog } = await set_up_backup();
    return { page, running: await start_backup(page, dialog.getByRole("button", { name: "Start Backup" })) };
  }

  test("a running backup shows speed and time left, and stops", async () => {
    const { page, running } = await running_backup();

    // The backend's own events arrive every second too; each case is sent
    // until the page shows it between two of them.
    const cases = [
      [{ speedBytesPerSec: 12.34 * 1048576, etaSeconds: 5400, percent: 41.6 }, "12.3 MB/s", "~1.5 h", "42%"],
      [{ speedBytesPerSec: 0.5 * 1048576, etaSeconds: 150, percent: 60, isEstimated: true }, "0.5 MB/s", "~3 min", "~60%"],
      [{ speedBytesPerSec: null, etaSeconds: 42, percent: 0.5 }, "Active", "~42 s", "1%"],
      [{ speedBytesPerSec: 3 * 1048576, etaSeconds: null, percent: 70 }, "3.0 MB/s", "Calculating...", "70%"],
    ];
    for (const [fields, speed, eta, percent] of cases) {
      const wanted = [speed, eta, percent];
      let shown = [];
      for (let attempt = 0; attempt < 20; attempt++) {
        await routes.emit("direct-backup-progress", progress({ ...fields, transferredFormatted: "1.2 GB", filesTransferred: 1234 }));
        shown = await running.evaluate((node) => [
          node.querySelectorAll(".backup-telemetry-val")[0]?.textContent,
          node.querySelectorAll(".backup-telemetry-val")[2]?.textContent,
          node.querySelector(".backup-sync-percentage")?.textContent,
        ]);
        if (JSON.stringify(shown) === JSON.stringify(wanted)) break;
      }
      assert.deepEqual(shown, wanted, JSON.stringify(fields));
    }
    await page.screenshot({ path: path.join(artifacts, "direct-backup-running-1240.png") });

    // Stopping: the engine ends and the stop is reported as the user's own, not as a failure.
    await running.getByRole("button", { name: "Pause / Stop Backup" }).click();
    const stopped = page.getByRole("dialog", { name: "Backup Stopped" });
    await stopped.getByRole("button", { name: "Resume Backup" }).waitFor({ timeout: deadline_ms * 2 });
    assert.deepEqual((await routes.call("get_active_backup_status")).ok.isRunning, false);
    await page.close();
  });

  test("a second window finds the backup running; restart and shut down are refused", async () => {
    // Started as the dialog starts it, without a page of its own.
    await make_room();
    const started = await routes.call("start_direct_backup", { targetDir: target, udid });
    if (!("ok" in started)) throw new Error(`the backup did not start: ${JSON.stringify(started)}`);
    // A second window finds the backup running; restart and shut down of
    // this device are refused before any confirmation.
    const second = await open_page(browser, server);
    await second.page.getByRole("button", { name: "Back Up iPhone" }).click();
    await second.page.getByRole("dialog", { name: "Backing up: Test iPhone" }).waitFor();
    await second.page.close();
    const third = await open_page(browser, server);
    await third.page.locator('[data-tab="diagnostics"]').click();
    const card = third.page.locator(".diagnostic-device", { hasText: "Test iPhone" });
    await card.getByRole("button", { name: "Restart" }).click();
    await third.page
      .locator(".diagnostics-banner.error[role=alert]", { hasText: "Cannot restart or shut down the device while an active backup is running." })
      .waitFor();
    assert.equal(await third.page.getByRole("alertdialog").count(), 0);
    await card.getByRole("button", { name: "Shut Down" }).click();
    assert.equal(await third.page.getByRole("alertdialog").count(), 0);
    await third.page.screenshot({ path: path.join(artifacts, "device-status-backup-running-1240.png") });
    await third.page.close();
  });
});
