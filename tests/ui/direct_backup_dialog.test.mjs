// The direct backup dialog tried as a new user would, in Debian's Chromium
// against quarnel-testserver in a generated home with two simulated iPhones
// and Debian's own idevicebackup2 as the engine, backing up the simulated
// device over its mobilebackup2 service:
// a failure leaves the destination open to change, an earlier outcome never
// greets the next backup, the device selected in the sidebar is the one
// backed up, the user's own stop is no failure, and resuming is offered only
// for an interrupted backup.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { deadline_ms, start_suite, until } from "./harness.mjs";
import { artifacts, open_page, server_routes } from "./device_support.mjs";

const first_udid = "00008110-001A2D8E3C12801E";
const second_udid = "00008120-000A11B22C33D44E";
const tiny_usage = { TotalDataCapacity: 4194304, TotalDataAvailable: 2097152, AmountDataAvailable: 2097152 };
const huge_usage = { TotalDataCapacity: 2 ** 52, TotalDataAvailable: 0, AmountDataAvailable: 0 };

// The second device's backup service: `config` of the simulated
// mobilebackup2 (the files it sends, how slowly, whether it goes away).
function backup_service(config) {
  return { "com.apple.mobilebackup2": config };
}

describe("the direct backup dialog as a new user meets it", { concurrency: false }, () => {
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
      devices: {
        devices: [
          { udid: first_udid, name: "Test iPhone", values: { "com.apple.disk_usage": huge_usage } },
          // libimobiledevice 1.3 presents the pairing's root certificate.
          { udid: second_udid, name: "Second iPhone", client_certificate: "host_or_root", values: { "com.apple.disk_usage": tiny_usage } },
        ],
      },
      dialogs: () => Array(8).fill(target),
      browser: { colorScheme: "dark", viewport: { width: 1240, height: 860 } },
    });
    // The server as built: the engine it finds is Debian's /usr/bin/idevicebackup2.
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

  async function open_dialog(page) {
    await page.getByRole("button", { name: "Back Up iPhone" }).click();
    const dialog = page.getByRole("dialog", { name: "Direct iPhone Backup" });
    await dialog.waitFor();
    return dialog;
  }

  async function choose_target(dialog) {
    await dialog.getByRole("button", { name: "Browse..." }).click();
    await dialog.locator(".direct-backup-volume[aria-pressed=true]", { hasText: target }).waitFor();
  }

  async function select_in_sidebar(page, udid) {
    const devices = page.getByRole("combobox", { name: "2 iPhones Connected" });
    await devices.waitFor();
    await devices.selectOption(udid);
  }

  test("after a failure another destination can be chosen, and reopening starts at the setup", async () => {
    const { page, problems } = await open_page(browser, server);
    await select_in_sidebar(page, first_udid);
    const dialog = await open_dialog(page);
    await dialog.locator(".direct-backup-device", { hasText: "Test iPhone" }).waitFor();
    await dialog.getByRole("button", { name: "Start Backup" }).click();
    const failure = page.getByRole("dialog", { name: "Backup Incomplete" });
    await failure.locator(".direct-backup-failure-title", { hasText: "Insufficient Disk Space" }).waitFor();

    // Back to the destinations, where a folder is chosen anew.
    await failure.getByRole("button", { name: "Choose Another Destination" }).click();
    await dialog.getByRole("heading", { name: "Select Destination" }).waitFor();
    await choose_target(dialog);
    await page.screenshot({ path: path.join(artifacts, "direct-backup-destination-again-1240.png") });

    // A failure seen, the dialog closed and opened again: the setup greets.
    await failure.getByRole("button", { name: "Choose Another Destination" }).waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Start Backup" }).click();
    await failure.locator(".direct-backup-failure-title", { hasText: "Insufficient Disk Space" }).waitFor();
    await failure.locator(".modal-actions").getByRole("button", { name: "Close" }).click();
    await failure.waitFor({ state: "detached" });
    const again = await open_dialog(page);
    await again.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Backup Incomplete" }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // Waits until no backup runs any more.
  async function backup_ended() {
    await until(async () => (await routes.call("get_active_backup_status")).ok.isRunning === false, "the backup to end");
  }

  test("with two devices the one selected in the sidebar is backed up, and the user's stop is no failure", async () => {
    // A device that takes its time: a tenth of a second for each of 400 files.
    await sim.control({ op: "set", udid: second_udid, services: backup_service({ generated: { count: 400, size: 4096 }, file_delay: 0.1 }) });
    const { page, problems } = await open_page(browser, server);
    await select_in_sidebar(page, second_udid);
    const dialog = await open_dialog(page);
    await dialog.locator(".direct-backup-device", { hasText: "Second iPhone" }).waitFor();
    await choose_target(dialog);
    await dialog.getByRole("button", { name: "Start Backup" }).click();
    const running = page.getByRole("dialog", { name: "Backing up: Second iPhone" });
    await running.waitFor();
    const status = (await routes.call("get_active_backup_status")).ok;
    assert.equal(status.udid, second_udid);
    assert.equal(status.isRunning, true);
    // The engine writes into the selected device's folder, with the device's files.
    await until(() => existsSync(path.join(target, second_udid, "Status.plist")), "the engine to write the device's folder");
    assert.equal(existsSync(path.join(target, first_udid)), false);

    // The user's own stop: a neutral face that keeps the copied files, with
    // the way on; no red failure.
    await running.getByRole("button", { name: "Pause / Stop Backup" }).click();
    const stopped = page.getByRole("dialog", { name: "Backup Stopped" });
    await stopped.waitFor({ timeout: deadline_ms * 2 });
    await stopped.getByText("You stopped the backup.", { exact: false }).waitFor();
    assert.equal(await page.locator(".direct-backup-finished.failure").count(), 0);
    assert.equal(await stopped.locator(".direct-backup-failure-title").count(), 0);
    await stopped.getByRole("button", { name: "Resume Backup" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "direct-backup-stopped-1240.png") });
    await backup_ended();

    // Some small files written are nothing to resume: the setup offers a plain start.
    await stopped.getByRole("button", { name: "Choose Another Destination" }).click();
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("resuming is offered only for an interrupted backup of the device in the destination", async () => {
    // The engine's backup breaks off after 10 of 12 files of 2 MiB: the device
    // closes the connection. The start registers the folder among the known
    // backup folders, where the dialog looks for what can be resumed.
    await sim.control({
      op: "set",
      udid: second_udid,
      services: backup_service({ generated: { count: 12, size: 2 * 1048576 }, disconnect_after_files: 10, disconnect: "close" }),
    });
    const broken = await routes.call("start_direct_backup", { targetDir: target, udid: second_udid });
    assert.ok("ok" in broken, JSON.stringify(broken));
    await backup_ended();
    const folder = path.join(target, second_udid);
    const listed = (await routes.call("list_raw_backup_candidates")).ok ?? [];
    const interrupted = listed.find((candidate) => candidate.path === folder);
    assert.ok(interrupted && !interrupted.isComplete && interrupted.sizeBytes > 5 * 1048576, JSON.stringify(listed));

    const { page, problems } = await open_page(browser, server);
    await select_in_sidebar(page, second_udid);
    let dialog = await open_dialog(page);
    await choose_target(dialog);
    await dialog.locator(".direct-backup-resume", { hasText: "Previous progress detected (" }).waitFor();
    await dialog.getByRole("button", { name: "Resume Backup" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "direct-backup-resume-offer-1240.png") });

    // The other device has nothing to resume there.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await select_in_sidebar(page, first_udid);
    dialog = await open_dialog(page);
    await choose_target(dialog);
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // Resumed to its end, the backup is finished: nothing to resume any more.
    // (The service's settings are merged: the break is taken back explicitly.)
    await sim.control({
      op: "set",
      udid: second_udid,
      services: backup_service({ generated: { count: 12, size: 2 * 1048576 }, disconnect_after_files: null }),
    });
    const resumed = await routes.call("start_direct_backup", { targetDir: target, udid: second_udid });
    assert.ok("ok" in resumed, JSON.stringify(resumed));
    await backup_ended();
    await until(() => readFileSync(path.join(folder, "Status.plist")).includes("finished"), "the backup to finish");
    await select_in_sidebar(page, second_udid);
    dialog = await open_dialog(page);
    await choose_target(dialog);
    await dialog.getByRole("button", { name: /old backup folder/ }).waitFor();
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // The folder chooser is a native dialog: its title is the backend's, in
  // the language the page names.
  test("the folder chooser is titled in the interface's language", async () => {
    const { page, problems } = await open_page(browser, server);
    const last_title = async () => (await routes.state()).dialogs.at(-1);
    const cases = [
      { language: "en", open: "Back Up iPhone", dialog: "Direct iPhone Backup", browse: "Browse...", cancel: "Cancel", title: "iPhone Backup Destination" },
      { language: "tr", open: "iPhone'u Yedekle", dialog: "Doğrudan iPhone Yedeği", browse: "Gözat...", cancel: "İptal", title: "iPhone Yedek Hedefi" },
    ];
    for (const c of cases) {
      await set_language(page, c.language);
      await page.getByRole("button", { name: c.open, exact: true }).click();
      const dialog = page.getByRole("dialog", { name: c.dialog });
      await dialog.getByRole("button", { name: c.browse }).click();
      await dialog.locator(".direct-backup-volume[aria-pressed=true]", { hasText: target }).waitFor();
      assert.equal(await last_title(), c.title, c.language);
      await dialog.getByRole("button", { name: c.cancel, exact: true }).click();
      await dialog.waitFor({ state: "detached" });
    }
    // The next page starts in English again.
    await set_language(page, "en");
    assert.deepEqual(problems, []);
    await page.close();
  });

  async function set_language(page, language) {
    const shown = async () => (await page.locator(".language-toggle").textContent()).trim().toLowerCase();
    if ((await shown()) !== language) await page.locator(".language-toggle").click();
    await page.waitForFunction((wanted) => document.querySelector(".language-toggle")?.textContent.trim().toLowerCase() === wanted, language);
  }
});
