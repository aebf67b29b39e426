// The files tab in Debian's Chromium against quarnel-testserver: a generated
// backup of 450 files, paged by 200, searched (a late listing is dropped),
// and exported one by one through the save dialog or in bulk across pages.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { fileURLToPath } from "node:url";
import { close_page, generate_backups, open_app_page, start_suite, system_backup_root } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");
const udid = "00008110-001A2D8E3C12802A";

describe("the files tab", { concurrency: false }, () => {
  let home;
  let server;
  let browser;
  let single_target;

  // The backup, the server answering its save dialogs with `answers(target)`
  // (target: the file the single export saves to) and the browser, for the
  // tests of the suite that calls it.
  function start_files(answers) {
    let world;
    before(async () => {
      world = await start_suite({
        prepare: (made) => {
          generate_backups(system_backup_root(made), {
            backups: [
              {
                folder: udid,
                device: { udid, deviceName: "Files iPhone" },
                bulk: { count: 450, domain: "HomeDomain", pathTemplate: "Library/Docs/Doc_{i:04d}.txt", size: 40, store: true },
              },
            ],
          });
          single_target = path.join(made.root, "saved", "single.txt");
          mkdirSync(path.dirname(single_target), { recursive: true });
        },
        devicesim: false,
        dialogs: () => answers(single_target),
      });
      ({ home, server, browser } = world);
    });

    after(async () => world?.stop());
  }

  // `spy(cmd, payload)` sees each call and may hold it: a delay in ms, or a
  // promise the call waits for.
  async function open_files(spy) {
    const { page } = await open_app_page(browser, server, {
      console_errors: false,
      before_goto: async (page) => {
        if (!spy) return;
        await page.route(`${server.origin}/__quarnel/invoke`, async (route) => {
          const { cmd, payload } = route.request().postDataJSON();
          const hold = spy(cmd, payload);
          if (typeof hold === "number" && hold > 0) await new Promise((resolve) => setTimeout(resolve, hold));
          else if (hold) await hold;
          await route.fulfill({ response: await route.fetch() });
        });
      },
    });
    await page.locator('[data-tab="files"]').click();
    await range_is(page, "1–200 of 450");
    return page;
  }

  const range_is = (page, text) => page.locator("[data-files-range]", { hasText: new RegExp(`^${text}$`) }).waitFor();
  const rows = (page) => page.locator(".file-table tbody tr");

  // Each save dialog of these tests is closed.
  describe("with no save dialog answered", { concurrency: false }, () => {
    start_files(() => []);

    test("450 files page as 1–200, 201–400 and 401–450", async () => {
      const page = await open_files();
      const next = page.getByRole("button", { name: "Next" });
      const previous = page.getByRole("button", { name: "Previous" });
      assert.equal(await rows(page).count(), 200);
      assert.equal(await previous.isDisabled(), true);
      await page.screenshot({ path: path.join(artifacts, "files-page1.png") });
      await next.click();
      await range_is(page, "201–400 of 450");
      await next.click();
      await range_is(page, "401–450 of 450");
      assert.equal(await rows(page).count(), 50);
      assert.equal(await next.isDisabled(), true);
      await previous.click();
      await range_is(page, "201–400 of 450");
      await close_page(page);
    });

    test("the table's header cells stand side by side and whole at 980, 1240 and 1920 px, the domain whole on hover", async () => {
      const page = await open_files();
      const layout = () =>
        page.locator(".file-table").evaluate((table) => {
          const heads = [...table.querySelectorAll("thead th")].map((th) => {
            const rect = th.getBoundingClientRect();
            return { left: rect.left, right: rect.right, top: rect.top, whole: th.scrollWidth <= th.clientWidth + 1, text: th.textContent };
          });
          const row = table.querySelector("tbody tr");
          const button = row.querySelector(".file-export-btn").getBoundingClientRect();
          const cell = row.cells[4].getBoundingClientRect();
          const domain = row.cells[2];
          return {
            heads,
            table: table.getBoundingClientRect().width,
            button_inside: button.left >= cell.left - 1 && button.right <= cell.right + 1,
            domain: { title: domain.title, text: domain.textContent },
          };
        });
      for (const [width, toggle] of [[980, false], [1240, false], [1920, false], [980, true]]) {
        if (toggle) await page.locator(".language-toggle").click();
        await page.setViewportSize({ width, height: 820 });
        const seen = await layout();
        const where = `${width} px${toggle ? " in Turkish" : ""}`;
        assert.equal(seen.heads.length, 5, where);
        for (let i = 0; i < 5; i += 1) {
          assert.ok(seen.heads[i].whole, `${where}: header ${i} "${seen.heads[i].text}" is whole`);
          assert.equal(seen.heads[i].top, seen.heads[0].top, `${where}: header ${i} on the header row`);
          if (i > 0) assert.ok(seen.heads[i - 1].right <= seen.heads[i].left + 1, `${where}: header ${i - 1} ends before ${i}`);
        }
        // The check box column stays narrow; the name and location share the rest.
        assert.ok(seen.heads[0].right - seen.heads[0].left < 60, `${where}: the check box column`);
        assert.ok(seen.heads[1].right - seen.heads[1].left > seen.table * 0.3, `${where}: the name column`);
        assert.ok(seen.button_inside, `${where}: the export button inside its cell`);
        assert.equal(seen.domain.title, "HomeDomain");
        await page.screenshot({ path: path.join(artifacts, `files-table-${width}${toggle ? "-tr" : ""}.png`) });
      }
      await page.locator(".language-toggle").click();
      await close_page(page);
    });

    test("a listing that answers after the user typed again is dropped", async () => {
      const page = await open_files((cmd, payload) => (cmd === "list_backup_files" && payload.query === "Doc_04" ? 900 : 0));
      const search = page.getByRole("searchbox");
      const slow = (message) => message.postDataJSON()?.payload?.query === "Doc_04";
      const sent = page.waitForRequest((request) => request.url().endsWith("/__quarnel/invoke") && slow(request));
      const answered = page.waitForEvent("requestfinished", (request) => request.url().endsWith("/__quarnel/invoke") && slow(request));
      await search.fill("Doc_04");
      await sent; // the slow listing is on its way
      await search.fill("Doc_0449");
      await range_is(page, "1–1 of 1");
      // The slow listing's answer has arrived, and the page has had frames to show it.
      await answered;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.deepEqual(await rows(page).locator(".file-name").allTextContents(), ["Doc_0449.txt"]);
      await search.fill("no such file");
      await page.getByText("No files matched your search query.").waitFor();
      await page.getByRole("button", { name: "Clear Search" }).click();
      await range_is(page, "1–200 of 450");
      await close_page(page);
    });

    test("four single exports at once disable every export button; closed dialogs stay silent", async () => {
      let release;
      const held = new Promise((resolve) => (release = resolve));
      const page = await open_files((cmd) => (cmd === "export_backup_file" ? held : 0));
      for (const index of [0, 1, 2, 3]) await rows(page).nth(index).locator(".file-export-btn").click();
      await page.waitForFunction(() => [...document.querySelectorAll(".file-export-btn")].every((button) => button.disabled));
      assert.equal(await page.locator(".file-export-btn[aria-busy=true]").count(), 4);
      release();
      await page.waitForFunction(() => [...document.querySelectorAll(".file-export-btn")].every((button) => !button.disabled));
      // The dialog script has no answer left: each save dialog was closed.
      assert.equal(await page.locator(".toast").count(), 0);
      await close_page(page);
    });

    test("a selection on two pages exports in one bulk export", async () => {
      const bulk = [];
      const page = await open_files((cmd, payload) => {
        if (cmd === "bulk_export_backup_files") bulk.push(payload);
        return 0;
      });
      const names = [];
      for (const index of [0, 1]) {
        names.push(await rows(page).nth(index).locator(".file-name").textContent());
        await rows(page).nth(index).getByRole("checkbox").check();
      }
      await page.getByRole("button", { name: "Next" }).click();
      await range_is(page, "201–400 of 450");
      names.push(await rows(page).nth(0).locator(".file-name").textContent());
      await rows(page).nth(0).getByRole("checkbox").check();
      await page.getByText("3 files selected").waitFor();
      await page.getByRole("button", { name: "Export Selected" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.locator("[data-scope-domains]", { hasText: "HomeDomain (3)" }).waitFor();
      await dialog.getByRole("button", { name: "Start Export" }).click();
      await page.locator(".toast", { hasText: "3 files successfully exported." }).waitFor();

      assert.equal(bulk.length, 1);
      assert.equal(bulk[0].fileIds.length, 3);
      const folder = readdirSync(bulk[0].outputDir, { recursive: true }).map(String);
      for (const name of names) assert.ok(folder.some((entry) => entry.endsWith(name)), `${name} in ${folder}`);
      assert.equal(await page.getByText("3 files selected").count(), 0);
      await close_page(page);
    });
  });

  describe("with one save dialog answered", { concurrency: false }, () => {
    start_files((target) => [target]);

    test("one file exports through the save dialog", async () => {
      const page = await open_files();
      const first = await rows(page).first().locator(".file-name").textContent();
      await page.getByRole("button", { name: `Export: ${first}` }).click();
      await page.locator(".toast", { hasText: `✓ "${first}" exported successfully!` }).waitFor();
      assert.ok(existsSync(single_target));
      assert.match(readFileSync(single_target, "utf8"), /^HomeDomain-Library\/Docs\/Doc_/);
      await close_page(page);
    });
  });
});

describe("the files tab over a connected device", { concurrency: false }, () => {
  let home;
  let sim;
  let server;
  let browser;
  let target;

  let world;
  before(async () => {
    world = await start_suite({
      prepare: (made) => {
        target = path.join(made.root, "saved", "report.pdf");
        mkdirSync(path.dirname(target), { recursive: true });
      },
      devices: { devices: [{
        udid: "00008110-001A2D8E3C12803B",
        files: {
          "DCIM/100APPLE/IMG_0001.JPG": { size: 300 },
          "Downloads/report.pdf": { size: 1200 },
          "Books/": { type: "dir" },
        },
      }] },
      dialogs: () => [target],
    });
    ({ home, sim, server, browser } = world);
  });

  after(async () => world?.stop());

  test("the device's shared files list and export", async () => {
    const { page } = await open_app_page(browser, server, { console_errors: false });
    await page.locator('[data-tab="files"]').click();
    await page.locator(".files-heading .eyebrow", { hasText: "LIVE DEVICE" }).waitFor();
    await page.getByText("Live · Read-only AFC").waitFor();
    await page.locator(".file-table tbody tr .file-name", { hasText: "report.pdf" }).waitFor();
    const categories = await page.locator(".file-table tbody tr td:nth-child(3)").allTextContents();
    assert.ok(categories.length >= 2 && categories.every((text) => text === "iPhone media"), String(categories));
    await page.getByRole("button", { name: "Export: report.pdf" }).click();
    await page.locator(".toast", { hasText: '✓ "report.pdf" exported successfully!' }).waitFor();
    assert.equal(readFileSync(target).length, 1200);
    await close_page(page);
  });
});
