// The direct backup dialog tried as a new user would, in Debian's Chromium
// against quarnel-testserver in a generated home with two simulated iPhones
// and the direct-backup tests' stand-in engine beside a copy of the server:
// a failure leaves the destination open to change, an earlier outcome never
// greets the next backup, the device selected in the sidebar is the one
// backed up, the user's own stop is no failure, and resuming is offered only
// for an interrupted backup.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { deadline_ms, launch_view_browser, make_home, start_server, until } from "./harness.mjs";
import { artifacts, open_page, server_routes, source_dir, start_devicesim } from "./device_support.mjs";

const first_udid = "00008110-001A2D8E3C12801E";
const second_udid = "00008120-000A11B22C33D44E";
const tiny_usage = { TotalDataCapacity: 4194304, TotalDataAvailable: 2097152, AmountDataAvailable: 2097152 };
const huge_usage = { TotalDataCapacity: 2 ** 52, TotalDataAvailable: 0, AmountDataAvailable: 0 };

function server_with_engine(root, scenario) {
  const bin = path.join(root, "bin");
  mkdirSync(bin, { recursive: true });
  const program = path.join(bin, "quarnel-testserver");
  copyFileSync(process.env.QUARNEL_TESTSERVER, program);
  chmodSync(program, 0o755);
  const engine = path.join(bin, "idevicebackup2");
  copyFileSync(path.join(source_dir, "tests/backup/direct/standin_engine.py"), engine);
  chmodSync(engine, 0o755);
  writeFileSync(path.join(bin, "scenario.json"), JSON.stringify(scenario));
  return { program, invocation: path.join(bin, "invocation.json") };
}

// A device backup folder as the engine leaves it, with `bytes` in its store.
function write_backup_folder(folder, udid, state, bytes) {
  const plist = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>${body}</dict></plist>\n`;
  mkdirSync(path.join(folder, "ab"), { recursive: true });
  writeFileSync(path.join(folder, "Info.plist"), plist(`<key>Device Name</key><string>Second iPhone</string><key>Unique Identifier</key><string>${udid}</string>`));
  writeFileSync(path.join(folder, "Manifest.plist"), plist("<key>IsEncrypted</key><false/>"));
  writeFileSync(path.join(folder, "Manifest.db"), "");
  writeFileSync(path.join(folder, "Status.plist"), plist(`<key>SnapshotState</key><string>${state}</string>`));
  writeFileSync(path.join(folder, "ab", "ab".padEnd(40, "0")), Buffer.alloc(bytes));
}

describe("the direct backup dialog as a new user meets it", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let routes;
  let target;
  let invocation;

  before(async () => {
    home = make_home();
    target = path.join(home.root, "Backups");
    mkdirSync(target, { recursive: true });
    sim = await start_devicesim(home.root, home.env, {
      devices: [
        { udid: first_udid, name: "Test iPhone", values: { "com.apple.disk_usage": huge_usage } },
        { udid: second_udid, name: "Second iPhone", values: { "com.apple.disk_usage": tiny_usage } },
      ],
    });
    home.env.USBMUXD_SOCKET_ADDRESS = `UNIX:${sim.socket}`;
    const dialogs = path.join(home.root, "dialogs.txt");
    writeFileSync(dialogs, `${target}\n`.repeat(6));
    const engine = server_with_engine(home.root, { scenario: "slow", file_bytes: 65536 });
    invocation = engine.invocation;
    server = await start_server(engine.program, home.env, ["--dialogs", dialogs]);
    routes = server_routes(server);
    browser = await launch_view_browser(home.root, { colorScheme: "dark", viewport: { width: 1240, height: 860 } });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await routes?.call("cancel_direct_backup");
    await browser?.close();
    await server?.stop();
    await sim?.stop();
    if (home) rmSync(home.root, { recursive: true, force: true });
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
    await page.locator(".sidebar-select").waitFor();
    await page.locator(".sidebar-select").selectOption(udid);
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
    await failure.getByRole("button", { name: "Close" }).click();
    await failure.waitFor({ state: "detached" });
    const again = await open_dialog(page);
    await again.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Backup Incomplete" }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("with two devices the one selected in the sidebar is backed up, and the user's stop is no failure", async () => {
    const { page, problems } = await open_page(browser, server);
    await select_in_sidebar(page, second_udid);
    const dialog = await open_dialog(page);
    await dialog.locator(".direct-backup-device", { hasText: "Second iPhone" }).waitFor();
    await choose_target(dialog);
    await dialog.getByRole("button", { name: "Start Backup" }).click();
    const running = page.getByRole("dialog", { name: "Backing up: Second iPhone" });
    await running.waitFor();
    await until(async () => {
      try {
        return JSON.parse(readFileSync(invocation, "utf8")).argv[1] === second_udid;
      } catch {
        return false;
      }
    }, "the engine to start for the selected device");
    assert.deepEqual(JSON.parse(readFileSync(invocation, "utf8")).argv, ["-u", second_udid, "backup", target]);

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

    // 64 KiB written is nothing to resume: the setup offers a plain start.
    await stopped.getByRole("button", { name: "Choose Another Destination" }).click();
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("resuming is offered only for an interrupted backup of the device in the destination", async () => {
    // A refused start into the folder registers it among the known backup
    // folders, as a first try from the dialog does.
    const refused = await routes.call("start_direct_backup", { targetDir: target, udid: first_udid });
    assert.ok(!("ok" in refused), JSON.stringify(refused));
    const folder = path.join(target, second_udid);
    write_backup_folder(folder, second_udid, "finished", 6 * 1048576);

    const { page, problems } = await open_page(browser, server);
    await select_in_sidebar(page, second_udid);
    let dialog = await open_dialog(page);
    await choose_target(dialog);
    // A finished backup is no interrupted one.
    await dialog.getByRole("button", { name: /old backup folder/ }).waitFor();
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // The same folder left half written.
    write_backup_folder(folder, second_udid, "new", 6 * 1048576);
    dialog = await open_dialog(page);
    await choose_target(dialog);
    await dialog.locator(".direct-backup-resume", { hasText: "Previous progress detected (6.0 MB · " }).waitFor();
    await dialog.getByRole("button", { name: "Resume Backup" }).waitFor();

    // The other device has nothing to resume there.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await select_in_sidebar(page, first_udid);
    dialog = await open_dialog(page);
    await choose_target(dialog);
    await dialog.getByRole("button", { name: "Start Backup" }).waitFor();
    assert.equal(await dialog.locator(".direct-backup-resume").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
