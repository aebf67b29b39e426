// The direct backup dialog's outcome in Debian's Chromium against
// quarnel-testserver in a generated home: final progress events sent by the
// test, a coded failure and a success that names a generated backup with
// chats, which the shell then registers and lists through the real backend.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { deadline_ms, launch_browser, make_home, start_server } from "./harness.mjs";
import { artifacts, open_page, progress, server_routes, source_dir, start_devicesim } from "./device_support.mjs";

const made_udid = "00008110-0000000000000ABC";

describe("the direct backup dialog's outcome", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let routes;
  let made;

  before(async () => {
    home = make_home();
    // A finished backup with chats, outside every folder the scan looks at,
    // for the success event to name.
    const made_root = path.join(home.root, "made");
    mkdirSync(made_root, { recursive: true });
    made = path.join(made_root, made_udid);
    const tree = {
      backups: [
        {
          folder: made_udid,
          device: { udid: made_udid, deviceName: "Made iPhone" },
          apps: [{ app: "whatsapp", chats: [{ jid: "905551112233@s.whatsapp.net", name: "Ayşe", messages: [{ text: "Merhaba", date: 732000000.0 }] }] }],
        },
      ],
    };
    execFileSync("/usr/bin/python3", [path.join(source_dir, "tests/fixtures/backupgen/backupgen.py"), "-", made_root], {
      input: JSON.stringify(tree),
      timeout: deadline_ms * 3,
    });
    sim = await start_devicesim(home.root, home.env, { devices: [{ udid: "00008110-001A2D8E3C12801E", name: "Test iPhone" }] });
    home.env.USBMUXD_SOCKET_ADDRESS = `UNIX:${sim.socket}`;
    server = await start_server(process.env.QUARNEL_TESTSERVER, home.env);
    routes = server_routes(server);
    browser = await launch_browser(home.root, { locale: "en-US", colorScheme: "dark", viewport: { width: 1240, height: 860 } });
    browser.setDefaultTimeout(deadline_ms);
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await sim?.stop();
    if (home) rmSync(home.root, { recursive: true, force: true });
  });

  test("a final event with a coded error shows its title and details; a success registers the backup", async () => {
    const { page, problems } = await open_page(browser, server);
    await page.locator(".sidebar-device-name", { hasText: "Test iPhone" }).waitFor();
    await page.getByRole("button", { name: "Back Up iPhone" }).click();
    await page.getByRole("dialog", { name: "Direct iPhone Backup" }).waitFor();

    await routes.emit(
      "direct-backup-progress",
      progress({ isFinished: true, error: "KQZ::DISK_SPACE_INSUFFICIENT::free=1073741824; required=64424509440", statusCode: "insufficient_space" }),
    );
    const failure = page.getByRole("dialog", { name: "Backup Incomplete" });
    await failure.locator(".direct-backup-failure-title", { hasText: "Insufficient Disk Space" }).waitFor();
    await failure.getByText("Technical details").click();
    assert.equal(await failure.locator(".direct-backup-details pre").textContent(), "free=1073741824; required=64424509440");

    // The success event names the made backup.
    await routes.emit("direct-backup-progress", progress({ isFinished: true, percent: 100, phaseStep: 3, statusCode: "succeeded", backupPath: made }));
    const success = page.getByRole("dialog", { name: "Backup Completed Successfully!" });
    await success.waitFor();
    await success.getByRole("button", { name: "Purge Raw" }).waitFor();
    await page.locator(".toast.success", { hasText: "Direct backup completed and WhatsApp chats listed!" }).waitFor();
    await page.waitForFunction((id) => document.querySelector(`.sidebar-source option[value="${id}"]`) !== null, made_udid);
    await page.screenshot({ path: path.join(artifacts, "direct-backup-success-1240.png") });

    // The registered backup is listed by the backend, with its chats.
    const listed = await routes.call("list_local_backups");
    assert.ok(listed.ok.some((backup) => backup.path === made), JSON.stringify(listed));
    const chats = await routes.call("get_whatsapp_chats", { backupPath: made, accountType: "standard" });
    assert.deepEqual(chats.ok.map((chat) => chat.name), ["Ayşe"]);

    // The deletion guard refuses to prune a folder outside the known backup
    // folders: the raw backup is kept, and the dialog says so with the reason.
    await success.getByRole("button", { name: "Purge Raw" }).click();
    await success.locator(".direct-backup-prune-message").waitFor();
    assert.match(await success.locator(".direct-backup-prune-message").textContent(), /^Raw backup kept \(not deleted\): \S/);
    const kept = await routes.call("get_whatsapp_chats", { backupPath: made, accountType: "standard" });
    assert.deepEqual(kept.ok.map((chat) => chat.name), ["Ayşe"]);

    // Explore Content closes the dialog; New Backup would have brought back the setup.
    await success.getByRole("button", { name: "Explore Content" }).click();
    await success.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
