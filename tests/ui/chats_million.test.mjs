// A WhatsApp chat of 1,000,000 messages in Debian's Chromium against
// quarnel-testserver. Opened and left alone, the page reads the windows near
// the newest rows and nothing more (the whole chat is read only when a view
// asks for it); then a wheel upwards, notch after notch of 100 px, keeps
// message rows on screen after every notch and never brings the error screen
// (a render loop there is React's "maximum update depth").
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, start_world, timeline_view } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const total = 1000000;
// Writing a million rows with the fixtures' generator takes a minute of a
// loaded machine.
const generate_ms = 200000;
const notches = 400;

describe("a conversation of 1,000,000 messages", { concurrency: false }, () => {
  let world;

  before(async () => {
    world = await start_world({
      apps: [{ app: "whatsapp-store", companions: [], chats: [], generate: { chats: 2, messagesPerChat: 3, firstChatMessages: total } }],
      generate_ms,
    });
  });
  after(async () => world?.stop());

  const million_jid = "905550000000@s.whatsapp.net";

  // Every read of the million's messages the page asks for: its offset and
  // limit (none for the whole chat).
  function record_reads(page) {
    const reads = [];
    page.on("request", (request) => {
      if (!request.url().includes("/__quarnel/invoke")) return;
      try {
        const { cmd, payload } = JSON.parse(request.postData() ?? "{}");
        if (cmd === "get_whatsapp_messages" && payload.chatJid === million_jid) reads.push({ offset: payload.offset ?? null, limit: payload.limit ?? null });
      } catch {
        // Not a command call.
      }
    });
    return reads;
  }

  const rows_read = (reads) => reads.reduce((sum, read) => sum + (read.limit ?? total), 0);

  test("idle reading is bounded, and a wheel of 100 px notches keeps rows on screen with no error screen", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    // The window's first size.
    await page.setViewportSize({ width: 1240, height: 820 });
    const reads = record_reads(page);
    await page.locator(".chat-card", { hasText: "Kişi 0" }).click();
    const timeline = page.locator(".messages-timeline");
    await until(
      async () => {
        const view = await timeline_view(timeline);
        return view.texts.length > 0 && view.covered >= view.visible - 90;
      },
      "the newest rows of the million",
      { timeout_ms: 60000 },
    );
    assert.match(await page.locator(".conversation-title p").textContent(), /• 1,000,000 messages$/);

    // Left alone for a few seconds: only windows near the view are read, each
    // a window, never the whole chat.
    await page.waitForTimeout(4000);
    const idle = [...reads];
    assert.ok(idle.length > 0 && idle.length <= 6, `windows read while idle: ${JSON.stringify(idle)}`);
    assert.ok(
      idle.every((read) => read.limit !== null && read.limit <= 1000 && read.offset >= total - 5000),
      `every idle read is a window near the newest rows: ${JSON.stringify(idle)}`,
    );
    assert.ok(rows_read(idle) <= 3000, `rows read while idle: ${rows_read(idle)}`);

    await timeline.hover();
    const start = (await timeline_view(timeline)).top;
    const empty_after = [];
    for (let notch = 1; notch <= notches; notch += 1) {
      await page.mouse.wheel(0, -100);
      // Bursts of notches as a fast wheel gives them, a frame apart at most,
      // then a rest.
      if (notch % 10 === 0) await page.waitForTimeout(120);
      else if (notch % 2 === 0) continue;
      assert.equal(await page.locator(".error-boundary").count(), 0, `the error screen after notch ${notch}: ${problems.join(" | ")}`);
      let view = await timeline_view(timeline);
      if (view.texts.length === 0) {
        empty_after.push(notch);
        await until(async () => (view = await timeline_view(timeline)).texts.length > 0, `rows after notch ${notch}`, { timeout_ms: 1500 });
      }
    }
    await until(
      async () => {
        const view = await timeline_view(timeline);
        return view.texts.length > 0 && view.covered >= view.visible - 90;
      },
      "the pane covered once the wheel stops",
      { timeout_ms: 5000 },
    );
    const stopped = await timeline_view(timeline);
    await page.screenshot({ path: path.join(artifacts, "whatsapp-1000000-wheeled.png") });
    assert.ok(stopped.top < start - 100, `the wheel moved up (${start} → ${stopped.top})`);
    // A row may wait for its window a moment, but the pane is not left blank.
    assert.ok(empty_after.length <= notches / 10, `notches after which no row showed at once: ${empty_after}`);
    assert.ok((await page.locator(".message-row").count()) < 200, "only rows near the view are in the page");
    // Wheeling reads the windows it passes, not the chat.
    assert.ok(rows_read(reads) <= 20000, `rows read in all: ${rows_read(reads)}`);
    console.log(`read: ${idle.length} windows (${rows_read(idle)} rows) while idle, ${reads.length} (${rows_read(reads)} rows) in all; notches without a row at once: ${empty_after.length}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
