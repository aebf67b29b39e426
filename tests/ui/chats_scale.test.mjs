// Long conversations in Debian's Chromium against quarnel-testserver: a
// WhatsApp chat and an SMS conversation of 10,000 messages of mixed lengths
// are read by wheel, by a drag of the scrollbar to 25, 50 and 75 %, and by
// Home and End, and each time message rows fill the pane; a switch of chats
// never shows the previous chat's rows. Screenshots go to
// QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, start_world, timeline_view } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const total = 10000;
// Short lines among paragraphs and multi-line messages, so that estimated
// heights are wrong in both directions until rows are measured.
function text_of(n) {
  if (n % 11 === 0) return `Uzun mesaj ${n}: ${"çok uzun bir cümle, ".repeat(30)}`;
  if (n % 7 === 0) return `Satırlar ${n}\nikinci satır\nüçüncü satır\ndördüncü satır`;
  return `Mesaj ${n}`;
}
const long_chat = Array.from({ length: total }, (_, n) => ({ text: text_of(n), date: 700000000 + n * 60, fromMe: n % 3 === 0 }));
const sms_long = Array.from({ length: total }, (_, n) => ({
  text: text_of(n),
  date: 700000000 + n * 60,
  fromMe: n % 3 === 0,
  service: "iMessage",
  handle: "+905551112233",
}));

describe("conversations of 10,000 messages", { concurrency: false }, () => {
  let world;

  before(async () => {
    world = await start_world({
      apps: [
        {
          app: "whatsapp",
          chats: [
            { jid: "905550010000@s.whatsapp.net", name: "Büyük Sohbet", messages: long_chat },
            { jid: "905550000002@s.whatsapp.net", name: "Kısa Sohbet", messages: [{ text: "tek mesaj", date: 710000000, fromMe: false }] },
          ],
        },
        { app: "sms", chats: [{ identifier: "+905551112233", service: "iMessage", handles: ["+905551112233"], messages: sms_long }] },
      ],
    });
  });
  after(async () => world?.stop());

  // Message rows fill the pane (a blank pane, or one with a gap of more than
  // a short row, fails), and the view is near `fraction` of its range.
  async function rows_fill(timeline, what, fraction = null) {
    let last;
    await until(async () => {
      last = await timeline_view(timeline);
      const filled = last.texts.length > 0 && last.covered >= last.visible - 90;
      const placed = fraction === null || Math.abs(last.top / last.range - fraction) < 0.08;
      return filled && placed;
    }, `${what}: rows in view (${JSON.stringify({ ...last, texts: last?.texts.length })})`);
    return last;
  }

  // A real drag of the scrollbar's thumb to `fraction` of the track.
  async function drag_thumb(page, timeline, fraction) {
    const box = await timeline.boundingBox();
    const { top, range, visible } = await timeline_view(timeline);
    const height = visible + range;
    const thumb = Math.max(20, (visible * visible) / height);
    const x = box.x + box.width - 5;
    const from = box.y + (top / height) * visible + thumb / 2;
    const to = box.y + fraction * (visible - thumb) + thumb / 2;
    await page.mouse.move(x, from);
    await page.mouse.down();
    await page.mouse.move(x, to, { steps: 12 });
    await page.mouse.up();
  }

  async function read_everywhere(page, name) {
    const timeline = page.locator(".messages-timeline");
    const newest = await rows_fill(timeline, `${name}: opened`);
    assert.ok(newest.top / newest.range > 0.99, `${name} opens at the newest message`);
    assert.ok(newest.texts.includes(text_of(total - 1)), `${name}: the newest message shows`);
    assert.ok((await page.locator(".message-row").count()) < 200, `${name}: only rows near the view are in the page`);

    await timeline.hover();
    for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, -1500);
    const wheeled = await rows_fill(timeline, `${name}: after the wheel`);
    assert.ok(wheeled.top < newest.top, `${name}: the wheel moved up`);

    for (const fraction of [0.25, 0.5, 0.75]) {
      await drag_thumb(page, timeline, fraction);
      await rows_fill(timeline, `${name}: dragged to ${fraction * 100} %`, fraction);
      await page.screenshot({ path: path.join(artifacts, `${name}-scroll-${fraction * 100}.png`) });
    }

    await timeline.focus();
    await page.keyboard.press("Home");
    const first = await rows_fill(timeline, `${name}: Home`, 0);
    assert.equal(first.texts[0], text_of(0));
    await page.keyboard.press("End");
    const last = await rows_fill(timeline, `${name}: End`, 1);
    assert.equal(last.texts.at(-1), text_of(total - 1));
  }

  test("a WhatsApp chat of 10,000 messages shows rows wherever it is scrolled, and a switch shows only the new chat", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    await page.locator(".chat-card", { hasText: "Büyük Sohbet" }).click();
    await page.locator(".conversation-title h2", { hasText: "Büyük Sohbet" }).waitFor();
    await read_everywhere(page, "whatsapp");

    // Whenever the header names the short chat, no row of the long one shows.
    await page.evaluate(() => {
      window.__mixed = false;
      new MutationObserver(() => {
        const title = document.querySelector(".conversation-title h2")?.textContent;
        const texts = [...document.querySelectorAll(".message-row .message-text")].map((node) => node.textContent);
        if (title === "Kısa Sohbet" && texts.some((text) => text !== "tek mesaj")) window.__mixed = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.locator(".chat-card", { hasText: "Kısa Sohbet" }).click();
    await page.locator(".message-row", { hasText: "tek mesaj" }).waitFor();
    assert.equal(await page.locator(".message-row").count(), 1);
    assert.equal(await page.evaluate(() => window.__mixed), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an SMS conversation of 10,000 messages shows rows wherever it is scrolled", async () => {
    const { page, problems } = await world.open_page("sms");
    await page.locator(".conversation-title h2").waitFor();
    await read_everywhere(page, "sms");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
