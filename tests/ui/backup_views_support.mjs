// What the browser tests of the backup-reading views share: a generated home
// with backups under the system backup folder, the simulated usbmuxd with no
// device, the test server with a dialog script, and a page that fails the
// test on any script error.
import assert from "node:assert/strict";
import path from "node:path";
import { artifacts, generate_backups, open_app_page, server_calls, source_dir, start_suite, system_backup_root } from "./harness.mjs";

export { artifacts, source_dir };


// Generates `tree` (a backupgen description) into the home's backup folder,
// runs `prepare(home)` for anything else the test needs on disk, and starts
// the server answering dialogs with `dialogs(home)` (one answer a line).
// `browser` adds options of the browser context (its time zone...).
export async function start_backup_views({ tree, prepare = () => {}, dialogs = () => [], browser: browser_options = {} }) {
  let backup_root;
  const { home, server, browser, stop } = await start_suite({
    prepare: (made) => {
      backup_root = system_backup_root(made);
      const generated = generate_backups(backup_root, tree, { expected: path.join(made.root, "expected.json") });
      assert.ok(generated.trim().endsWith("expected.json"));
      prepare(made, backup_root);
    },
    dialogs: (made) => dialogs(made, backup_root),
    browser: { colorScheme: "dark", ...browser_options },
  });

  const open_page = () => open_app_page(browser, server);

  // What the server's test hooks recorded: opened URLs and dialogs.
  const recorded = server_calls(server).state;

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
