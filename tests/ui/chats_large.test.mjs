// A WhatsApp chat and an SMS conversation of 100,000 messages in Debian's
// Chromium against quarnel-testserver: while the rows load, the header counts
// the chat as the chat list does (never "0 messages"); a fast wheel upwards,
// notch after notch, finds rows on screen after every notch, and the pane is
// covered again once the wheel stops. Both are read in windows (the rows near
// the view first): a jump to the top and a drag of the scrollbar find the
// rows of that place, and the chat's search finds a message far from the view.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, shown_rows as shown_texts, start_world, timeline_view } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const total = 100000;
// The header counts in the interface's digit groups.
const total_shown = "100,000";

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
    for (const header of headers) assert.match(header, new RegExp(`• ${total_shown} messages$`), header);
    assert.match(await page.locator(".conversation-title p").textContent(), new RegExp(`• ${total_shown} messages$`));
    await wheel_fast(page, timeline, "whatsapp");
    assert.deepEqual(problems, []);
    await page.close();
  });

  // Puts the pane's scroll offset at `fraction` of its range, as a drag of
  // the scrollbar or a jump (Home) does: no wheel, no key.
  async function jump(timeline, fraction) {
    await timeline.evaluate((area, f) => {
      area.scrollTop = Math.round((area.scrollHeight - area.clientHeight) * f);
    }, fraction);
  }

  // The numbers of the messages on screen whose text is `pattern`'s.
  async function numbers_on_screen(timeline, pattern, what) {
    let numbers = [];
    await until(
      async () => {
        const view = await timeline_view(timeline);
        numbers = view.texts.map((text) => text.match(pattern)).filter(Boolean).map((match) => Number(match[1]));
        return numbers.length > 0 && view.covered >= view.visible - 90;
      },
      what,
      { timeout_ms: 10000 },
    );
    return numbers;
  }

  test("a WhatsApp chat of 100,000 messages in windows: a jump, drags and a search far from the view", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    await page.locator(".chat-card", { hasText: "Kişi 0" }).click();
    const timeline = page.locator(".messages-timeline");
    await rows_on_screen(timeline, "whatsapp: opened", { covered: true, timeout_ms: 30000 });
    const pattern = /^Mesaj (\d+) \/ sohbet 0$/;
    // At rest at the newest row, the pane does not keep scrolling itself (a
    // pass each frame would move it some 50 times in the time; rows that grow
    // as their photos arrive move it a few).
    const moves = await timeline.evaluate(async (area) => {
      await new Promise((resolve) => setTimeout(resolve, 500));
      let count = 0;
      const count_one = () => (count += 1);
      area.addEventListener("scroll", count_one);
      await new Promise((resolve) => setTimeout(resolve, 800));
      area.removeEventListener("scroll", count_one);
      return count;
    });
    assert.ok(moves <= 10, `the pane at rest scrolled ${moves} times`);
    await jump(timeline, 0);
    const top = await numbers_on_screen(timeline, pattern, "whatsapp: rows after the jump to the top");
    assert.ok(Math.min(...top) < 30, `the oldest messages show at the top: ${top}`);
    await page.screenshot({ path: path.join(artifacts, "whatsapp-100000-top.png") });
    for (const fraction of [0.5, 0.25, 0.9]) {
      await jump(timeline, fraction);
      const shown = await numbers_on_screen(timeline, pattern, `whatsapp: rows after a drag to ${fraction}`);
      const middle = shown[Math.floor(shown.length / 2)];
      assert.ok(Math.abs(middle - fraction * total) < 0.08 * total, `a drag to ${fraction} shows messages near ${fraction * total}: ${shown}`);
    }
    assert.match(await page.locator(".conversation-title p").textContent(), new RegExp(`• ${total_shown} messages$`));
    // A message near the chat's start, searched with capitals from the end.
    await page.locator(".conversation-actions .search-input").fill("MESAJ 12 / SOHBET 0");
    await until(async () => (await shown_texts(timeline)).includes("Mesaj 12 / sohbet 0"), "the search finds the message far from the view", { timeout_ms: 15000 });
    assert.deepEqual(await shown_texts(timeline), ["Mesaj 12 / sohbet 0"]);
    assert.match(await page.locator(".search-results-count").textContent(), /\b1\b/);
    assert.match(await page.locator(".conversation-title p").textContent(), new RegExp(`• ${total_shown} messages$`), "the header keeps the chat's count");
    await page.locator(".conversation-actions .search-input").fill("");
    await rows_on_screen(timeline, "whatsapp: rows once the search is cleared", { covered: true, timeout_ms: 10000 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an SMS conversation of 100,000 messages in windows: a jump to the top and a drag", async () => {
    const { page, problems } = await world.open_page("sms");
    await page.locator(".chat-card", { hasText: "+905550000000" }).click();
    const timeline = page.locator(".messages-timeline");
    await rows_on_screen(timeline, "sms: opened", { covered: true, timeout_ms: 30000 });
    const pattern = /^Mesaj (\d+)$/;
    await jump(timeline, 0);
    const top = await numbers_on_screen(timeline, pattern, "sms: rows after the jump to the top");
    assert.ok(Math.min(...top) < 30, `the oldest messages show at the top: ${top}`);
    await jump(timeline, 0.6);
    const shown = await numbers_on_screen(timeline, pattern, "sms: rows after a drag");
    const middle = shown[Math.floor(shown.length / 2)];
    assert.ok(Math.abs(middle - 0.6 * total) < 0.08 * total, `a drag to 0.6 shows messages near ${0.6 * total}: ${shown}`);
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
    for (const header of headers) assert.match(header, new RegExp(`• ${total_shown} messages$`), header);
    await wheel_fast(page, timeline, "sms");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
