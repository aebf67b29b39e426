// The window's first size, 1240 by 820, in Debian's Chromium against
// quarnel-testserver, in English and in Turkish: the contacts tables keep
// their action column inside the pane (with the chat inspector open too), and
// the transcript's digest footer covers neither the sidebar's language and
// theme buttons nor anything outside its own pane. The page's own tooltip
// stays inside the window at its right edge.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, start_world } from "./chats_support.mjs";

const width = 1240;
const height = 820;
const long_text = "Merhaba, siparişiniz hakkında uzun bir mesaj yazıyorum ve bu mesaj listede kesilmeli ".repeat(3);
const wa_chats = Array.from({ length: 6 }, (_, n) => ({
  jid: `90555123456${n}@s.whatsapp.net`,
  name: `Çok Uzun Adlı Müşteri Hesabı Numara ${n}`,
  messages: Array.from({ length: 4 + n }, (_, i) => ({ text: `${long_text} ${i}`, date: 733000000 + n * 100 + i, fromMe: i % 2 === 0 })),
}));
const people = Array.from({ length: 5 }, (_, n) => ({
  first: `Ayşegül Nur ${n}`,
  last: "Karaosmanoğlu-Yıldırımoğlu",
  organization: "Uluslararası Lojistik ve Dış Ticaret Anonim Şirketi",
  phones: ["+90 555 111 22 33"],
  emails: [`ayse.karaosmanoglu.${n}@uzun-bir-alan-adi.example.com`],
}));

// How far the element's box runs past `container`'s (0 when inside).
async function overflow_of(locator, container) {
  return locator.evaluate((node, selector) => {
    const box = (selector ? node.closest(selector) : document.documentElement).getBoundingClientRect();
    const rect = node.getBoundingClientRect();
    return Math.max(0, rect.right - Math.min(box.right, window.innerWidth));
  }, container);
}

describe("the layout at 1240 by 820", { concurrency: false }, () => {
  let world;

  before(async () => {
    world = await start_world({
      apps: [{ app: "whatsapp", chats: wa_chats }, { app: "addressbook", people }, { app: "sms" }],
    });
  });
  after(async () => world?.stop());

  test("the contacts tables' actions and the transcript's footer fit, in English and in Turkish", async () => {
    const { page, problems } = await world.open_page("leads");
    await page.setViewportSize({ width, height });
    for (const language of ["en", "tr"]) {
      if ((await page.locator("html").getAttribute("lang")) !== language) await page.locator(".language-toggle").click();
      await page.locator(`html[lang=${language}]`).waitFor();
      await page.locator(".sidebar-nav .nav-item[data-tab=leads]").click();
      const wrap = page.locator(".leads-table-wrap");
      await page.locator(".leads-table .row-actions").first().waitFor();
      for (const inspector of [false, true]) {
        if (inspector) await page.locator(".leads-table tbody tr").first().click();
        const where = `${language}, chats${inspector ? " with the inspector" : ""}`;
        const scroll = await wrap.evaluate((node) => ({ scroll: node.scrollWidth, client: node.clientWidth }));
        assert.ok(scroll.scroll <= scroll.client + 1, `${where}: the table scrolls sideways ${JSON.stringify(scroll)}`);
        for (const button of await page.locator(".leads-table .row-actions button").all())
          assert.equal(await overflow_of(button, ".leads-table-wrap"), 0, `${where}: an action button past the pane`);
        await page.screenshot({ path: path.join(artifacts, `layout-contacts-${language}${inspector ? "-inspector" : ""}.png`) });
      }
      // The address book and the unified list: no column past the pane.
      for (const source of [1, 2]) {
        await page.locator(".leads-pills .pill-tab").nth(source).click();
        await page.locator(".leads-table tbody tr").first().waitFor();
        await page.waitForTimeout(200);
        const scroll = await wrap.evaluate((node) => ({ scroll: node.scrollWidth, client: node.clientWidth }));
        assert.ok(scroll.scroll <= scroll.client + 1, `${language}, list ${source}: the table scrolls sideways ${JSON.stringify(scroll)}`);
      }
      await page.locator(".leads-pills .pill-tab").nth(0).click();

      // The transcript: its footer inside the reading pane, clear of the sidebar.
      await page.locator(".sidebar-nav .nav-item[data-tab=whatsapp]").click();
      await page.locator(".chat-card").first().click();
      await page.locator(".message-row").first().waitFor();
      await page.locator(".transcript-button").click();
      await page.locator(".scope-preview button.btn-primary").click();
      const footer = page.locator(".transcript-footer");
      await footer.waitFor();
      const boxes = await page.evaluate(() => {
        const rect = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
        return { footer: rect(".transcript-footer"), pane: rect(".transcript-pane"), sidebar: rect(".sidebar-footer") };
      });
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      assert.ok(!overlaps(boxes.footer, boxes.sidebar), `${language}: the footer covers the sidebar's buttons ${JSON.stringify(boxes)}`);
      assert.ok(boxes.footer.left >= boxes.pane.left - 1 && boxes.footer.right <= boxes.pane.right + 1, `${language}: the footer inside its pane ${JSON.stringify(boxes)}`);
      await page.screenshot({ path: path.join(artifacts, `layout-transcript-${language}.png`) });
      await page.locator(".transcript-buttons button").first().click();
      await page.locator(".toast-container .toast").first().waitFor().catch(() => {});
    }

    // A tooltip of a button at the window's right edge stays inside it.
    const edge_button = page.locator(".top-header button[title]").last();
    await edge_button.hover();
    const tip = page.locator(".page-tooltip");
    await tip.waitFor();
    const tip_box = await tip.evaluate((node) => node.getBoundingClientRect().toJSON());
    assert.ok(tip_box.right <= width && tip_box.left >= 0 && tip_box.bottom <= height, `the tooltip inside the window: ${JSON.stringify(tip_box)}`);
    // A click hides it (a dialog the click opens is never under it).
    await page.mouse.down();
    await tip.waitFor({ state: "hidden" });
    await page.mouse.up();
    await page.keyboard.press("Escape");
    assert.deepEqual(
      problems.filter((line) => !/print/i.test(line)),
      [],
    );
    await page.close();
  });
});
