// Browser tests of the built page, in Debian's Chromium driven over
// playwright-core. The page is served by the browser-test server:
//   QUARNEL_TESTSERVER_URL  the address the server printed ("URL http://..."
//                           or the bare URL) of a server already running;
//   QUARNEL_TESTSERVER_BIN  a server executable to start for the run;
//   neither                 the stand-in server of this folder, over ui/dist.
// Screenshots go to QUARNEL_E2E_ARTIFACTS (default ui/e2e/artifacts/).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
// Run whole by node's test runner, or one test at a time by the browser-test
// host of tests/ui, which lends its browser.
import { after, before, describe, hosted, test } from "../../tests/ui/suite.mjs";
import { content_security_policy, start_standin_server } from "./standin_server.js";

const ui_dir = fileURLToPath(new URL("..", import.meta.url));
// The built page: the one the application embeds when QUARNEL_UI_DIST names it.
const dist_dir = process.env.QUARNEL_UI_DIST || join(ui_dir, "dist");
const artifacts_dir = process.env.QUARNEL_E2E_ARTIFACTS || join(ui_dir, "e2e", "artifacts");
const chromium_path = process.env.QUARNEL_CHROMIUM || "/usr/bin/chromium";
const chromium_args = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const server_start_deadline_ms = 20000;
const stored_keys = ["quarnel_lang", "velmora_theme", "velmora_content_source", "velmora_custom_backups", "kqz_auto_update_check"];

function parse_printed_url(text) {
  return text.trim().replace(/^URL\s+/, "");
}

// A home of its own for the real server, with no backups and no usbmuxd, so
// that the page shows what it shows on a machine without either.
function server_home() {
  const root = mkdtempSync(join(tmpdir(), "quarnel-e2e-home-"));
  const home = join(root, "home");
  mkdirSync(home);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local/state"),
    XDG_CONFIG_HOME: join(home, ".config"),
    TMPDIR: root,
    USBMUXD_SOCKET_ADDRESS: `UNIX:${join(root, "no-usbmuxd.sock")}`,
  };
  return { env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts the server executable and reads the address from its first line.
function start_server_binary(path) {
  const home = server_home();
  return new Promise((resolve, reject) => {
    const child = spawn(path, [], { env: home.env, stdio: ["pipe", "pipe", "pipe"] });
    child.stderr.on("data", (chunk) => process.stderr.write(chunk));
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`${path} printed no URL line within ${server_start_deadline_ms} ms`));
    }, server_start_deadline_ms);
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      clearTimeout(timer);
      if (!line.startsWith("URL ")) {
        child.kill();
        reject(new Error(`unexpected first line from ${path}: ${line}`));
        return;
      }
      // Keep draining its output so the server never blocks on a full pipe.
      lines.on("line", () => {});
      resolve({
        url: parse_printed_url(line),
        standin: false,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once("exit", () => done());
            child.kill("SIGTERM");
          }).then(home.remove),
      });
    });
  });
}

async function start_server() {
  if (process.env.QUARNEL_TESTSERVER_URL) {
    return { url: parse_printed_url(process.env.QUARNEL_TESTSERVER_URL), standin: false, stop: async () => {} };
  }
  if (process.env.QUARNEL_TESTSERVER_BIN) return start_server_binary(process.env.QUARNEL_TESTSERVER_BIN);
  const server = await start_standin_server(dist_dir);
  return { url: server.url, standin: true, stop: server.close };
}

// One browser for every scenario (a launch costs more than a scenario's
// page), and a fresh context for each: its own storage, with the system's
// colour scheme and language as given. Console errors and page errors fail
// the scenario. Under the test host its browser, which stays open; else one
// launched here (playwright-core loaded only then).
let shared_browser = null;
async function the_browser() {
  if (hosted.browser) return hosted.browser();
  const { chromium } = await import("playwright-core");
  shared_browser ??= await chromium.launch({ executablePath: chromium_path, headless: true, args: chromium_args });
  return shared_browser;
}

async function close_browser() {
  await shared_browser?.close();
  shared_browser = null;
}

