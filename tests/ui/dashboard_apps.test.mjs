// The overview, the apps and the screen tab in Debian's Chromium against
// quarnel-testserver: a simulated iPhone with apps and a screenshot service
// behind the simulated usbmuxd, a generated backup of it and one of another
// device.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";
import { artifacts, source_dir } from "./views_support.mjs";

// A 1 x 1 PNG, the simulated screenshot.
const screenshot_png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const mine = { udid: "00008110-001A2D8E3C12801E", name: "Test iPhone" };
const other = { udid: "00008030-000000000000002E", name: "Other iPhone" };

function app_file(bundle) {
  return { domain: `AppDomain-${bundle}`, path: "Documents/data.txt", content: `data of ${bundle}` };
}

function backup_tree() {
  return {
    backups: [
      {
        folder: mine.udid,
        device: { udid: mine.udid, deviceName: mine.name, productType: "iPhone14,5" },
        files: ["com.example.match", "com.example.changed", "com.example.backuponly"].map(app_file),
      },
      {
        folder: other.udid,
        device: { udid: other.udid, deviceName: other.name, productType: "iPhone12,8" },
        files: [app_file("com.example.other")],
      },
    ],
  };
}

const live_app = (id, name, version, extra = {}) => ({
  CFBundleIdentifier: id,
  CFBundleDisplayName: name,
  CFBundleShortVersionString: version,
  ApplicationType: "User",
  ...extra,
});

const device_config = {
  devices: [
    {
      udid: mine.udid,
      name: mine.name,
      // Debian's idevicescreenshot presents the pair record's root certificate.
      client_certificate: "host_or_root",
      services: {
        "com.apple.mobile.screenshotr": { kind: "screenshotr", image: { $data: screenshot_png } },
        "com.apple.mobile.installation_proxy": {
          kind: "installation_proxy",
          uninstall: "remove",
          apps: [
            live_app("com.example.match", "Match", "1.0", { StaticDiskUsage: 2048, DynamicDiskUsage: 1024 }),
            live_app("com.example.changed", "Changed", "2.0"),
            live_app("com.example.liveonly", "Live Only", "3.1", { StaticDiskUsage: 4096, UIFileSharingEnabled: true }),
            live_app("com.apple.mobilenotes", "Notes", "17.0", { ApplicationType: "System" }),
          ],
        },
      },
    },
  ],
};

