// The shell's faults a new user met, in Debian's Chromium against
// quarnel-testserver: an unlocked backup kept across Clear Cache, two
// backups of one folder name chosen in turn, the active tab kept, the
// dashboard's counts, the header inside the window in Turkish, and Escape
// after a click beside a dialog. The home holds an encrypted backup of the
// device with two WhatsApp chats in the system backup folder, and a newer
// plain one of the same folder name, without WhatsApp, in a folder of its
// own. Screenshots go to QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";

const device = { udid: "00008110-001A2D8E3C12801E", name: "Test iPhone" };
const password = "parola 1";
const folder = device.udid;

function encrypted_tree() {
  return {
    backups: [
      {
        folder,
        device: { udid: device.udid, deviceName: device.name },
        info: { lastBackupDate: "2025-03-01T10:00:00Z" },
        encryption: { password },
        apps: [
          {
            app: "whatsapp",
            chats: [
              { jid: "905551112233@s.whatsapp.net", name: "Ayşe", messages: [{ text: "merhaba", date: 732000000.0 }] },
              { jid: "905559998877@s.whatsapp.net", name: "Mehmet", messages: [{ text: "selam", date: 732000100.0 }] },
            ],
          },
        ],
      },
    ],
  };
}

function plain_tree() {
  return {
    backups: [
      {
        folder,
        device: { udid: device.udid, deviceName: device.name },
        info: { lastBackupDate: "2025-06-01T10:00:00Z" },
        files: [{ domain: "HomeDomain", path: "Library/a.txt", content: "a" }],
      },
    ],
  };
}

function device_record(device_id) {
  return {
    deviceId: device_id,
    serialNumber: device.udid,
    connectionType: "USB",
    name: device.name,
    productType: "iPhone14,5",
    productVersion: "17.4.1",
    isPasswordProtected: false,
  };
}

