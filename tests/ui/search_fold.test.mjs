// One search rule for the whole page, in Debian's Chromium: the page's fold
// gives the answers of the table of cases that the backend's search passes
// too, and the searches of the calendar, notes, reminders, bookmarks and
// photos views in the Turkish interface find "İstanbul" for "istanbul" and
// "ISPARTA" for "ısparta", against quarnel-testserver with a generated
// backup.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { open_tab, source_dir, start_backup_views } from "./backup_views_support.mjs";
import { close_page, until } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12801F";
const image = { format: "jpeg", width: 16, height: 16 };

function backup_tree() {
  return {
    backups: [
      {
        folder: udid,
        device: { udid, deviceName: "Arama iPhone" },
        apps: [
          {
            app: "notes",
            accounts: ["iCloud"],
            notes: [
              { pk: 1, title: "ISPARTA gezisi", body: "<div>Gül bahçeleri</div>", created: 600000000.0, modified: 600000000.0, account: 0 },
              { pk: 2, title: "İstanbul toplantısı", body: "<div>Gündem</div>", created: 600000100.0, modified: 600000100.0, account: 0 },
              { pk: 3, title: "Alışveriş", body: "<div>Süt</div>", created: 600000200.0, modified: 600000200.0, account: 0 },
            ],
          },
          {
            app: "calendar",
            calendars: [{ title: "İş", color: "#FF2968" }],
            events: [
              { summary: "İstanbul toplantısı", start: 700000000.0, end: 700003600.0, calendar: 1 },
              { summary: "ISPARTA gezisi", start: 700100000.0, end: 700103600.0, calendar: 1 },
              { summary: "Doktor", start: 700200000.0, end: 700203600.0, calendar: 1 },
            ],
          },
          {
            app: "reminders",
            schema: "ios16",
            location: "group",
            lists: [{ name: "Ev" }],
            reminders: [
              { title: "İstanbul biletini al", list: 1, priority: 0 },
              { title: "ISPARTA otelini ara", list: 1, priority: 0 },
              { title: "Süt al", list: 1, priority: 0 },
            ],
          },
          {
            app: "bookmarks",
            bookmarks: [
              { id: 11, title: "İstanbul Haberleri", url: "https://example.com/haber", parent: 1, type: 0, order: 0 },
              { id: 12, title: "ISPARTA Belediyesi", url: "https://example.com/belediye", parent: 1, type: 0, order: 1 },
              { id: 13, title: "Hava durumu", url: "https://example.com/hava", parent: 1, type: 0, order: 2 },
            ],
          },
          {
            app: "cameraroll",
            media: ["İSTANBUL_0001.JPG", "ISPARTA_0002.JPG", "IMG_0003.JPG"].map((name) => ({ path: `Media/DCIM/100APPLE/${name}`, image })),
          },
          { app: "photos" },
        ],
      },
    ],
  };
}

describe("one search rule for every view", { concurrency: false }, () => {
  let env;

  before(async () => {
    env = await start_backup_views({ tree: backup_tree() });
  });

  after(async () => {
    await env?.stop();
  });

  test("the page's fold in Chromium gives the answers of the table that the backend's search passes", async () => {
    const module_source = readFileSync(path.join(source_dir, "ui/src/lib/search_fold.js"), "utf8");
    const { cases } = JSON.parse(readFileSync(path.join(source_dir, "ui/test/search_fold_cases.json"), "utf8"));
    // A blank page of the same browser, which has no policy against
    // evaluating the module's text.
    const page = await env.browser.newPage();
    const answers = await page.evaluate(
      ({ source, table }) => {
        const fold = new Function(`${source.replace(/^export /gm, "")}\nreturn search_fold;`)();
        return table.map(({ query, text }) => fold(text).includes(fold(query)));
      },
      { source: module_source, table: cases },
    );
    await close_page(page);
    assert.equal(answers.length, cases.length);
    cases.forEach(({ query, text, finds }, at) => assert.equal(answers[at], finds, `${JSON.stringify(query)} in ${JSON.stringify(text)}`));
  });

  async function set_turkish(page) {
    const shown = async () => (await page.locator(".language-toggle").textContent()).trim();
    if ((await shown()) !== "TR") await page.locator(".language-toggle").click();
    await page.waitForFunction(() => document.querySelector(".language-toggle")?.textContent.trim() === "TR");
  }

  // Each view: its tab, its container, its search field's Turkish
  // placeholder, and the element of one row.
  const views = [
    { tab: "calendar", container: ".calendar-view-container", search: "Etkinlik, konum veya açıklama ara…", row: ".personal-item-title" },
    { tab: "notes", container: ".notes-view-container", search: "Başlık veya içerik ara…", row: ".personal-item-title" },
    { tab: "reminders", container: ".reminders-view-container", search: "Anımsatıcı veya not ara…", row: ".reminder-title" },
    // Bookmarks: the rows of the bookmarks, not of the folders that hold them.
    { tab: "safari", container: ".safari-view-container", search: "Yer imi veya adres ara…", row: ".bookmark-row:not(.folder) .bookmark-title" },
    { tab: "photos", container: ".app-main", search: "Dosya adı veya uzantı ara...", row: ".photo-tile-name" },
  ];

  // The queries, each with the first word of the rows it must keep.
  const searches = [
    ["istanbul", ["İSTANBUL"]],
    ["İSTANBUL", ["İSTANBUL"]],
    ["ıstanbul", ["İSTANBUL"]],
    ["ısparta", ["ISPARTA"]],
    ["isparta", ["ISPARTA"]],
  ];

  test("in the Turkish interface every view's search finds İstanbul for istanbul and ISPARTA for ısparta", async () => {
    const { page, problems } = await env.open_page();
    await set_turkish(page);
    for (const { tab, container, search, row } of views) {
      await open_tab(page, tab, udid);
      const view = page.locator(container);
      const rows = view.locator(row);
      await rows.nth(2).waitFor();
      assert.equal(await rows.count(), 3, `${tab}: every row before a search`);
      const field = view.getByPlaceholder(search);
      for (const [query, firsts] of searches) {
        await field.fill(query);
        // The first word of each row kept, in the capitals of the Turkish
        // interface (photos show the file name, the other views a title).
        const kept = async () => (await rows.evaluateAll((elements) => elements.map((e) => e.textContent.trim()))).map((text) => text.split(/[\s_]/)[0].toLocaleUpperCase("tr"));
        let shown = [];
        await until(async () => {
          shown = await kept();
          return JSON.stringify(shown) === JSON.stringify(firsts);
        }, `${tab}: "${query}"`, { timeout_ms: 5000 }).catch(() => {
          assert.deepEqual(shown, firsts, `${tab}: "${query}"`);
        });
      }
      await field.fill("");
    }
    assert.deepEqual(problems, []);
    await close_page(page);
  });
});