describe("the overview and the apps tab with a simulated device", { concurrency: false }, () => {
  let world;
  let server;
  let browser;

  before(async () => {
    world = await start_suite({ prepare: (home) => generate_backups(system_backup_root(home), backup_tree()), devices: device_config });
    ({ server, browser } = world);
  });

  after(async () => world?.stop());

  async function open_page() {
    const { page, problems } = await open_app_page(browser, server, { console_errors: false });
    await page.locator(".sidebar-device-name", { hasText: mine.name }).waitFor();
    return { page, problems };
  }

  test("the overview shows the connected device, then a backup of another device with the warning", async () => {
    const { page, problems } = await open_page();
    const hero = page.locator(".device-hero");
    await hero.locator(".hero-title", { hasText: mine.name }).waitFor();
    for (const badge of ["USB (Cable) Connected", "Trusted Computer"]) await hero.getByText(badge, { exact: true }).waitFor();
    await hero.locator(".metric-box", { hasText: "Battery" }).getByText("87%").waitFor();
    await hero.getByText("Paired & Trusted").waitFor();
    // The IMEI stays hidden until asked for.
    const identity = hero.locator(".metric-box", { hasText: "Identity" });
    await identity.getByText("•••• •••• •••• ••••").waitFor();
    await identity.getByRole("button", { name: "Show IMEI" }).click();
    await identity.getByRole("button", { name: "Hide IMEI" }).waitFor();
    assert.equal(await page.locator(".dashboard-mismatch").count(), 0);
    await page.locator(".setup-steps").getByText("iPhone connected").waitFor();
    await page.locator(".setup-steps").getByText("Computer trusted").waitFor();
    assert.equal(await page.locator(".library-grid .library-item").count(), 7);
    await page.screenshot({ path: path.join(artifacts, "dashboard-device-1240.png"), fullPage: true });

    await page.locator(".sidebar-source select").selectOption(other.udid);
    const warning = page.locator(".dashboard-mismatch");
    await warning.getByText("Viewing Backup of a Different Device").waitFor();
    await warning.getByText(`The connected device is "${mine.name}", but the selected backup belongs to "${other.name}".`).waitFor();
    await warning.getByRole("button", { name: "Backup Connected iPhone" }).waitFor();
    const backup_hero = page.locator(".backup-hero");
    await backup_hero.locator(".hero-title", { hasText: other.name }).waitFor();
    await backup_hero.getByText("Offline Local Backup").waitFor();
    await backup_hero.getByText("Decrypted Archive").waitFor();
    await page.locator(".live-strip").getByText("⚠️ Different Device (Backup belongs to another iPhone)").waitFor();
    await page.locator(".live-strip .live-strip-name", { hasText: mine.name }).waitFor();
    // A backup is selected, so the setup steps give way.
    assert.equal(await page.locator(".setup-steps").count(), 0);
    await page.screenshot({ path: path.join(artifacts, "dashboard-other-backup-1240.png"), fullPage: true });

    // The device's own backup raises no warning.
    await page.locator(".sidebar-source select").selectOption(mine.udid);
    await page.locator(".backup-hero .hero-title", { hasText: mine.name }).waitFor();
    assert.equal(await page.locator(".dashboard-mismatch").count(), 0);
    assert.equal(await page.locator(".live-strip").getByText(/Different Device/).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("apps of the device and of its backup side by side, and removal only after the exact name", async () => {
    const { page, problems } = await open_page();
    await page.locator(".sidebar-source select").selectOption(mine.udid);
    await page.locator('[data-tab="apps"]').click();
    const card = (bundle) => page.locator(`.app-inventory-card[data-bundle-id="${bundle}"]`);
    await card("com.example.match").waitFor();
    const statuses = await page
      .locator(".app-inventory-card")
      .evaluateAll((cards) => cards.map((c) => [c.dataset.bundleId, c.querySelector(".app-status-badge").textContent]));
    assert.deepEqual(Object.fromEntries(statuses), {
      "com.example.match": "Matched",
      "com.example.changed": "Version differs",
      "com.example.liveonly": "Device only",
      "com.apple.mobilenotes": "Device only",
      "com.example.backuponly": "Backup only",
    });
    // Named with the device's display name.
    await card("com.example.changed").locator(".app-name", { hasText: "Changed" }).waitFor();
    await page.getByRole("button", { name: "All (5)" }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "apps-comparison-1240.png") });

    // In live mode every card reads "Device only".
    await page.locator(".apps-source-tabs").getByRole("button", { name: "This iPhone" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".app-inventory-card").length === 4);
    const live_badges = await page.locator(".app-status-badge").allTextContents();
    assert.deepEqual([...new Set(live_badges)], ["Device only"]);
    await card("com.example.match").getByText("Used on device: 3 KB").waitFor();

    // A system app offers no removal.
    await card("com.apple.mobilenotes").getByRole("button", { name: "Details" }).click();
    const panel = page.locator(".app-details-panel");
    await panel.getByText("System app").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Remove from iPhone" }).count(), 0);
    await panel.getByRole("button", { name: "Close" }).click();

    await card("com.example.liveonly").getByRole("button", { name: "Details" }).click();
    await panel.getByRole("button", { name: "Remove from iPhone" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Remove Live Only?" });
    const confirm = dialog.getByRole("button", { name: "Remove App" });
    const input = dialog.getByLabel("Type “Live Only” to confirm");
    const cases = [
      ["", false],
      ["live only", false],
      ["Live Onl", false],
      ["  Live Only  ", true],
    ];
    for (const [typed, enabled] of cases) {
      await input.fill(typed);
      assert.equal(await confirm.isEnabled(), enabled, JSON.stringify(typed));
    }
    await page.screenshot({ path: path.join(artifacts, "apps-uninstall-1240.png") });
    await confirm.click();
    await page.locator(".toast.success", { hasText: "Live Only was removed from the iPhone." }).waitFor();
    await card("com.example.liveonly").waitFor({ state: "detached" });
    await card("com.example.match").waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the sandbox files of a backup app", async () => {
    const { page, problems } = await open_page();
    await page.locator(".sidebar-source select").selectOption(mine.udid);
    await page.locator('[data-tab="apps"]').click();
    await page.locator(".apps-source-tabs").getByRole("button", { name: "Backup" }).click();
    const card = page.locator('.app-inventory-card[data-bundle-id="com.example.backuponly"]');
    await card.getByRole("button", { name: "Details" }).click();
    await page.locator(".app-details-panel").getByRole("button", { name: "Sandbox Files" }).click();
    const dialog = page.locator(".app-files-dialog");
    await dialog.locator(".app-file-path", { hasText: "Documents/data.txt" }).waitFor();
    await dialog.getByPlaceholder("Filter files...").fill("nothing-like-this");
    await dialog.getByText("No files found.").waitFor();
    await dialog.getByText(/^\d+ total files\/directories$/).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the screen tab shows the device's latest screenshot", async () => {
    const { page, problems } = await open_page();
    await page.locator('[data-tab="screen"]').click();
    const preview = page.locator(".screen-preview-card");
    await preview.locator(".screen-phone-shell img").waitFor();
    assert.match(await preview.locator(".screen-phone-shell img").getAttribute("src"), /^data:image\/png;base64,/);
    await preview.getByText(/^Captured today at \d\d:\d\d/).waitFor();
    await page.locator(".screen-notice", { hasText: "Device screen updated." }).waitFor();
    await page.locator(".screen-rows").getByText("USB").waitFor();
    await page.screenshot({ path: path.join(artifacts, "screen-1240.png") });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
