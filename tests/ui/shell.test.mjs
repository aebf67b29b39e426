// The application shell in Debian's Chromium against quarnel-testserver, in a
// generated home: two backups of one device (one of them encrypted, with its
// password saved in the Secret Service), one of another device and one
// incomplete; the simulated usbmuxd with no device, and device events sent by
// the test. Needs a session bus with an unlocked keyring (ctest runs it
// through with_keyring.sh). Screenshots go to QUARNEL_UI_ARTIFACTS.
//
// QUARNEL_TESTSERVER, QUARNEL_INVOKE: the built server and driver;
// QUARNEL_SOURCE_DIR: the source tree (for the fixtures).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { fileURLToPath } from "node:url";
import { deadline_ms, generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");
// The tabs whose view is built, by the class of the view.
const built_views = {
  photos: ".photos-view",
  files: ".files-view-container",
  dashboard: ".dashboard-view",
  screen: ".screen-page",
  apps: ".apps-view",
  settings: ".settings-view",
  whatsapp: ".whatsapp-workspace",
  leads: ".leads-container",
  sms: ".sms-view",
  calendar: ".calendar-view-container",
  notes: ".notes-view-container",
  reminders: ".reminders-view-container",
  safari: ".safari-view-container",
  instagram: ".instagram-view-container",
  diagnostics: ".diagnostics-page",
  timeline: ".timeline-view",
  audit: ".audit-view",
};
const stored_keys = [
  "quarnel_lang",
  "velmora_theme",
  "velmora_content_source",
  "velmora_custom_backups",
  "kqz_auto_update_check",
  "quarnel_chosen_backup",
];

const mine = { udid: "00008110-001A2D8E3C12801E", name: "Test iPhone" };
const other = { udid: "00008030-000000000000002E", name: "Other iPhone" };
const password = "parola-ğüş 1";
const folders = {
  plain: mine.udid,
  encrypted: `${mine.udid}-enc`,
  other: other.udid,
  incomplete: "00008101-000000000000003E",
};

function backup_tree() {
  const file = { domain: "HomeDomain", path: "Library/a.txt", content: "a" };
  return {
    backups: [
      { folder: folders.plain, device: { udid: mine.udid, deviceName: mine.name }, files: [file], apps: [{ app: "whatsapp" }] },
      {
        folder: folders.encrypted,
        device: { udid: mine.udid, deviceName: mine.name },
        info: { lastBackupDate: "2025-04-01T10:00:00Z" },
        encryption: { password },
        files: [file],
      },
      { folder: folders.other, device: { udid: other.udid, deviceName: other.name }, files: [file] },
      {
        folder: folders.incomplete,
        device: { udid: "00008101-000000000000003E", deviceName: "Half Done" },
        omit: ["Manifest.plist", "Manifest.db", "Status.plist"],
      },
    ],
  };
}

// Runs requests through the real dispatcher in one process.
function invoke_batch(env, requests) {
  const input = requests.map(([name, payload]) => `${name} ${JSON.stringify(payload)}`).join("\n") + "\n";
  const out = execFileSync(process.env.QUARNEL_INVOKE, ["--batch"], { env, input, encoding: "utf8", timeout: deadline_ms });
  return out
    .trim()
    .split("\n")
    .map((line) => JSON.parse(line))
    .filter((answer) => !("event" in answer));
}

function device_record(device, device_id, connection_type = "USB") {
  return {
    deviceId: device_id,
    serialNumber: device.udid,
    connectionType: connection_type,
    name: device.name,
    productType: "iPhone14,5",
    productVersion: "17.4.1",
    isPasswordProtected: false,
  };
}

describe("the application shell with a generated home", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let backup_root;

  let world;
  before(async () => {
    world = await start_suite({
      prepare: (made) => {
        backup_root = system_backup_root(made);
        generate_backups(backup_root, backup_tree());
        // The password is saved the way the unlock dialog saves it.
        const encrypted = path.join(backup_root, folders.encrypted);
        const answers = invoke_batch(made.env, [
          ["unlock_encrypted_backup", { backupPath: encrypted, password, saveToKeychain: true }],
          ["close_decrypted_session", { backupPath: encrypted }],
          ["unlock_with_saved_password", { backupPath: encrypted }],
          ["close_decrypted_session", { backupPath: encrypted }],
        ]);
        assert.equal(answers[2].ok, true, `the Secret Service keeps the password: ${JSON.stringify(answers)}`);
      },
      browser: { colorScheme: "dark" },
    });
    ({ home, sim, server, browser } = world);
  });

  after(async () => world?.stop());

  async function open_page() {
    const { page, problems } = await open_app_page(browser, server);
    return { page, problems };
  }

  const emit = (event, payload) =>
    fetch(`${server.origin}/__quarnel/test/emit`, {
      method: "POST",
      headers: { "X-Quarnel-Token": server.token },
      body: JSON.stringify({ event, payload }),
    });

  // A command through the server, as the page sends it.
  const call = async (cmd, payload) =>
    (
      await fetch(`${server.origin}/__quarnel/invoke`, {
        method: "POST",
        headers: { "X-Quarnel-Token": server.token },
        body: JSON.stringify({ cmd, payload }),
      })
    ).json();

  // The content source's options and groups; the backups of a group in the
  // order the backend listed them.
  async function source_options(page) {
    return page.locator(".sidebar-source select").evaluate((select) =>
      [...select.children].map((child) =>
        child.tagName === "OPTGROUP" ? [child.label, [...child.children].map((o) => o.value)] : [child.value, child.textContent],
      ),
    );
  }

  // The same with each group's backups sorted, to compare with a fixed list.
  async function source_groups(page) {
    return (await source_options(page)).map(([label, values]) => [label, Array.isArray(values) ? [...values].sort() : values]);
  }

  test("every tab in its section, with its title and its view", async () => {
    const { page, problems } = await open_page();
    const sections = await page.locator(".sidebar-nav .nav-section").evaluateAll((nodes) =>
      nodes.map((node) => [
        node.querySelector(".nav-section-title").textContent,
        [...node.querySelectorAll(".nav-item .nav-item-label")].map((item) => item.textContent),
      ]),
    );
    assert.deepEqual(sections, [
      ["Overview", ["Overview", "Live Screen"]],
      // WhatsApp Business shows once a business account is known.
      ["Business & CRM", ["WhatsApp", "Contacts & Leads", "SMS & iMessage"]],
      ["Media & Data", ["Photos", "Files", "Calendar", "Notes", "Reminders", "Safari Bookmarks", "Instagram (Archive)", "Apps"]],
      ["Hardware & Diagnostics", ["Data Time Machine", "Backup Audit", "Device Status", "Settings & Storage"]],
    ]);
    for (const item of await page.locator(".sidebar-nav .nav-item").all()) {
      const label = await item.locator(".nav-item-label").textContent();
      await item.click();
      assert.equal(await item.getAttribute("aria-current"), "page", label);
      assert.equal(await page.locator(".header-title").textContent(), label);
      assert.equal(await page.locator(".nav-item.active").count(), 1);
      // With a backup selected every tab shows its own view, under its class.
      const built = built_views[await item.getAttribute("data-tab")];
      assert.ok(built, `no view named for ${label}`);
      await page.locator(built).waitFor();
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("device events: toasts, one entry per device, and the backups grouped by device", async () => {
    const { page, problems } = await open_page();
    const select = page.locator(".sidebar-source select");
    await page.locator(".sidebar-device-name", { hasText: "iPhone Connection" }).waitFor();
    // Without a device every backup is another device's.
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option").length === 4);
    assert.deepEqual(await source_groups(page), [
      ["Other Device Backups", [folders.other, folders.plain, folders.encrypted, folders.incomplete].sort()],
    ]);
    const incomplete_text = await page.locator(`.sidebar-source option[value="${folders.incomplete}"]`).textContent();
    assert.match(incomplete_text, /^⚠️ \[Incomplete\] Half Done \(/);

    assert.equal((await emit("device-attached", device_record(mine, 3))).status, 200);
    await page.locator(".toast.success", { hasText: "iPhone Connected via USB (00008110-0...)" }).waitFor();
    await page.locator(".sidebar-device-name", { hasText: mine.name }).waitFor();
    await page.locator(".sidebar-device-detail", { hasText: "USB · iPhone14,5" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source optgroup").length === 2);
    assert.deepEqual(await source_groups(page), [
      ["__live__", `⚡ Live`],
      [`Matching Backups (${mine.name})`, [folders.plain, folders.encrypted].sort()],
      ["Other Device Backups", [folders.other, folders.incomplete].sort()],
    ]);
    const first_of_mine = (await source_options(page))[1][1][0];
    // The overview reads the live device; a backup-bound tab the selected
    // backup, which stays the one with WhatsApp data since it is the device's.
    assert.equal(await select.inputValue(), "__live__");
    await page.locator('[data-tab="calendar"]').click();
    assert.equal(await select.inputValue(), folders.plain);
    await page.screenshot({ path: path.join(artifacts, "shell-device-1240.png") });

    // The same device over the network as well is still one device, shown as USB.
    await emit("device-attached", device_record(mine, 4, "Network"));
    await page.locator(".toast.success", { hasText: "iPhone Connected via Network (00008110-0...)" }).waitFor();
    assert.equal(await page.locator(".sidebar-device-multi").count(), 0);
    await page.locator(".sidebar-device-detail", { hasText: "USB · iPhone14,5" }).waitFor();

    // A second device becomes the selected one, with its own backups.
    await emit("device-attached", device_record(other, 5));
    await page.locator(".sidebar-device-count", { hasText: "2 iPhones Connected" }).waitFor();
    await page.waitForFunction(
      (label) => document.querySelector(".sidebar-source optgroup")?.label === label,
      `Matching Backups (${other.name})`,
    );
    assert.equal(await select.inputValue(), folders.other);

    // Detaching it: the error toast under the disconnected class, and the
    // first device is active again with its first backup selected. The page
    // shows one toast at a time, and the first device's backup, unlocked with
    // its saved password when it is selected again, may put its own toast in
    // place of the error at once; so every error toast shown is recorded.
    await page.evaluate(() => {
      window.__error_toasts = [];
      new MutationObserver(() => {
        for (const toast of document.querySelectorAll(".toast-container[role=alert] .toast.error")) {
          if (!window.__error_toasts.includes(toast.textContent)) window.__error_toasts.push(toast.textContent);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await emit("device-detached", 5);
    await page.waitForFunction(
      (text) => window.__error_toasts.some((shown) => shown.includes(text)),
      "Device Disconnected: iPhone disconnected. Please reconnect your USB cable and unlock the device.",
    );
    await page.waitForFunction(
      (label) => document.querySelector(".sidebar-source optgroup")?.label === label,
      `Matching Backups (${mine.name})`,
    );
    assert.equal(await select.inputValue(), first_of_mine);
    await emit("device-detached", 4);
    await emit("device-detached", 3);
    await page.locator(".sidebar-device-name", { hasText: "iPhone Connection" }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("language, theme and content source survive a reload with only the stored keys", async () => {
    const { page, problems } = await open_page();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option").length === 4);
    await page.locator('[data-tab="files"]').click();
    await page.locator(".sidebar-source select").selectOption(folders.other);
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    await page.getByRole("button", { name: "Açık Temaya Geç" }).click();
    await page.locator(".header-title", { hasText: "Dosyalar" }).waitFor();
    const stored = () => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
    assert.deepEqual(await stored(), {
      quarnel_lang: "tr",
      velmora_theme: "light",
      velmora_content_source: "backup",
      quarnel_chosen_backup: path.join(backup_root, folders.other),
    });

    await page.reload();
    await page.locator(".app-container[data-device-events=listening]").waitFor();
    assert.equal(await page.locator("html").getAttribute("lang"), "tr");
    assert.equal(await page.locator("html").getAttribute("data-theme"), "light");
    await page.locator(".nav-section-title", { hasText: "Genel Bakış" }).first().waitFor();
    assert.equal(await page.locator(".view-scroll").getAttribute("data-source-mode"), "backup");
    const keys = Object.keys(await stored()).sort();
    assert.deepEqual(keys, ["quarnel_chosen_backup", "quarnel_lang", "velmora_content_source", "velmora_theme"]);
    assert.ok(keys.every((key) => stored_keys.includes(key)));

    // Back to English and the live source for the tests that follow.
    await emit("device-attached", device_record(mine, 6));
    await page.locator(".sidebar-source select").selectOption("__live__");
    assert.equal((await stored()).velmora_content_source, "live");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("button", { name: "Switch to Dark Mode" }).click();
    await page.locator(".sidebar-source select").selectOption(folders.plain);
    await emit("device-detached", 6);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the encrypted backup unlocks from its saved password and locks again", async () => {
    const backup_path = path.join(backup_root, folders.encrypted);
    // An earlier test may have selected it, and so unlocked it, already.
    assert.ok("ok" in (await call("close_decrypted_session", { backupPath: backup_path })));
    const { page, problems } = await open_page();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option").length === 4);
    await page.locator('[data-tab="notes"]').click();
    await page.locator(".sidebar-source select").selectOption(folders.encrypted);
    await page.locator(".toast.info", { hasText: "Encrypted backup unlocked automatically with the password saved in your system keyring." }).waitFor();
    const lock = page.locator(".lock-button");
    await lock.waitFor();
    assert.equal(await lock.textContent(), "Unlocked (Lock)");
    await page.screenshot({ path: path.join(artifacts, "shell-unlocked-1240.png") });

    await lock.click();
    await page.locator(".toast.info", { hasText: "Backup locked. Temporary decrypted files were securely deleted." }).waitFor();
    await page.locator(".unlock-button", { hasText: "Unlock Encrypted Backup" }).waitFor();
    assert.deepEqual(await call("is_backup_unlocked", { backupPath: backup_path }), { ok: false });

    // The dialog shows the saved password's stand-in masked, and Show cannot reveal it.
    await page.locator(".unlock-button").click();
    const dialog = page.getByRole("dialog", { name: "Unlock Encrypted Backup" });
    await dialog.waitFor();
    const field = dialog.locator("input.password-input");
    await page.waitForFunction(() => document.querySelector("input.password-input")?.value !== "");
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await dialog.getByRole("button", { name: "Show" }).isDisabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("password-input")), true);

    // Typing replaces the saved password; only the typed text can be shown.
    await field.press("End");
    await field.pressSequentially("x");
    assert.equal(await field.inputValue(), "x");
    await dialog.getByRole("button", { name: "Show" }).click();
    assert.equal(await field.getAttribute("type"), "text");

    await field.fill("   ");
    await dialog.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog.locator("[role=alert]", { hasText: "Please enter your backup password." }).waitFor();

    await field.fill("wrong password");
    await dialog.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog
      .locator("[role=alert]", { hasText: "Invalid backup password. Please check your password and try again." })
      .waitFor();
    await page.screenshot({ path: path.join(artifacts, "shell-wrong-password-1240.png") });

    await field.fill(password);
    await dialog.getByRole("checkbox").uncheck();
    await dialog.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".toast.success", { hasText: "Backup unlocked." }).waitFor();
    await lock.waitFor();
    await lock.click();
    await page.locator(".unlock-button").waitFor();

    // Unlocking with the stand-in: the backend takes the saved password.
    await page.locator(".unlock-button").click();
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector("input.password-input")?.value !== "");
    await dialog.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await lock.waitFor();
    await lock.click();
    await page.locator(".unlock-button").waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a missing custom folder is refused under its title; deleting the incomplete backup removes its folder", async () => {
    const { page, problems } = await open_page();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option").length === 4);
    await page.getByRole("button", { name: "Open Backup..." }).click();
    const folder_dialog = page.getByRole("dialog", { name: "Select Custom Backup Folder" });
    await folder_dialog.getByRole("textbox").fill(path.join(home.root, "no-such-folder"));
    await folder_dialog.getByRole("button", { name: "Open Folder" }).click();
    await page.locator(".toast.error", { hasText: /^Folder Not Found: The selected folder does not exist/ }).waitFor();
    await folder_dialog.getByRole("button", { name: "Cancel" }).click();
    await folder_dialog.waitFor({ state: "detached" });

    await page.locator('[data-tab="dashboard"]').click();
    await page.locator(".sidebar-source select").selectOption(folders.incomplete);
    await page.getByRole("button", { name: "Delete Incomplete Backup" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete Incomplete Backup?" });
    await confirm.getByText("“Half Done” is an incomplete backup.", { exact: false }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "shell-delete-incomplete-1240.png") });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.locator(".toast.success", { hasText: "Incomplete backup deleted." }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option").length === 3);
    assert.equal(existsSync(path.join(backup_root, folders.incomplete)), false);
    for (const kept of [folders.plain, folders.encrypted, folders.other]) {
      assert.equal(existsSync(path.join(backup_root, kept)), true, kept);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("pictures at 1240 and 1000 pixels", async () => {
    const { page } = await open_page();
    await emit("device-attached", device_record(mine, 7));
    await page.locator(".sidebar-device-name", { hasText: mine.name }).waitFor();
    await page.locator('[data-tab="whatsapp"]').click();
    await page.screenshot({ path: path.join(artifacts, "shell-1240.png") });
    await page.setViewportSize({ width: 1000, height: 700 });
    assert.equal(await page.locator(".app-sidebar").evaluate((e) => e.getBoundingClientRect().width), 238);
    await page.screenshot({ path: path.join(artifacts, "shell-1000.png") });
    await page.getByRole("button", { name: "Backup Wizard" }).click();
    await page.getByRole("dialog", { name: "iPhone Backup Wizard" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "wizard-1000.png") });
    await emit("device-detached", 7);
    await page.close();
  });
});
