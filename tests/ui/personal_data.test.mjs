// The calendar, notes, reminders, bookmarks and Instagram views in Debian's
// Chromium against quarnel-testserver, with a generated backup and an
// Instagram download written by the test. Screenshots go to
// QUARNEL_UI_ARTIFACTS.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, open_tab, start_backup_views } from "./backup_views_support.mjs";
import { close_page, until } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12801E";

// Every way a note could run code or restyle the page, beside markup that
// must survive.
const hostile_body = [
  "<div><b>Kalın</b> <i>italik</i> <u>altı çizili</u></div>",
  "<ul><li>bir</li><li>iki</li></ul>",
  '<a href="https://example.com/guvenli">güvenli bağlantı</a>',
  '<script>window.__hostile = "script"</script>',
  '<iframe src="https://example.com/frame"></iframe>',
  '<object data="https://example.com/x.swf"></object><embed src="https://example.com/x.swf">',
  '<svg onload="window.__hostile=\'svg\'"><a href="javascript:window.__hostile=\'svglink\'"><circle r="5"></circle></a></svg>',
  '<p id="tiklanan" onclick="window.__hostile=\'onclick\'">tıkla</p>',
  "<style>body { display: none }</style>",
  '<a id="tuzak" href="javascript:window.__hostile=\'link\'">tuzak</a>',
  '<a id="veri" href="data:text/html,<script>alert(1)</script>">veri</a>',
  '<a id="yerel" href="/index.html">yerel</a>',
  '<img src="x" onerror="window.__hostile=\'img\'">',
  '<span id="boyali" style="position:fixed;inset:0;background:red">boyalı</span>',
  '<form action="https://example.com/post"><input name="q"><button>gönder</button></form>',
].join("");

const instagram_threads = {
  ayse_123: {
    title: "Ayşe",
    participants: [{ name: "Ayşe" }, { name: "Ben" }],
    messages: [
      { sender_name: "Ayşe", timestamp_ms: 1700000100000, content: "Yarın görüşelim mi?" },
      { sender_name: "Ben", timestamp_ms: 1700000000000, content: "Merhaba <b>Ayşe</b>" },
    ],
  },
  grup_456: {
    title: "Proje Grubu",
    participants: [{ name: "Mehmet" }, { name: "Zeynep" }],
    messages: [{ sender_name: "Zeynep", timestamp_ms: 1600000000000, content: "Toplantı notları" }],
  },
};

function backup_tree() {
  return {
    backups: [
      {
        folder: udid,
        device: { udid, deviceName: "Test iPhone" },
        apps: [
          {
            app: "notes",
            accounts: ["iCloud"],
            notes: [
              { pk: 1, title: "Zararlı not", body: hostile_body, created: 700000000.0, modified: 700000900.0, account: 0 },
              { pk: 2, title: "Alışveriş", body: "<div>Süt</div><div>Ekmek</div>", created: 600000000.0, modified: 600000000.0, account: 0 },
            ],
          },
          {
            app: "calendar",
            calendars: [{ title: "İş", color: "#FF2968" }],
            locations: [{ title: "Ofis", address: "Büyükdere Cd. 1" }],
            events: [
              { summary: "Toplantı", start: 700000000.0, end: 700003600.0, calendar: 1, location: 1, description: "Gündem", url: "https://example.com/toplanti" },
              { summary: "Tuzak etkinlik", start: 690000000.0, end: 690000600.0, calendar: null, url: "javascript:window.__hostile='event'" },
            ],
          },
          {
            app: "reminders",
            schema: "ios16",
            location: "group",
            lists: [{ name: "Ev" }],
            reminders: [
              { title: "Süt al", list: 1, priority: 5 },
              { title: "Fatura öde", list: 1, completed: 1, priority: 0 },
            ],
          },
          {
            app: "bookmarks",
            bookmarks: [
              { id: 10, title: "Klasörüm", parent: 1, type: 1, order: 0 },
              { id: 11, title: "Haberler", url: "https://example.com/haber", parent: 10, type: 0, order: 0 },
              { id: 12, title: "Dosyalar", url: "ftp://files.example.com/", parent: 10, type: 0, order: 1 },
              { id: 13, title: "Okunacak", url: "https://example.com/okuma", parent: 9, type: 0, order: 0 },
            ],
          },
        ],
      },
    ],
  };
}

