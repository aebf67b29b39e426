// The direct backup dialog's outcome in Debian's Chromium against
// quarnel-testserver in a generated home: final progress events sent by the
// test, a coded failure and a success that names a generated backup with
// chats, which the shell then registers and lists through the real backend.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { generate_backups, start_suite } from "./harness.mjs";
import { artifacts, open_page, progress, server_routes, source_dir } from "./device_support.mjs";

const made_udid = "00008110-0000000000000ABC";
const chats = [{ jid: "905551112233@s.whatsapp.net", name: "Ayşe", messages: [{ text: "Merhaba", date: 732000000.0 }] }];

function generate(root, backups) {
  generate_backups(root, { backups });
}

describe("the direct backup dialog's outcome", { concurrency: false }, () => {
  let world;
  let server;
  let browser;
  let routes;
  let made;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        // A finished backup with chats, outside every folder the scan looks at,
        // for the success event to name.
        made = path.join(home.root, "made", made_udid);
        generate(path.dirname(made), [{ folder: made_udid, device: { udid: made_udid, deviceName: "Made iPhone" }, apps: [{ app: "whatsapp", chats }] }]);
      },
      devices: { devices: [{ udid: "00008110-001A2D8E3C12801E", name: "Test iPhone" }] },
      browser: { colorScheme: "dark", viewport: { width: 1240, height: 860 } },
    });
    ({ server, browser } = world);
    routes = server_routes(server);
  });

  after(async () => world?.stop());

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

  test("old raw folders are listed and deleted after a confirmation; Save Disk Space prunes a finished backup at once", async () => {
    // Backups in the first volume's folder, where the raw-backup listing looks.
    const volumes = await routes.call("list_mounted_volumes");
    const root = volumes.ok[0].path;
    const kept_udid = "00008110-0000000000000DEF";
    const partial_udid = "00008101-00000000000000FF";
    generate(root, [
      { folder: kept_udid, device: { udid: kept_udid, deviceName: "Kept iPhone" }, apps: [{ app: "whatsapp", chats }] },
      { folder: partial_udid, device: { udid: partial_udid, deviceName: "Half Done" }, omit: ["Manifest.plist", "Manifest.db", "Status.plist"] },
    ]);
    const kept = path.join(root, kept_udid);
    const partial = path.join(root, partial_udid);

    const { page, problems } = await open_page(browser, server);
    await page.getByRole("button", { name: "Back Up iPhone" }).click();
    const dialog = page.getByRole("dialog", { name: "Direct iPhone Backup" });
    await dialog.getByRole("button", { name: "2 old backup folder(s) found on disk — manage ▼" }).click();
    const rows = dialog.locator(".direct-backup-raw-row");
    await page.waitForFunction(() => document.querySelectorAll(".direct-backup-raw-row").length === 2);
    const partial_row = rows.filter({ hasText: "incomplete" });
    assert.match(await partial_row.textContent(), / · \d+ files · incomplete/);
    await partial_row.getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete Backup Folder" });
    const message = await confirm.locator(".confirm-dialog-message").textContent();
    assert.match(message, /^".+" \(.+\) will be permanently deleted\.\nThis is a partial\/interrupted attempt and cannot be undone\.$/);
    await page.screenshot({ path: path.join(artifacts, "direct-backup-delete-raw-1240.png") });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "1 old backup folder(s) found on disk — manage ▲" }).waitFor();
    assert.equal(existsSync(partial), false);
    assert.equal(existsSync(kept), true);

    // The complete one warns that its chats were not kept first; cancelling keeps it.
    await rows.first().getByRole("button", { name: "Delete" }).click();
    await confirm.getByText("This is a COMPLETE backup — its WhatsApp/contacts data was NOT preserved first. Are you sure?", { exact: false }).waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    assert.equal(existsSync(kept), true);

    await dialog.getByRole("checkbox").check();
    await routes.emit("direct-backup-progress", progress({ isFinished: true, percent: 100, phaseStep: 3, statusCode: "succeeded", backupPath: kept }));
    const success = page.getByRole("dialog", { name: "Backup Completed Successfully!" });
    await success.locator(".direct-backup-prune-message", { hasText: "Essential databases were preserved and the heavy raw backup was cleaned up." }).waitFor();
    // The raw folder went only after its chat database was archived.
    assert.equal(existsSync(kept), false);

    // New Backup brings back the setup, with the checkbox as it was.
    await success.getByRole("button", { name: "New Backup" }).click();
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("checkbox").isChecked(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
