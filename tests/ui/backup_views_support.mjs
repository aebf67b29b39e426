// What the browser tests of the backup-reading views share: a generated home
// with backups under the system backup folder, the simulated usbmuxd with no
// device, the test server with a dialog script, and a page that fails the
// test on any script error.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifacts, generate_backups, launch_view_browser, make_home, open_app_page, server_calls, source_dir, start_devicesim, start_server, system_backup_root } from "./harness.mjs";

export { artifacts, source_dir };


// Generates `tree` (a backupgen description) into the home's backup folder,
// runs `prepare(home)` for anything else the test needs on disk, and starts
// the server answering dialogs with `dialogs(home)` (one answer a line).
// `browser` adds options of the browser context (its time zone...).
export async function start_backup_views({ tree, prepare = () => {}, dialogs = () => [], browser: browser_options = {} }) {
  const home = make_home();
  const backup_root = system_backup_root(home);
  const generated = generate_backups(backup_root, tree, { expected: path.join(home.root, "expected.json") });
  assert.ok(generated.trim().endsWith("expected.json"));
  prepare(home, backup_root);
  const script = path.join(home.root, "dialogs.txt");
  writeFileSync(script, dialogs(home, backup_root).map((answer) => `${answer}\n`).join(""));
  const sim = await start_devicesim(home.root, home.env);
  home.env.USBMUXD_SOCKET_ADDRESS = `UNIX:${sim.socket}`;
  const server = await start_server(process.env.QUARNEL_TESTSERVER, home.env, ["--dialogs", script]);
  const browser = await launch_view_browser(home.root, { colorScheme: "dark", ...browser_options });
  mkdirSync(artifacts, { recursive: true });

  const open_page = () => open_app_page(browser, server);

  // What the server's test hooks recorded: opened URLs and dialogs.
  const recorded = server_calls(server).state;

  async function stop() {
    await browser.close();
    await server.stop();
    await sim.stop();
    rmSync(home.root, { recursive: true, force: true });
  }

  return { home, backup_root, server, browser, open_page, recorded, stop };
}

// Selects the backup in the sidebar and opens a tab.
export async function open_tab(page, tab, backup_folder) {
  if (backup_folder) {
    await page.waitForFunction((value) => Boolean(document.querySelector(`.sidebar-source option[value="${value}"]`)), backup_folder);
    await page.locator(".sidebar-source select").selectOption(backup_folder);
  }
  await page.locator(`[data-tab="${tab}"]`).click();
}