function write_instagram_download(folder) {
  for (const [id, thread] of Object.entries(instagram_threads)) {
    const dir = path.join(folder, "messages", "inbox", id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, "message_1.json"), JSON.stringify(thread));
  }
}

describe("the personal-data views with a generated backup", { concurrency: false }, () => {
  let env;
  const instagram_folder = () => path.join(env.home.root, "instagram-download");

  before(async () => {
    env = await start_backup_views({
      tree: backup_tree(),
      prepare: (home) => write_instagram_download(path.join(home.root, "instagram-download")),
      // The Instagram view's folder chooser, three times.
      dialogs: (home) => Array(3).fill(path.join(home.root, "instagram-download")),
    });
  });

  after(async () => {
    await env?.stop();
  });

  // The rendered note body: what would be active in it.
  function inspect_body(page) {
    return page.locator(".note-detail .note-html-body").evaluate((body) => ({
      forbidden: [...body.querySelectorAll("script, iframe, object, embed, svg, style, form, input, button, link, frame")].map((e) => e.tagName),
      handlers: [...body.querySelectorAll("*")].flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
      styled: body.querySelectorAll("[style]").length,
      links: [...body.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
      kept: ["b", "i", "u", "ul > li", "div"].map((selector) => body.querySelectorAll(selector).length),
      text: body.textContent,
    }));
  }

  async function assert_harmless(page) {
    const body = await inspect_body(page);
    assert.deepEqual(body.forbidden, []);
    assert.deepEqual(body.handlers, []);
    assert.equal(body.styled, 0);
    for (const [text, href, target, rel] of body.links) {
      if (href === null) continue;
      assert.equal(href, "https://example.com/guvenli", `only the https link keeps its address (${text})`);
      assert.equal(target, "_blank");
      assert.equal(rel, "noopener noreferrer");
    }
    assert.ok(body.links.some(([text, href]) => text === "güvenli bağlantı" && href !== null));
    assert.deepEqual(body.kept.map((n) => n > 0), [true, true, true, true, true], "harmless markup stays");
    assert.match(body.text, /Kalın italik altı çizili/);
    for (const text of ["bir", "iki", "güvenli bağlantı", "tıkla", "tuzak", "veri", "yerel", "boyalı"]) {
      assert.ok(body.text.includes(text), `the note keeps the text "${text}"`);
    }
    // Nothing of what was taken out shows as text either.
    assert.doesNotMatch(body.text, /__hostile|display: none|alert\(1\)/);
    // Clicking what carried handlers or javascript: addresses runs nothing.
    await page.locator(".note-html-body p", { hasText: "tıkla" }).click();
    await page.locator(".note-html-body a", { hasText: "tuzak" }).click();
    assert.equal(await page.evaluate(() => window.__hostile ?? null), null);
    // Nor did a style sheet of the note hide or cover the page.
    assert.equal(await page.locator(".app-container").isVisible(), true);
    assert.equal(await page.evaluate(() => document.styleSheets.length), 1);
  }

  test("a hostile note from the backup shows its markup with nothing active", async () => {
    const { page, problems } = await env.open_page();
    await open_tab(page, "notes", udid);
    await page.locator(".notes-view-container .personal-count", { hasText: "2 Notes" }).waitFor();
    // The newest note is selected first.
    await page.locator(".note-detail .personal-detail-title", { hasText: "Zararlı not" }).waitFor();
    await assert_harmless(page);
    await page.screenshot({ path: path.join(artifacts, "notes-hostile-1240.png") });

    await page.getByPlaceholder("Search title or content…").fill("ekmek");
    await page.locator(".notes-view-container .personal-item").first().waitFor();
    assert.deepEqual(await page.locator(".notes-view-container .personal-item-title").allTextContents(), ["Alışveriş"]);
    await page.getByPlaceholder("Search title or content…").fill("yok böyle");
    await page.locator(".personal-status", { hasText: "No notes matched your search." }).waitFor();
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("the page cleans a hostile note on its own, whatever the backend sent", async () => {
    const { page, problems } = await env.open_page();
    // The notes answer is replaced by the raw markup, as a backend that let
    // everything through would send it.
    await page.route("**/__quarnel/invoke", async (route) => {
      const call = route.request().postDataJSON();
      if (call?.cmd !== "get_backup_notes") return route.continue();
      const note = { id: "raw", title: "Zararlı not", snippet: "", bodyHtml: hostile_body, folderName: "", accountName: "", formattedDate: "2023-03-08 10:00" };
      const empty = { id: "empty", title: "Boş", snippet: "", bodyHtml: "", folderName: "", accountName: "", formattedDate: "2020-01-01 10:00" };
      const plain = { id: "plain", title: "Düz", snippet: "yalnız özet <b>", bodyHtml: "", folderName: "", accountName: "", formattedDate: "2019-01-01 10:00" };
      const copy = { id: "copy", title: "Kopya", snippet: "özet", bodyHtml: "a < b", folderName: "", accountName: "", formattedDate: "2018-01-01 10:00" };
      return route.fulfill({ json: { ok: [note, empty, plain, copy] } });
    });
    await open_tab(page, "notes", udid);
    await page.locator(".note-detail .personal-detail-title", { hasText: "Zararlı not" }).waitFor();
    await assert_harmless(page);
    // Without HTML the snippet shows as text; with neither, the empty text.
    await page.getByRole("button", { name: "Düz - 2019-01-01 10:00" }).click();
    assert.equal(await page.locator(".note-detail .note-plain-body").textContent(), "yalnız özet <b>");
    await page.getByRole("button", { name: "Boş - 2020-01-01 10:00" }).click();
    await page.locator(".note-detail", { hasText: "This note has no local text content or is stored in iCloud." }).waitFor();
    // Copying drops every tag, also an unclosed "<" and what follows it.
    await env.browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.server.origin });
    await page.getByRole("button", { name: "Kopya - 2018-01-01 10:00" }).click();
    await page.locator(".note-detail").getByRole("button", { name: "Copy Text" }).click();
    await page.locator(".note-detail").getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "a ");
    await page.locator(".note-detail").getByRole("button", { name: "Copy Text" }).waitFor();
    // Parsing the raw markup, even in the sanitiser's inert document, may
    // make the browser report in its console the handlers its policy blocks,
    // in words and numbers that differ between Chromium versions. What the
    // page did is the cleaned note above; besides such reports, nothing went
    // wrong.
    assert.deepEqual(problems.filter((text) => !/Content Security Policy/.test(text)), []);
    await close_page(page);
  });

  test("the calendar lists, filters and shows events, and exports them twice to the same ICS file", async () => {
    const { page, problems } = await env.open_page();
    await open_tab(page, "calendar", udid);
    const view = page.locator(".calendar-view-container");
    await view.locator(".personal-count", { hasText: "2 Events" }).waitFor();
    // The newest event is selected first, with its calendar, place and link.
    const detail = view.locator(".calendar-detail");
    await detail.locator(".personal-detail-title", { hasText: "Toplantı" }).waitFor();
    assert.match(await detail.locator(".calendar-detail-calendar").textContent(), /İş/);
    assert.match(await detail.textContent(), /Ofis.*Büyükdere Cd\. 1/s);
    assert.match(await detail.textContent(), /Gündem/);
    const link = detail.locator(".calendar-url a");
    assert.equal(await link.getAttribute("href"), "https://example.com/toplanti");
    assert.equal(await link.getAttribute("target"), "_blank");
    assert.equal(await link.getAttribute("rel"), "noopener noreferrer");

    // An event without calendar: "Default Calendar", and a javascript: address is only text.
    await view.getByRole("button", { name: /^Tuzak etkinlik - / }).click();
    await detail.locator(".personal-detail-title", { hasText: "Tuzak etkinlik" }).waitFor();
    assert.match(await detail.locator(".calendar-detail-calendar").textContent(), /Default Calendar/);
    assert.equal(await detail.locator(".calendar-url a").count(), 0);
    assert.match(await detail.locator(".calendar-url").textContent(), /^javascript:/);
    await view.getByRole("combobox", { name: "Calendar" }).selectOption("İş");
    assert.deepEqual((await view.locator(".personal-item-title").allTextContents()).map((title) => title.trim()), ["Toplantı"]);
    await view.getByPlaceholder("Search events, location or description…").fill("büyükdere");
    assert.equal(await view.locator(".personal-item").count(), 1);
    await view.getByPlaceholder("Search events, location or description…").fill("hiçbiri");
    await view.locator(".personal-status", { hasText: "No events matched your search." }).waitFor();

    const target = path.join(env.home.home, "Downloads", "Quarnel_Export", "Calendar_Events.ics");
    const notice = `Exported 2 events to ${target}`;
    await view.getByRole("button", { name: "Export (.ics)" }).click();
    await page.locator(".toast.success", { hasText: notice }).waitFor();
    await view.locator(".personal-notice", { hasText: notice }).waitFor();
    const ics = readFileSync(target, "utf8");
    assert.match(ics, /^BEGIN:VCALENDAR\r?\n/);
    assert.equal(ics.match(/BEGIN:VEVENT/g)?.length, 2);
    await page.screenshot({ path: path.join(artifacts, "calendar-export-1240.png") });
    // A second export writes the same file again, with no dialog.
    rmSync(target);
    await view.getByRole("button", { name: "Export (.ics)" }).click();
    await until(() => existsSync(target), "the second export wrote the file again", { timeout_ms: 5000 });
    await page.locator(".toast.success", { hasText: notice }).waitFor();
    assert.deepEqual((await env.recorded()).dialogs, []);
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("reminders by status and list; bookmarks open only web addresses", async () => {
    const { page, problems } = await env.open_page();
    await open_tab(page, "reminders", udid);
    const reminders = page.locator(".reminders-view-container");
    await reminders.locator(".personal-count", { hasText: "2 Items" }).waitFor();
    const completed = reminders.locator(".reminder-row.completed");
    assert.equal(await completed.locator(".reminder-title").textContent(), "Fatura öde");
    assert.equal(await completed.locator(".reminder-priority").count(), 0);
    // The device's 5 is the medium priority, told in words.
    assert.equal(await reminders.locator(".reminder-row:not(.completed) .reminder-priority").textContent(), "Priority: Medium");
    await reminders.getByRole("button", { name: "Pending" }).click();
    assert.deepEqual(await reminders.locator(".reminder-title").allTextContents(), ["Süt al"]);
    await reminders.getByRole("button", { name: "Completed" }).click();
    assert.deepEqual(await reminders.locator(".reminder-title").allTextContents(), ["Fatura öde"]);
    assert.deepEqual(await reminders.getByRole("combobox", { name: "List" }).locator("option").allTextContents(), ["All Lists", "Ev"]);

    await page.locator('[data-tab="safari"]').click();
    const safari = page.locator(".safari-view-container");
    await safari.locator(".personal-count", { hasText: "2 Bookmarks" }).waitFor();
    // As Safari shows them: the favourites bar as Favorites with the user's
    // folder inside it, the Reading List with its item, which is no bookmark.
    assert.deepEqual(await safari.locator(".bookmark-title").allTextContents(), ["Favorites", "Klasörüm", "Haberler", "Dosyalar", "Reading List", "Okunacak"]);
    const indents = await safari.locator(".bookmark-row").evaluateAll((rows) => rows.map((row) => parseFloat(getComputedStyle(row).marginInlineStart)));
    assert.ok(indents[0] < indents[1] && indents[1] < indents[2] && indents[2] === indents[3] && indents[4] === indents[0] && indents[5] === indents[1], JSON.stringify(indents));
    assert.equal(await safari.locator(".bookmark-row", { hasText: "Dosyalar" }).getByRole("button", { name: "Open" }).count(), 0);
    assert.equal(await safari.locator(".bookmark-row.folder").getByRole("button").count(), 0);
    await safari.locator(".bookmark-row", { hasText: "Haberler" }).getByRole("button", { name: "Open" }).click();
    await until(async () => (await env.recorded()).opened.includes("url:https://example.com/haber"), "the bookmark was handed to the opener", {
      timeout_ms: 5000,
    });
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("an Instagram download: threads, the first opened, search, and a second pick rescans", async () => {
    const { page, problems } = await env.open_page();
    await page.locator('[data-tab="instagram"]').click();
    const view = page.locator(".instagram-view-container");
    await view.locator(".instagram-empty", { hasText: "View Your Instagram DM Archive" }).waitFor();
    await view.locator(".instagram-pick").click();
    await view.locator(".personal-count", { hasText: "2 Chats" }).waitFor();
    const first = view.getByRole("button", { name: "Ayşe - 2 messages" });
    assert.equal(await first.getAttribute("aria-pressed"), "true");
    const thread = view.locator(".instagram-thread");
    await thread.locator(".instagram-message").nth(1).waitFor();
    assert.deepEqual(await thread.locator(".instagram-content").allTextContents(), ["Merhaba <b>Ayşe</b>", "Yarın görüşelim mi?"]);
    assert.equal(await thread.locator(".instagram-content b").count(), 0);
    assert.match(await thread.textContent(), /Ayşe, Ben/);

    await view.getByRole("button", { name: "Proje Grubu - 1 message" }).click();
    await thread.locator(".instagram-content", { hasText: "Toplantı notları" }).waitFor();
    await view.getByPlaceholder("Search chat or person…").fill("zeynep");
    assert.equal(await view.locator(".personal-item").count(), 1);
    await view.getByPlaceholder("Search chat or person…").fill("");
    // Picking the same folder again scans it again and opens its first thread.
    await view.locator(".instagram-pick").click();
    await page.waitForFunction(() => document.querySelector(".instagram-view-container [aria-pressed=true]")?.getAttribute("aria-label") === "Ayşe - 2 messages");
    assert.equal((await env.recorded()).dialogs.length, 2);
    await page.screenshot({ path: path.join(artifacts, "instagram-1240.png") });
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("the answer for an Instagram thread no longer open is dropped", async () => {
    const { page, problems } = await env.open_page();
    // The first thread's messages are held back until the second thread shows.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let first_thread = null;
    await page.route("**/__quarnel/invoke", async (route) => {
      const call = route.request().postDataJSON();
      if (call?.cmd === "get_instagram_thread_messages") {
        first_thread ??= call.payload.threadId;
        if (call.payload.threadId === first_thread) await held;
      }
      return route.continue();
    });
    await page.locator('[data-tab="instagram"]').click();
    const view = page.locator(".instagram-view-container");
    await view.locator(".instagram-pick").click();
    await view.getByRole("button", { name: "Ayşe - 2 messages" }).waitFor();
    await view.getByRole("button", { name: "Proje Grubu - 1 message" }).click();
    const thread = view.locator(".instagram-thread");
    await thread.locator(".instagram-content", { hasText: "Toplantı notları" }).waitFor();
    const late = page.waitForResponse((response) => response.request().postDataJSON()?.payload?.threadId === first_thread);
    release();
    await late;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await thread.locator(".instagram-content").allTextContents(), ["Toplantı notları"]);
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("the served page carries a policy that admits no inline script", async () => {
    const response = await fetch(env.server.url);
    const policy = response.headers.get("content-security-policy") ?? "";
    const script_src = policy.split(";").map((part) => part.trim()).find((part) => part.startsWith("script-src")) ?? "";
    assert.match(script_src, /^script-src 'self'/);
    assert.doesNotMatch(script_src, /unsafe-inline|unsafe-eval/);
  });
});
