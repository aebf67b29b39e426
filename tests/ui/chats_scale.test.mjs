// Long conversations in Debian's Chromium against quarnel-testserver: a
// WhatsApp chat and an SMS conversation of 10,000 messages of mixed lengths
// are read by wheel, by a drag of the scrollbar to 25, 50 and 75 %, and by
// Home and End, and each time message rows fill the pane; a switch of chats
// never shows the previous chat's rows. Screenshots go to
// QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "./suite.mjs";
import { apple_ms, artifacts, sha, start_world, timeline_view } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const total = 10000;
// Short lines among paragraphs and multi-line messages, so that estimated
// heights are wrong in both directions until rows are measured.
function text_of(n) {
  if (n % 11 === 0) return `Uzun mesaj ${n}: ${"çok uzun bir cümle, ".repeat(30)}`;
  if (n % 7 === 0) return `Satırlar ${n}\nikinci satır\nüçüncü satır\ndördüncü satır`;
  return `Mesaj ${n}`;
}
const long_chat = Array.from({ length: total }, (_, n) => ({ text: text_of(n), date: 700000000 + n * 60, fromMe: n % 3 === 0 }));
const transcript_chat = Array.from({ length: 5000 }, (_, n) => ({ text: text_of(n), date: 690000000 + n * 30, fromMe: n % 4 === 0 }));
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
            { jid: "905550005000@s.whatsapp.net", name: "Döküm", messages: transcript_chat },
          ],
        },
        { app: "sms", chats: [{ identifier: "+905551112233", service: "iMessage", handles: ["+905551112233"], messages: sms_long }] },
      ],
    });
  });
  after(async () => world?.stop());

  // Message rows fill the pane (a blank pane, or one with a gap of more than
  // a short row, fails), and the view is near `fraction` of its range.
  // `arrived` is what the view must show once a scroll that Chromium animates
  // (Home, End) has come to its end.
  async function rows_fill(timeline, what, fraction = null, arrived = () => true) {
    let last;
    try {
      await until(async () => {
        last = await timeline_view(timeline);
        const filled = last.texts.length > 0 && last.covered >= last.visible - 90;
        const placed = fraction === null || Math.abs(last.top / last.range - fraction) < 0.08;
        return filled && placed && arrived(last);
      }, what);
    } catch (error) {
      throw new Error(`${error.message}: ${JSON.stringify({ ...last, texts: last?.texts.length })}`);
    }
    return last;
  }

  // A drag of the scrollbar's thumb to `fraction` of the range: the offset
  // jumps there in a dozen steps, one a frame, with no wheel event between.
  // (Headless Chromium hides scrollbars, so there is no thumb to press; the
  // page sees the same scroll events a drag gives.)
  async function drag_thumb(page, timeline, fraction) {
    await timeline.evaluate(async (area, to) => {
      const from = area.scrollTop;
      const target = to * (area.scrollHeight - area.clientHeight);
      for (let step = 1; step <= 12; step += 1) {
        area.scrollTop = from + ((target - from) * step) / 12;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
    }, fraction);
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
    const first = await rows_fill(timeline, `${name}: Home`, 0, (view) => view.texts[0] === text_of(0));
    assert.equal(first.texts[0], text_of(0));
    await page.keyboard.press("End");
    const last = await rows_fill(timeline, `${name}: End`, 1, (view) => view.texts.at(-1) === text_of(total - 1));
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

  // A theme switch over the heaviest view: the page restyles through its
  // tokens and only the canvas fades, so it settles in about the colour
  // transition's 0.25 s. The bound is generous for a loaded machine; the
  // timings are printed.
  test("a theme switch over a long chat settles in about the colour transition's time; its time is printed", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    await page.locator(".chat-card", { hasText: "Büyük Sohbet" }).click();
    await rows_fill(page.locator(".messages-timeline"), "opened");
    const settle = readFileSync(path.join(here, "theme_switch_settle.js"), "utf8");
    const first = await page.locator("html").getAttribute("data-theme");
    const other = first === "dark" ? "light" : "dark";
    const name = (theme) => (theme === "dark" ? "Switch to Light Mode" : "Switch to Dark Mode");
    const timings = [];
    for (const theme of [first, other, first, other]) {
      const timing = JSON.parse(await page.evaluate(`(${settle})(${JSON.stringify(name(theme))})`));
      assert.equal(timing.error, undefined);
      assert.notEqual(timing.theme, theme);
      timings.push(timing);
    }
    console.log(`bench theme switch (Chromium, 10,000-message chat): ${JSON.stringify(timings)}`);
    for (const timing of timings) assert.ok(timing.settledMs < 2000, JSON.stringify(timing));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a transcript of 5,000 messages carries the digests computed from the fixture; its time is printed", async () => {
    const { page } = await world.open_page("whatsapp");
    await page.locator(".chat-card", { hasText: "Döküm" }).click();
    await page.locator(".conversation-title h2", { hasText: "Döküm" }).waitFor();
    await page.locator(".message-row").first().waitFor();
    await page.locator(".transcript-button").click();
    const dialog = page.getByRole("dialog", { name: "Integrity Transcript Scope Preview" });
    const started = Date.now();
    await dialog.getByRole("button", { name: "Generate Transcript" }).click();
    const root = page.locator(".transcript-root-hash");
    await root.waitFor();
    const took = Date.now() - started;
    console.log(`transcript of ${transcript_chat.length} messages: ${took} ms from the click to the shown document`);

    const counterpart = "+905550005000";
    const rows = transcript_chat.map((m, i) =>
      sha(JSON.stringify([i + 1, m.fromMe ? "DEVICE_OWNER" : counterpart, m.fromMe ? counterpart : "DEVICE_OWNER", new Date(apple_ms(m.date)).toISOString(), m.text])),
    );
    assert.equal(await root.textContent(), sha(rows.join("\n")));
    assert.equal(await page.locator(".transcript-table tbody tr").count(), transcript_chat.length);
    assert.equal(await page.locator(".transcript-table tbody tr").nth(4999).locator(".transcript-hash").textContent(), rows[4999]);

    // Cells never overlap: each cell of a row ends where the next begins, on
    // screen and in print.
    for (const media of ["screen", "print"]) {
      await page.emulateMedia({ media });
      const overlaps = await page.locator(".transcript-table").first().evaluate((table) => {
        const found = [];
        for (const row of [...table.querySelectorAll("tbody tr")].slice(0, 40)) {
          const cells = [...row.cells];
          for (const cell of cells) if (cell.scrollWidth > cell.clientWidth + 1) found.push(`overflow ${cell.textContent.slice(0, 20)}`);
          for (let i = 1; i < cells.length; i += 1)
            if (cells[i - 1].getBoundingClientRect().right > cells[i].getBoundingClientRect().left + 1) found.push(`overlap ${i}`);
        }
        return found;
      });
      assert.deepEqual(overlaps, [], media);
    }
    await page.screenshot({ path: path.join(artifacts, "whatsapp-transcript-5000-print.png") });
    await page.emulateMedia({ media: "screen" });
    await page.close();
  });

  test("an SMS conversation of 10,000 messages shows rows wherever it is scrolled", async () => {
    const { page, problems } = await world.open_page("sms");
    await page.locator(".conversation-title h2").waitFor();
    await read_everywhere(page, "sms");

    // The date of an outgoing iMessage reads at 4.5:1 or more in both themes.
    for (const theme of ["dark", "light"]) {
      const ratio = await page.evaluate((name) => {
        document.documentElement.dataset.theme = name;
        const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
        const luminance = (text) => {
          const [r, g, b] = rgb(text).map((v) => {
            const c = v / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const bubble = document.querySelector(".message-bubble.imessage-out");
        const meta = bubble.querySelector(".message-meta");
        const [a, b] = [luminance(getComputedStyle(meta).color), luminance(getComputedStyle(bubble).backgroundColor)];
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      }, theme);
      assert.ok(ratio >= 4.5, `${theme}: ${ratio.toFixed(2)}:1`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
