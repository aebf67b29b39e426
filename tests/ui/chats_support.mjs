// What the chat, SMS and contacts browser tests share: a generated backup in
// a fresh home, the server with scripted save dialogs, the browser, and
// digests computed here with node's crypto to check the page's against.
import { createHash } from "node:crypto";
import path from "node:path";
import { artifacts, generate_backups, open_app_page, server_calls, source_dir, start_suite, system_backup_root } from "./harness.mjs";

export { artifacts, source_dir };


// Seconds since 2001 as the readers turn them into Unix milliseconds.
export const apple_ms = (seconds) => (seconds + 978307200) * 1000;
export const sha = (text) => createHash("sha256").update(text, "utf8").digest("hex");

// A home with one backup of `apps` (and the `more` backups {folder, apps}
// beside it), a server whose save dialogs answer
// `dialogs` in order (a list, or a function of the home's root folder giving
// one), and Chromium in English with reduced motion. `generate_ms` bounds
// the generator's time (a million rows take a minute).
export async function start_world({ apps, more = [], dialogs = [], generate_ms }) {
  let backup_root;
  const udid = "00008110-001A2D8E3C12801E";
  // No device: the simulated usbmuxd is not needed, a missing socket is.
  const world = await start_suite({
    prepare: (made) => {
      backup_root = system_backup_root(made);
      generate_backups(backup_root, {
        backups: [{ folder: udid, apps }, ...more].map((backup) => ({ ...backup, device: { udid, deviceName: "Test iPhone" } })),
      }, generate_ms ? { timeout_ms: generate_ms } : {});
    },
    devicesim: false,
    dialogs: (made) => (typeof dialogs === "function" ? dialogs(made.root) : dialogs),
    browser: { colorScheme: "dark", reducedMotion: "reduce" },
  });
  const { home, server, browser } = world;

  // What the server's opener and dialogs saw.
  const { call, state } = server_calls(server);
  const dialogs_opened = async () => (await state()).dialogs.length;

  // A page on `tab` reading the backup in `folder` (the first one unless
  // named); console errors and page errors collected.
  async function open_page(tab, folder = udid) {
    const { page, problems } = await open_app_page(browser, server);
    await page.locator(`.sidebar-source option[value="${folder}"]`).waitFor({ state: "attached" });
    await page.locator(".sidebar-source select").selectOption(folder);
    await page.locator(`.sidebar-nav .nav-item[data-tab=${tab}]`).click();
    return { page, problems };
  }

  return {
    home,
    backup_path: path.join(backup_root, udid),
    call,
    state,
    dialogs_opened,
    open_page,
    stop: world.stop,
  };
}

// The toast's text once it shows `expected`.
export async function toast_text(page, expected) {
  const toast = page.locator(".toast-container .toast-text", { hasText: expected });
  await toast.waitFor();
  return toast.textContent();
}

// What a reader sees of a message timeline: the texts of the rows inside its
// box, top to bottom, how many pixels of the box they cover, and where the
// box stands in the scroll range.
export async function timeline_view(timeline) {
  return timeline.evaluate((area) => {
    const box = area.getBoundingClientRect();
    const texts = [];
    let covered = 0;
    for (const row of area.querySelectorAll(".message-row")) {
      const rect = row.getBoundingClientRect();
      const seen = Math.min(rect.bottom, box.bottom) - Math.max(rect.top, box.top);
      if (seen <= 0) continue;
      texts.push(row.querySelector(".message-text")?.textContent ?? "");
      covered += seen;
    }
    return { texts, covered, visible: area.clientHeight, top: area.scrollTop, range: area.scrollHeight - area.clientHeight };
  });
}

export async function shown_rows(timeline) {
  return (await timeline_view(timeline)).texts;
}
