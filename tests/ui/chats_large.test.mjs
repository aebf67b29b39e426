// A WhatsApp chat and an SMS conversation of 100,000 messages in Debian's
// Chromium against quarnel-testserver: while the rows load, the header counts
// the chat as the chat list does (never "0 messages"); a fast wheel upwards,
// notch after notch, finds rows on screen after every notch, and the pane is
// covered again once the wheel stops.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, start_world, timeline_view } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const total = 100000;

describe("conversations of 100,000 messages", { concurrency: false }, () => {
  let world;

  before(async () => {
    world = await start_world({
      apps: [
        { app: "whatsapp-store", companions: [], chats: [], generate: { chats: 2, messagesPerChat: 3, firstChatMessages: total } },
        { app: "sms", chats: [], journal: "delete", bulk: { chats: 2, messages: 3, firstMessages: total } },
      ],
    });
  });
  after(async () => world?.stop());

  // What the header said whenever the rows were loading.
  async function watch_loading_headers(page) {
    await page.evaluate(() => {
      window.__loading_headers = [];
      new MutationObserver(() => {
        if (document.querySelector(".timeline-loading")) window.__loading_headers.push(document.querySelector(".conversation-title p")?.textContent ?? "");
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }

  async function rows_on_screen(timeline, what, { covered = false, timeout_ms = 1500 } = {}) {
    let last;
    try {
      await until(
        async () => {
          last = await timeline_view(timeline);
          return last.texts.length > 0 && (!covered || last.covered >= last.visible - 90);
        },
        what,
        { timeout_ms },
      );
    } catch (error) {
      throw new Error(`${error.message}: ${JSON.stringify({ ...last, texts: last?.texts.length })}`);
    }
    return last;
  }

  // Twenty-five notches up, each a real wheel event a moment after the last;
  // rows are on screen after every one.
  async function wheel_fast(page, timeline, name) {
    await timeline.hover();
    const start = (await timeline_view(timeline)).top;
    for (let notch = 1; notch <= 25; notch += 1) {
      await page.mouse.wheel(0, -400);
      await rows_on_screen(timeline, `${name}: rows after notch ${notch}`);
    }
    const stopped = await rows_on_screen(timeline, `${name}: the pane covered after the wheel`, { covered: true, timeout_ms: 5000 });
    assert.ok(stopped.top < start - 4000, `${name}: the wheel moved up (${start} → ${stopped.top})`);
    assert.ok((await page.locator(".message-row").count()) < 200, `${name}: only rows near the view are in the page`);
    await page.screenshot({ path: path.join(artifacts, `${name}-100000-wheeled.png`) });
  }

  test("a WhatsApp chat of 100,000 messages: its count while loading, then rows at every notch of a fast wheel", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    await page.locator(".chat-card", { hasText: "Kişi 1" }).click();
    await page.locator(".conversation-title h2", { hasText: "Kişi 1" }).waitFor();
    await watch_loading_headers(page);
    await page.locator(".chat-card", { hasText: "Kişi 0" }).click();
    const timeline = page.locator(".messages-timeline");
    const opened = await rows_on_screen(timeline, "whatsapp: opened", { covered: true, timeout_ms: 30000 });
    assert.ok(opened.texts.includes(`Mesaj ${total - 2} / sohbet 0`), "the newest text message shows");
    const headers = await page.evaluate(() => window.__loading_headers);
    assert.ok(headers.length > 0, "the rows were seen loading");
    for (const header of headers) assert.match(header, new RegExp(`• ${total} messages$`), header);
    assert.match(await page.locator(".conversation-title p").textContent(), new RegExp(`• ${total} messages$`));
    await wheel_fast(page, timeline, "whatsapp");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an SMS conversation of 100,000 messages: its count while loading, then rows at every notch of a fast wheel", async () => {
    const { page, problems } = await world.open_page("sms");
    await page.locator(".chat-card", { hasText: "+905550000001" }).click();
    await page.locator(".conversation-title h2", { hasText: "+905550000001" }).waitFor();
    await watch_loading_headers(page);
    await page.locator(".chat-card", { hasText: "+905550000000" }).click();
    const timeline = page.locator(".messages-timeline");
    await rows_on_screen(timeline, "sms: opened", { covered: true, timeout_ms: 30000 });
    const headers = await page.evaluate(() => window.__loading_headers);
    assert.ok(headers.length > 0, "the rows were seen loading");
    for (const header of headers) assert.match(header, new RegExp(`• ${total} messages$`), header);
    await wheel_fast(page, timeline, "sms");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