describe("the shell's faults, mended", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let encrypted_path;
  let plain_path;

  let world;
  before(async () => {
    world = await start_suite({
      prepare: (made) => {
        const system_root = system_backup_root(made);
        generate_backups(system_root, encrypted_tree());
        const direct_root = path.join(made.root, "direct");
        generate_backups(direct_root, plain_tree());
        encrypted_path = path.join(system_root, folder);
        plain_path = path.join(direct_root, folder);
        made.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(made.root, "no-bus")}`;
      },
    });
    ({ home, sim, server, browser } = world);
    assert.ok("ok" in (await call("register_backup_location", { path: plain_path })));
  });

  after(async () => world?.stop());

  const call = async (cmd, payload) =>
    (
      await fetch(`${server.origin}/__quarnel/invoke`, {
        method: "POST",
        headers: { "X-Quarnel-Token": server.token },
        body: JSON.stringify({ cmd, payload }),
      })
    ).json();

  const emit = (event, payload) =>
    fetch(`${server.origin}/__quarnel/test/emit`, {
      method: "POST",
      headers: { "X-Quarnel-Token": server.token },
      body: JSON.stringify({ event, payload }),
    });

  async function open_page() {
    const { page, problems } = await open_app_page(browser, server);
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-source option[value]:not([value=''])").length === 2);
    return { page, problems };
  }

  const source = (page) => page.locator(".sidebar-source select");

  // Unlocks the encrypted backup through the header's dialog.
  async function unlock(page) {
    await source(page).selectOption(encrypted_path);
    await page.locator(".unlock-button").click();
    const dialog = page.getByRole("dialog", { name: "Unlock Encrypted Backup" });
    await dialog.locator("input.password-input").fill(password);
    const keep = dialog.getByRole("checkbox");
    if (await keep.isChecked()) await keep.uncheck();
    await dialog.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".lock-button").waitFor();
  }

  test("two backups of one folder name are chosen in turn, each its own", async () => {
    const { page, problems } = await open_page();
    const values = await page.locator(".sidebar-source option").evaluateAll((options) => options.map((o) => o.value).filter(Boolean));
    assert.deepEqual([...values].sort(), [encrypted_path, plain_path].sort());
    for (const [chosen, encrypted] of [
      [encrypted_path, true],
      [plain_path, false],
      [encrypted_path, true],
    ]) {
      await source(page).selectOption(chosen);
      assert.equal(await source(page).inputValue(), chosen);
      // Only the encrypted one offers its unlocking in the header.
      await page.locator(".unlock-button").waitFor({ state: encrypted ? "visible" : "detached" });
      await page.locator(".backup-hero .hero-badges", { hasText: encrypted ? "Encrypted Archive" : "Decrypted Archive" }).waitFor();
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an unlocked backup stays unlocked across Clear Cache, with its chats counted on the dashboard", async () => {
    assert.ok("ok" in (await call("close_decrypted_session", { backupPath: encrypted_path })));
    const { page, problems } = await open_page();
    await unlock(page);
    // The chats load for the unlocked backup; the sidebar and the dashboard count them.
    await page.locator('[data-tab="whatsapp"] .nav-count', { hasText: "2" }).waitFor();
    await page.locator(".metric-box", { hasText: "2 chats" }).first().waitFor();
    assert.equal(await page.getByText("No WhatsApp", { exact: true }).count(), 0);
    await page.screenshot({ path: path.join(artifacts, "faults-dashboard-counts-1240.png") });

    await page.locator('[data-tab="settings"]').click();
    await page.getByRole("button", { name: "Clear Cache" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Confirm Cache Purge" });
    await confirm.getByRole("button", { name: "Clear Cache" }).click();
    await page.locator(".toast.success", { hasText: "Cache successfully purged" }).waitFor();
    assert.deepEqual(await call("is_backup_unlocked", { backupPath: encrypted_path }), { ok: true });
    assert.equal(await page.locator(".lock-button").textContent(), "Unlocked (Lock)");

    await page.locator('[data-tab="whatsapp"]').click();
    await page.getByText("Mehmet").first().waitFor();
    assert.equal(await page.getByText("No chats found.").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the active tab stays in the sidebar when the chosen backup lacks its data", async () => {
    const { page, problems } = await open_page();
    await source(page).selectOption(encrypted_path);
    await page.locator('[data-tab="whatsapp"]').click();
    await source(page).selectOption(plain_path);
    const tab = page.locator('[data-tab="whatsapp"]');
    // The plain backup has no WhatsApp account; the tab whose view is on screen stays.
    await page.waitForFunction(() => document.querySelector(".view-scroll")?.textContent !== "");
    assert.equal(await tab.count(), 1);
    assert.equal(await tab.getAttribute("aria-current"), "page");
    assert.equal(await page.locator(".header-title").textContent(), "WhatsApp");
    // Once another tab is chosen, the WhatsApp tab of a backup without it goes.
    await page.locator('[data-tab="files"]').click();
    await tab.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the header stays inside the window in Turkish, and every header button is labelled at 980 pixels", async () => {
    const { page, problems } = await open_page();
    await unlock(page);
    await page.locator('[data-tab="whatsapp"]').click();
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    await page.locator(".header-title", { hasText: "WhatsApp" }).waitFor();
    await page.locator(".lock-button", { hasText: "Kilit Açık" }).waitFor();
    const header_buttons = () =>
      page.locator(".top-header button").evaluateAll((buttons) =>
        buttons.map((button) => {
          const box = button.getBoundingClientRect();
          const label = button.querySelector(".btn-label");
          const icon = button.querySelector("svg");
          return {
            name: button.getAttribute("aria-label") || button.textContent.trim(),
            left: box.left,
            right: box.right,
            text: label && label.getBoundingClientRect().width > 0 ? label.textContent : "",
            icon: Boolean(icon && icon.getBoundingClientRect().width > 0),
          };
        }),
      );
    for (const width of [1240, 1050, 980]) {
      await page.setViewportSize({ width, height: 820 });
      const buttons = await header_buttons();
      assert.ok(buttons.length >= 5, JSON.stringify(buttons));
      for (const button of buttons) {
        assert.ok(button.right <= width, `${width}: ${JSON.stringify(button)}`);
        assert.ok(button.text !== "" || button.icon, `${width}: ${button.name} shows neither text nor icon`);
        assert.notEqual(button.name, "", `${width}: a button without a name`);
      }
      const page_width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(page_width <= width, `${width}: the page is ${page_width} wide`);
      await page.screenshot({ path: path.join(artifacts, `faults-header-tr-${width}.png`) });
    }
    await page.getByRole("button", { name: "Switch to English" }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a toast shown in one language goes away when the language is switched", async () => {
    const { page, problems } = await open_page();
    await emit("device-attached", device_record(7));
    await page.locator(".toast", { hasText: "iPhone Connected via USB" }).waitFor();
    await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
    // Well before the toast's own 6 s are over.
    await page.locator(".toast").waitFor({ state: "detached", timeout: 3000 });
    await page.getByRole("button", { name: "Switch to English" }).click();
    await emit("device-detached", 7);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Escape closes a dialog after a click beside it", async () => {
    const { page, problems } = await open_page();
    await emit("device-attached", device_record(41));
    await page.locator(".sidebar-device-name", { hasText: device.name }).waitFor();
    await source(page).selectOption("__live__");
    await page.locator('[data-tab="whatsapp"]').click();
    await page.getByRole("button", { name: "⚡ Quick WhatsApp Access" }).click();
    const dialog = page.locator(".whatsapp-access-modal");
    await dialog.waitFor();
    // A click on the backdrop beside the dialog leaves it open; Escape still closes it.
    await page.mouse.click(4, 4);
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await emit("device-detached", 41);
    await page.locator(".sidebar-device-name", { hasText: "iPhone Connection" }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});