async function open_page(server, { locale = "en-US", colorScheme = "dark", expected_problems = [] } = {}) {
  const context = await (await the_browser()).newContext({
    locale,
    colorScheme,
    viewport: { width: 1240, height: 820 },
  });
  const discard = () => context.close();
  // As long as the browser tests of tests/ui wait: a loaded two-core machine
  // takes seconds for a screenshot.
  context.setDefaultTimeout(20000);
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  try {
    await page.goto(server.url);
    await page.locator(ready_selector).waitFor();
  } catch (error) {
    await discard();
    throw error;
  }
  return {
    page,
    async close() {
      await discard();
      const unexpected = problems.filter((problem) => !expected_problems.some((pattern) => pattern.test(problem)));
      assert.deepEqual(unexpected, [], "the page logged no errors");
    },
  };
}

async function token_colour(page, token) {
  return page.evaluate((name) => {
    const probe = document.createElement("div");
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, token);
}

// The canvas behind the page, once the theme's colour transition is over.
async function wait_for_canvas(page, colour) {
  await page.waitForFunction((expected) => getComputedStyle(document.body).backgroundColor === expected, colour);
}

async function theme_colours(page) {
  return {
    canvas: await token_colour(page, "--bg-canvas"),
    card: await token_colour(page, "--bg-card"),
    accent: await token_colour(page, "--accent-blue"),
    text: await token_colour(page, "--text-primary"),
    primary_button: await page.locator(".btn-primary").first().evaluate((button) => getComputedStyle(button).backgroundColor),
  };
}

async function stored(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)])));
}

// The page is ready once its sidebar shows the content source: by then the
// first device and backup lists have been asked for.
const ready_selector = ".sidebar-source .sidebar-source-notice";

// Asks the backend to open a folder that does not exist: a failing command
// whose coded failure the page shows as an error toast.
async function open_missing_folder(page, { title, open }) {
  await page.locator(".sidebar-open-backup").click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("textbox").fill("/nonexistent/quarnel-e2e/backup");
  await dialog.getByRole("button", { name: open }).click();
  return dialog;
}

function screenshot_path(name) {
  mkdirSync(artifacts_dir, { recursive: true });
  return join(artifacts_dir, name);
}

const dark = { canvas: "rgb(22, 22, 23)", card: "rgb(36, 36, 38)", accent: "rgb(10, 132, 255)", text: "rgb(245, 245, 247)" };
const light = { canvas: "rgb(245, 245, 247)", card: "rgb(255, 255, 255)", accent: "rgb(0, 113, 227)", text: "rgb(29, 29, 31)" };
const primary_fill = "rgb(8, 123, 240)";

