// The photos tab in Debian's Chromium against quarnel-testserver: a generated
// backup with 1,000 photos and one video. The virtual grid renders only the
// rows near the view, thumbnail calls stay few, an export goes in batches
// into one folder, and the video plays from the media server (one it cannot
// play is said so, with its export offered). An encrypted
// backup's video URL serves the decrypted file.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { fileURLToPath } from "node:url";
import { close_page, deadline_ms, generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");
const backupgen = path.join(source_dir, "tests/fixtures/backupgen");
const udid = "00008110-001A2D8E3C12801F";
const password = "gizli-şifre 7";
const row_height = 236;

function webm_base64() {
  return execFileSync("/usr/bin/python3", [path.join(backupgen, "backupgen_video.py")], { timeout: deadline_ms }).toString(
    "base64",
  );
}

// 940 pictures named IMG_*, 60 named BEACH_* (the export's set), one video.
function media(video) {
  const items = [];
  for (let i = 0; i < 1000; i += 1) {
    const name = i < 60 ? `BEACH_${String(i).padStart(4, "0")}.JPG` : `IMG_${String(i).padStart(4, "0")}.JPG`;
    items.push({ path: `Media/DCIM/100APPLE/${name}`, image: { format: "jpeg", width: 16, height: 16 } });
  }
  items.push({ path: "Media/DCIM/100APPLE/IMG_9999.MP4", contentBase64: video });
  return items;
}

function generate(root, description) {
  generate_backups(root, description, { timeout_ms: deadline_ms * 6 });
}

describe("the photos tab", { concurrency: false }, () => {
  let home;
  let server;
  let browser;
  let video;
  let plain_folder;
  let encrypted_folder;

  let world;
  before(async () => {
    world = await start_suite({
      prepare: (made) => {
        video = webm_base64();
        const backup_root = system_backup_root(made);
        generate(backup_root, {
          backups: [
            {
              folder: udid,
              device: { udid, deviceName: "Gallery iPhone" },
              apps: [{ app: "cameraroll", media: media(video) }, { app: "photos" }],
            },
          ],
        });
        plain_folder = path.join(backup_root, udid);
        // Not in the scanned folder: the page never lists it.
        const elsewhere = path.join(made.root, "elsewhere");
        generate(elsewhere, {
          backups: [
            {
              folder: "enc",
              device: { udid, deviceName: "Locked iPhone" },
              encryption: { password },
              apps: [{ app: "cameraroll", media: [{ path: "Media/DCIM/100APPLE/IMG_0001.MP4", contentBase64: video }] }],
            },
          ],
        });
        encrypted_folder = path.join(elsewhere, "enc");
      },
      devicesim: false,
    });
    ({ home, server, browser } = world);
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

  // The answer to each page's load of the application.
  const loaded = new WeakMap();

  // Opens the photos tab; `spy(cmd, payload)` sees every call the page makes
  // and may return a delay in ms before the call goes on to the backend.
  async function open_photos(spy) {
    const { page, response } = await open_app_page(browser, server, {
      console_errors: false,
      before_goto: async (page) => {
        if (!spy) return;
        await page.route(`${server.origin}/__quarnel/invoke`, async (route) => {
          const { cmd, payload } = route.request().postDataJSON();
          const delay = spy(cmd, payload, "start");
          if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
          const answer = await route.fetch();
          spy(cmd, payload, "end");
          await route.fulfill({ response: answer });
        });
      },
    });
    loaded.set(page, response);
    await page.locator('[data-tab="photos"]').click();
    await page.locator("[data-total-media]", { hasText: "1001" }).waitFor();
    return page;
  }

  async function rendered(page) {
    return page.evaluate(() => {
      const area = document.querySelector(".photo-grid-area");
      const container = area.closest(".view-scroll");
      const spacers = [...area.querySelectorAll(".photo-grid-spacer")].map((node) => node.getBoundingClientRect().height);
      return {
        tiles: [...area.querySelectorAll(".photo-tile")].map((node) => node.dataset.fileId),
        names: [...area.querySelectorAll(".photo-tile-name")].map((node) => node.textContent),
        columns: getComputedStyle(area.querySelector(".photo-grid")).gridTemplateColumns.split(" ").length,
        width: area.clientWidth,
        top: area.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop,
        scroll: container.scrollTop,
        height: container.clientHeight,
        spacers,
      };
    });
  }

  test("1,000 photos render only the rows near the view", async () => {
    const page = await open_photos();
    await page.locator(".photo-tile").first().waitFor();
    const at_top = await rendered(page);
    const columns = Math.max(1, Math.floor((at_top.width + 16) / 196));
    const rows = Math.ceil(1001 / columns);
    const end_row = Math.min(rows, Math.ceil(at_top.height / row_height) + 2);
    assert.equal(at_top.columns, columns);
    assert.equal(at_top.tiles.length, end_row * columns);
    assert.deepEqual(at_top.spacers, [(rows - end_row) * row_height]);
    await page.screenshot({ path: path.join(artifacts, "photos-grid.png") });

    // Scrolled to row 100: two rows above it are kept, the rest are spacers.
    await page.evaluate(
      ([top, height]) => (document.querySelector(".view-scroll").scrollTop = top + 100 * height),
      [at_top.top, row_height],
    );
    await page.waitForFunction(
      (first) => document.querySelector(".photo-grid-area .photo-tile")?.dataset.fileId !== first,
      at_top.tiles[0],
    );
    const scrolled = await rendered(page);
    const first_row = Math.floor((scrolled.scroll - scrolled.top) / row_height) - 2;
    const last_row = Math.min(rows, Math.ceil((scrolled.scroll - scrolled.top + scrolled.height) / row_height) + 2);
    assert.equal(scrolled.tiles.length, (last_row - first_row) * columns);
    assert.deepEqual(scrolled.spacers, [first_row * row_height, (rows - last_row) * row_height]);
    await close_page(page);
  });

  test("never more than four thumbnail calls at once, only for rendered photos", async () => {
    let running = 0;
    let peak = 0;
    let asked = 0;
    const page = await open_photos((cmd, _payload, phase) => {
      if (cmd !== "get_photo_thumbnail") return 0;
      if (phase === "end") {
        running -= 1;
        return 0;
      }
      asked += 1;
      running += 1;
      peak = Math.max(peak, running);
      return 40;
    });
    for (const rows of [0, 30, 60, 90]) {
      await page.evaluate((top) => (document.querySelector(".view-scroll").scrollTop = top), rows * row_height);
      await page.waitForTimeout(150);
    }
    await page.waitForFunction(() => document.querySelectorAll(".photo-tile img").length > 8);
    assert.ok(peak >= 2, `calls overlapped (${peak})`);
    assert.ok(peak <= 4, `at most four in flight, saw ${peak}`);
    assert.ok(asked < 300, `thumbnails of rendered tiles only, asked ${asked}`);
    await close_page(page);
  });

  test("sixty photos export in batches of 25 into one folder", async () => {
    const batches = [];
    const page = await open_photos((cmd, payload, phase) => {
      if (cmd === "export_photos_to_disk" && phase === "start") batches.push(payload);
      return 0;
    });
    await page.getByRole("searchbox").fill("beach");
    await page.locator(".photos-export-all", { hasText: "(60)" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.locator("[data-scope-total]", { hasText: "60 (60 photos, 0 videos)" }).waitFor();
    await dialog.getByRole("button", { name: "Start Export" }).click();
    await page.locator(".toast", { hasText: "60 photos/videos downloaded in original quality!" }).waitFor();

    assert.deepEqual(
      batches.map((batch) => batch.fileIds.length),
      [25, 25, 10],
    );
    assert.equal(batches[0].reuseExportDir, undefined);
    const folder = batches[1].reuseExportDir;
    assert.ok(folder, "the later batches name the first batch's folder");
    assert.equal(batches[2].reuseExportDir, folder);
    assert.equal(new Set(batches.map((batch) => batch.outputDir)).size, 1);
    // The last batch flushes once for all three and puts every file in place.
    assert.deepEqual(
      batches.map((batch) => batch.moreBatches),
      [true, true, undefined],
    );
    const exported = readdirSync(folder).filter((name) => name.startsWith("BEACH_"));
    assert.equal(exported.length, 60);
    assert.deepEqual(
      readdirSync(folder).filter((name) => name.endsWith(".partial")),
      [],
    );
    await close_page(page);
  });

  test("a backup's video plays from the media server", async () => {
    const page = await open_photos();
    const policy = loaded.get(page).headers()["content-security-policy"];
    await page.locator(".segmented-item", { hasText: "Videos (1)" }).click();
    await page.getByRole("button", { name: "Open Full Preview: IMG_9999.MP4" }).click();
    const player = page.locator("video.photo-preview-video");
    await player.waitFor();
    await page.waitForFunction(() => document.querySelector("video.photo-preview-video").readyState >= 2);
    const source = await player.getAttribute("src");
    const origin = new URL(source).origin;
    assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(policy.includes(`media-src 'self' asset: data: blob: ${origin};`), policy);
    await page.screenshot({ path: path.join(artifacts, "photos-video.png") });
    // The right arrow on the only video keeps it.
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.locator("#photo-preview-title").textContent(), "IMG_9999.MP4");
    await page.keyboard.press("Escape");
    await player.waitFor({ state: "detached" });
    await close_page(page);
  });

  test("a video the window cannot play says so and offers its export", async () => {
    const page = await open_photos();
    // The media server's answer replaced by bytes no decoder takes, as a
    // camera's HEVC movie is for a window without that decoder.
    await page.route("**/*", (route) =>
      route.request().resourceType() === "media"
        ? route.fulfill({ status: 200, contentType: "video/mp4", body: Buffer.from("no movie in here".repeat(64)) })
        : route.continue(),
    );
    await page.locator(".segmented-item", { hasText: "Videos (1)" }).click();
    await page.getByRole("button", { name: "Open Full Preview: IMG_9999.MP4" }).click();
    const notice = page.locator(".photo-preview-body [data-video-unplayable]");
    await notice.locator(".empty-state-title", { hasText: "This video cannot be played here." }).waitFor();
    assert.equal(await page.locator("video.photo-preview-video").count(), 0);
    assert.equal(await notice.getByRole("button", { name: "Export Original" }).count(), 1);
    await page.screenshot({ path: path.join(artifacts, "photos-video-unplayable.png") });
    await page.keyboard.press("Escape");
    await close_page(page);
  });

  test("media URLs: the decrypted copy of an encrypted backup, and refusals", async () => {
    // The backup's one stored file: the video, encrypted.
    const stored = readdirSync(encrypted_folder)
      .filter((sub) => sub.length === 2)
      .flatMap((sub) => readdirSync(path.join(encrypted_folder, sub)).map((id) => path.join(encrypted_folder, sub, id)))[0];
    const locked = await call("plugin:media|url", { path: stored });
    assert.ok("err" in locked, JSON.stringify(locked));

    const unlocked = await call("unlock_encrypted_backup", { backupPath: encrypted_folder, password, saveToKeychain: false });
    assert.ok(!("err" in unlocked), JSON.stringify(unlocked));
    const answer = await call("plugin:media|url", { path: stored });
    assert.ok(typeof answer.ok === "string", JSON.stringify(answer));
    assert.ok(!decodeURIComponent(answer.ok).includes(encrypted_folder), "never the stored ciphertext");
    const served = Buffer.from(await (await fetch(answer.ok)).arrayBuffer());
    assert.equal(served.toString("base64"), video);
    assert.notEqual(readFileSync(stored).toString("base64"), video);

    const outside = path.join(home.root, "outside.mp4");
    execFileSync("/bin/cp", [path.join(plain_folder, "Info.plist"), outside]);
    for (const refused of [outside, path.join(encrypted_folder, "Manifest.plist"), "relative/file.mp4"]) {
      const reply = await call("plugin:media|url", { path: refused });
      assert.ok("err" in reply, `${refused}: ${JSON.stringify(reply)}`);
    }
    // Without the secret, nothing.
    const url = new URL(answer.ok);
    const without = await fetch(`${url.origin}/${"0".repeat(64)}${url.pathname.slice(65)}`);
    assert.equal(without.status, 403);
    await call("close_decrypted_session", { backupPath: encrypted_folder });
  });
});

// Small JPEGs of the generator's own, for a device's camera roll.
function jpeg_base64(count) {
  const script = `import base64, sys; sys.path.insert(0, ${JSON.stringify(backupgen)}); import backupgen_photos as p
print(base64.b64encode(p.jpeg(16, 16)).decode())`;
  const one = execFileSync("/usr/bin/python3", ["-c", script], { timeout: deadline_ms }).toString().trim();
  return Array.from({ length: count }, () => one);
}

describe("the photos tab over a connected device", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;

  let world;
  before(async () => {
    const files = {};
    for (const [i, data] of jpeg_base64(12).entries()) files[`DCIM/100APPLE/IMG_${String(i).padStart(4, "0")}.JPG`] = { base64: data };
    world = await start_suite({ devices: { devices: [{ udid: "00008110-001A2D8E3C12804C", files }] } });
    ({ home, sim, server, browser } = world);
  });

  after(async () => world?.stop());

  test("at most two thumbnail calls at once for a device", async () => {
    let running = 0;
    let peak = 0;
    const { page } = await open_app_page(browser, server, {
      console_errors: false,
      before_goto: (page) =>
        page.route(`${server.origin}/__quarnel/invoke`, async (route) => {
          const { cmd } = route.request().postDataJSON();
          const thumbnail = cmd === "get_photo_thumbnail";
          if (thumbnail) {
            running += 1;
            peak = Math.max(peak, running);
            await new Promise((resolve) => setTimeout(resolve, 60));
          }
          const response = await route.fetch();
          if (thumbnail) running -= 1;
          await route.fulfill({ response });
        }),
    });
    await page.locator('[data-tab="photos"]').click();
    await page.locator(".source-line", { hasText: "Live device:" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".photo-tile img").length === 12);
    assert.equal(peak, 2);
    await close_page(page);
  });
});