describe("the built page", { concurrency: false }, () => {
  let server;

  before(async () => {
    server = await start_server();
  });

  after(async () => {
    await close_browser();
    await server?.stop();
  });

  test("is one HTML page, one script and one style sheet, nothing inline", () => {
    const html = readFileSync(join(dist_dir, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0][1], /type="module"/);
    assert.match(scripts[0][1], /\bcrossorigin\b/);
    assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
    assert.equal(scripts[0][2].trim(), "", "the script element is empty");
    const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/gi)];
    assert.equal(sheets.length, 1);
    assert.match(sheets[0][0], /href="\/assets\/index-[\w-]+\.css"/);
    assert.match(sheets[0][0], /\bcrossorigin\b/);
    assert.doesNotMatch(html, /<style\b/i);
    assert.doesNotMatch(html, /\sstyle=/i);
    assert.doesNotMatch(html, /\son[a-z]+=/i, "no inline event handler");
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<title>Quarnel<\/title>/);
    assert.match(html, /<div id="root"><\/div>/);

    const assets = readdirSync(join(dist_dir, "assets"));
    assert.equal(assets.filter((name) => name.endsWith(".js")).length, 1);
    assert.equal(assets.filter((name) => name.endsWith(".css")).length, 1);
    assert.deepEqual(assets.filter((name) => !/\.(js|css)$/.test(name)), []);
  });

  test("is served under the content security policy, and only with the token", async () => {
    const page_url = new URL(server.url);
    const token = page_url.searchParams.get("token");
    const response = await fetch(server.url);
    assert.equal(response.status, 200);
    const policy = response.headers.get("content-security-policy") ?? "";
    if (server.standin) assert.equal(policy, content_security_policy);
    assert.match(policy, /^default-src 'self';/);
    assert.doesNotMatch(policy, /script-src[^;]*'unsafe-(inline|eval)'/);

    const hello = new URL("/__quarnel/hello", page_url.origin);
    assert.equal((await fetch(hello)).status, 403);
    const answered = await fetch(hello, { headers: { "X-Quarnel-Token": token } });
    assert.equal(answered.status, 200);
    assert.deepEqual(await answered.json(), { transport: "testserver" });
  });

  test("renders the shell in the dark theme, with what the backend answered", async () => {
    const { page, close } = await open_page(server, { locale: "en-US", colorScheme: "dark" });
    try {
      // Neither devices nor backups: the sidebar says so, and the page waits
      // for the device events.
      await page.locator(".sidebar-source-notice", { hasText: "No source available" }).waitFor();
      await page.locator(".app-container[data-device-events=listening]").waitFor();
      await page.locator(".sidebar-device-detail", { hasText: "No device connected" }).waitFor();
      assert.equal(await page.locator(".brand-name").textContent(), "Quarnel");
      assert.equal(await page.locator(".header-title").textContent(), "Overview");
      assert.equal(await page.locator(".skip-link").textContent(), "Skip to content");
      assert.equal(await page.locator("html").getAttribute("lang"), "en");
      assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
      assert.equal(await page.getByText("Browser preview", { exact: false }).count(), 0, "no preview notice with a backend");

      await wait_for_canvas(page, dark.canvas);
      assert.deepEqual(await theme_colours(page), { ...dark, primary_button: primary_fill });
      assert.equal(await page.locator(".app-sidebar").evaluate((e) => e.getBoundingClientRect().width), 268);
      // The theme is stored at start; the language only when it changes.
      assert.deepEqual(await stored(page), { velmora_theme: "dark" });
      await page.screenshot({ path: screenshot_path("dark-en.png") });

      // Without the attribute the page is still dark.
      await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
      assert.deepEqual(await theme_colours(page), { ...dark, primary_button: primary_fill });
    } finally {
      await close();
    }
  });

  test("follows a light system in Turkish, switches both, and keeps them across a reload", async () => {
    const { page, close } = await open_page(server, { locale: "tr-TR", colorScheme: "light" });
    try {
      assert.equal(await page.locator("html").getAttribute("data-theme"), "light");
      assert.equal(await page.locator("html").getAttribute("lang"), "tr");
      assert.equal(await page.locator(".skip-link").textContent(), "İçeriğe geç");
      assert.equal(await page.locator(".language-toggle").textContent(), "TR");
      await wait_for_canvas(page, light.canvas);
      assert.deepEqual(await theme_colours(page), { ...light, primary_button: primary_fill });
      await page.screenshot({ path: screenshot_path("light-tr.png") });

      await page.getByRole("button", { name: "Switch to English" }).click();
      await page.locator(".skip-link", { hasText: "Skip to content" }).waitFor({ state: "attached" });
      assert.equal(await page.locator("html").getAttribute("lang"), "en");
      assert.equal(await page.locator(".language-toggle").textContent(), "EN");

      await page.getByRole("button", { name: "Switch to Dark Mode" }).click();
      await wait_for_canvas(page, dark.canvas);
      assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
      assert.deepEqual(await stored(page), { quarnel_lang: "en", velmora_theme: "dark" });

      await page.reload();
      await page.locator(ready_selector).waitFor();
      assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
      assert.equal(await page.locator("html").getAttribute("lang"), "en");
      assert.equal(await page.locator(".skip-link").textContent(), "Skip to content");
      await wait_for_canvas(page, dark.canvas);
      const keys = Object.keys(await stored(page)).sort();
      assert.deepEqual(keys, ["quarnel_lang", "velmora_theme"]);
      assert.ok(keys.every((key) => stored_keys.includes(key)));
      await page.getByRole("button", { name: "Switch to Light Mode" }).waitFor();
    } finally {
      await close();
    }
  });

  test("a failing command shows an error toast under its classified title", async () => {
    const { page, close } = await open_page(server, { locale: "en-US" });
    try {
      const toast = page.locator(".toast-container[role=alert] .toast.error");
      const dialog = await open_missing_folder(page, { title: "Select Custom Backup Folder", open: "Open Folder" });
      await toast
        .filter({
          hasText:
            "Folder Not Found: The selected folder does not exist or cannot be read. If it is on an external drive, make sure the drive is connected.",
        })
        .waitFor();
      assert.equal(await page.locator(".toast").count(), 1, "one toast at a time");
      assert.equal(await page.locator(".toast-container").getAttribute("aria-label"), "Notifications");
      // The dialog stays open with its text.
      assert.equal(await dialog.getByRole("textbox").inputValue(), "/nonexistent/quarnel-e2e/backup");
      await page.screenshot({ path: screenshot_path("error-toast-dark.png") });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Türkçe'ye Geç" }).click();
      await open_missing_folder(page, { title: "Özel Yedek Klasörü Seçin", open: "Klasörü Aç" });
      await toast.filter({ hasText: /^Klasör Bulunamadı: Seçilen klasör mevcut değil veya okunamıyor\./ }).waitFor();
      assert.equal(await page.locator(".toast").count(), 1, "one toast at a time");
      assert.equal(await page.locator(".toast-container").getAttribute("aria-label"), "Bildirimler");
    } finally {
      await close();
    }
  });

  test("backend events arrive through the event stream", async () => {
    const { page, close } = await open_page(server, { locale: "en-US" });
    try {
      await page.locator(".app-container[data-device-events=listening]").waitFor();
      const origin = new URL(server.url).origin;
      const token = new URL(server.url).searchParams.get("token");
      const emit = (event, payload) =>
        fetch(new URL("/__quarnel/test/emit", origin), {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Quarnel-Token": token },
          body: JSON.stringify({ event, payload }),
        });

      const attached = { deviceId: 4, serialNumber: "00008030001E29A63C02802E", connectionType: "USB", name: "iPhone" };
      assert.equal((await emit("device-attached", attached)).status, 200);
      await page.locator(".toast-container[role=status] .toast.success", { hasText: "iPhone Connected via USB (0000803000...)" }).waitFor();

      assert.equal((await emit("device-detached", 4)).status, 200);
      // The detach toast is an error toast; its English text falls into the
      // disconnected class.
      await page
        .locator(".toast-container[role=alert] .toast.error", {
          hasText: "Device Disconnected: iPhone disconnected. Please reconnect your USB cable and unlock the device.",
        })
        .waitFor();
    } finally {
      await close();
    }
  });

  test("a dialog holds the keyboard focus until it closes", async () => {
    const { page, close } = await open_page(server, { locale: "en-US" });
    try {
      const opener = page.locator(".sidebar-open-backup");
      await opener.click();
      const dialog = page.getByRole("dialog", { name: "Select Custom Backup Folder" });
      await dialog.waitFor();
      const focused = () =>
        page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "");
      const inert = () => page.evaluate(() => [...document.querySelectorAll(".app-main, .app-sidebar")].map((e) => e.inert));
      // The text field first; "Open Folder" is disabled while it is empty.
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("custom-folder-input")), true);
      assert.deepEqual(await inert(), [true, true]);
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "Browse...");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "Cancel");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "Close");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("custom-folder-input")), true);
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focused(), "Close");
      await page.screenshot({ path: screenshot_path("custom-folder-dark.png") });

      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("sidebar-open-backup")), true);
      assert.deepEqual(await inert(), [false, false]);

      // The text survives closing; Cancel and a click on the backdrop close.
      await opener.click();
      await dialog.getByRole("textbox").fill("/kept");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await opener.click();
      assert.equal(await dialog.getByRole("textbox").inputValue(), "/kept");
      await page.mouse.click(20, 20);
      await dialog.waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  test("the activity panel opens empty and closes on Escape or a click outside", async () => {
    const { page, close } = await open_page(server, { locale: "tr-TR" });
    try {
      const button = page.locator(".activity-button");
      assert.equal(await button.locator(".btn-count").count(), 0);
      await button.click();
      const panel = page.getByRole("dialog", { name: "İşlem Geçmişi" });
      await panel.waitFor();
      assert.equal(await panel.locator(".activity-panel-title").textContent(), "İşlem Geçmişi (0)");
      await panel.getByText("Bu oturumda henüz bir işlem yapılmadı.").waitFor();
      assert.equal(await panel.getByRole("button", { name: "Temizle" }).isDisabled(), true);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await button.click();
      await panel.waitFor();
      await page.mouse.click(600, 500);
      await panel.waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  test("reduced motion, increased contrast and print", async () => {
    const { page, close } = await open_page(server, { locale: "en-US", colorScheme: "dark" });
    try {
      const button = page.locator(".btn-primary").first();
      assert.notEqual(await button.evaluate((e) => getComputedStyle(e).transitionDuration), "0s");
      await page.emulateMedia({ reducedMotion: "reduce" });
      assert.equal(await button.evaluate((e) => getComputedStyle(e).transitionDuration), "0s");
      await open_missing_folder(page, { title: "Select Custom Backup Folder", open: "Open Folder" });
      assert.equal(await page.locator(".toast").evaluate((e) => getComputedStyle(e).animationName), "none");
      await page.keyboard.press("Escape");

      const subtle_before = await token_colour(page, "--border-subtle");
      await page.emulateMedia({ contrast: "more" });
      assert.equal(await token_colour(page, "--border-subtle"), await token_colour(page, "--border-medium"));
      assert.notEqual(await token_colour(page, "--border-subtle"), subtle_before);
      assert.equal(await token_colour(page, "--text-muted"), await token_colour(page, "--text-secondary"));
      assert.equal(
        await page.locator(".btn-secondary").first().evaluate((e) => getComputedStyle(e).borderTopColor),
        await token_colour(page, "--text-secondary"),
      );

      await page.emulateMedia({ media: "print", contrast: null, reducedMotion: null });
      for (const selector of [".app-sidebar", ".top-header", ".toast-container"]) {
        assert.equal(await page.locator(selector).evaluate((e) => getComputedStyle(e).display), "none", selector);
      }
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(255, 255, 255)");
    } finally {
      await close();
    }
  });

  test("without a backend the page runs as a preview", async () => {
    const preview_server = await start_standin_server(dist_dir, { bridge: false });
    try {
      await check_preview(preview_server);
    } finally {
      await preview_server.close();
    }
  });

  async function check_preview(preview_server) {
    // The question for the test server's greeting is answered 404 here.
    const expected_problems = [/status of 404/];
    const { page, close } = await open_page({ url: preview_server.url }, { locale: "en-US", expected_problems });
    try {
      await page.locator(".notice-banner", {
        hasText: "Browser preview · Open the desktop app to access devices and local backups.",
      }).waitFor();
      // Nothing is loaded or subscribed, and what needs the backend is disabled.
      assert.equal(await page.locator(".app-container").getAttribute("data-device-events"), null);
      await page.locator(".sidebar-source-notice", { hasText: "No source available" }).waitFor();
      await page.locator(".sidebar-open-backup").click();
      const dialog = page.getByRole("dialog", { name: "Select Custom Backup Folder" });
      await dialog.getByRole("textbox").fill("/Volumes/ExternalSSD/Backups");
      assert.equal(await dialog.getByRole("button", { name: "Open Folder" }).isDisabled(), true);
      assert.equal(await dialog.getByRole("button", { name: "Browse..." }).count(), 0);
    } finally {
      await close();
    }
  }

  test("narrower windows: a 1000 px sidebar and icon-only header buttons", async () => {
    const { page, close } = await open_page(server, { locale: "en-US" });
    try {
      await page.setViewportSize({ width: 1000, height: 700 });
      assert.equal(await page.locator(".app-sidebar").evaluate((e) => e.getBoundingClientRect().width), 238);
      assert.equal(await page.locator(".brand-caption").evaluate((e) => getComputedStyle(e).display), "none");
      const history = page.locator(".activity-button");
      assert.equal(await history.evaluate((e) => e.getBoundingClientRect().width), 34);
      assert.equal(await history.locator(".btn-label").evaluate((e) => getComputedStyle(e).display), "none");
    } finally {
      await close();
    }
  });
});
