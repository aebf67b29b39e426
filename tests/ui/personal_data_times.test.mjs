// The calendar and notes views read times as their user does: a browser in
// Europe/Istanbul shows a generated backup's timed events and notes in
// Istanbul time, all-day events on their own days, and the ICS export tells
// how many undated events it left out.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { open_tab, start_backup_views } from "./backup_views_support.mjs";
import { close_page } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12801E";

// Seconds since 2001 of 2024-06-17 00:00 UTC.
const june17 = 740275200.0;
const hour = 3600;

function backup_tree() {
  return {
    backups: [
      {
        folder: udid,
        device: { udid, deviceName: "Test iPhone" },
        apps: [
          {
            app: "calendar",
            calendars: [{ title: "İş", color: "#FF2968" }],
            events: [
              // 09:15 to 10:00 UTC.
              { summary: "Toplantı", start: june17 + 9.25 * hour, end: june17 + 10 * hour },
              // 19:30 to 21:00 UTC: the next day had begun in Istanbul by its end.
              { summary: "Geç yemek", start: june17 + 19.5 * hour, end: june17 + 21 * hour },
              // All-day as the device keeps them: midnight UTC to the last second of the last day.
              { summary: "Tatil", allDay: 1, start: june17 + 14 * 24 * hour, end: june17 + 17 * 24 * hour - 1 },
              { summary: "Doğum günü", allDay: 1, start: june17, end: june17 + 24 * hour - 1 },
              { summary: "Tarihsiz", start: null, end: null },
            ],
          },
          {
            app: "notes",
            accounts: ["iCloud"],
            notes: [{ pk: 1, title: "Sabah notu", body: "<div>Kahvaltı</div>", created: june17, modified: june17 + 9.25 * hour, account: 0 }],
          },
        ],
      },
    ],
  };
}

describe("times in the personal-data views under Europe/Istanbul", { concurrency: false }, () => {
  let env;

  before(async () => {
    env = await start_backup_views({ tree: backup_tree(), browser: { timezoneId: "Europe/Istanbul" } });
  });

  after(async () => {
    await env?.stop();
  });

  test("calendar events in local time, all-day events on their days, and the export's count", async () => {
    const { page, problems } = await env.open_page();
    await open_tab(page, "calendar", udid);
    const view = page.locator(".calendar-view-container");
    await view.locator(".personal-count", { hasText: "5 Events" }).waitFor();
    const labels = await view.locator(".personal-item").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label")));
    assert.deepEqual(labels, [
      "Tatil - 2024-07-01",
      "Geç yemek - 2024-06-17 22:30",
      "Toplantı - 2024-06-17 12:15",
      "Doğum günü - 2024-06-17",
      "Tarihsiz - ",
    ]);
    assert.deepEqual(await view.locator(".personal-item .calendar-when").allTextContents(), [
      "2024-07-01",
      "2024-06-17 22:30",
      "2024-06-17 12:15",
      "2024-06-17",
      "No Date",
    ]);

    // The first event, all-day over three days: its days, no zone.
    const detail = view.locator(".calendar-detail");
    await detail.locator(".personal-detail-title", { hasText: "Tatil" }).waitFor();
    assert.equal(await detail.locator(".calendar-start").textContent(), "2024-07-01");
    assert.equal(await detail.locator(".calendar-end").textContent(), "2024-07-03");
    assert.equal(await detail.locator(".calendar-zone").count(), 0);

    await view.getByRole("button", { name: "Geç yemek - 2024-06-17 22:30" }).click();
    await detail.locator(".personal-detail-title", { hasText: "Geç yemek" }).waitFor();
    assert.equal(await detail.locator(".calendar-start").textContent(), "2024-06-17 22:30");
    assert.equal(await detail.locator(".calendar-end").textContent(), "2024-06-18 00:00");
    assert.equal(await detail.locator(".calendar-zone").textContent(), "Europe/Istanbul");

    await view.getByRole("button", { name: "Doğum günü - 2024-06-17" }).click();
    await detail.locator(".personal-detail-title", { hasText: "Doğum günü" }).waitFor();
    assert.equal(await detail.locator(".calendar-start").textContent(), "2024-06-17");
    assert.equal(await detail.locator(".calendar-end").count(), 0);

    // The file holds the four dated events; the view says one was left out.
    const target = path.join(env.home.home, "Downloads", "Quarnel_Export", "Calendar_Events.ics");
    const notice = `Exported 4 events to ${target} Left out for want of a date: 1.`;
    await view.getByRole("button", { name: "Export (.ics)" }).click();
    await page.locator(".toast.success", { hasText: notice }).waitFor();
    const ics = readFileSync(target, "utf8");
    assert.equal(ics.match(/BEGIN:VEVENT/g)?.length, 4);
    for (const line of ["DTSTART;VALUE=DATE:20240701", "DTEND;VALUE=DATE:20240704", "DTSTART:20240617T091500Z", "DTEND:20240617T100000Z", "DTSTART;VALUE=DATE:20240617", "DTEND;VALUE=DATE:20240618"]) {
      assert.ok(ics.includes(`\r\n${line}\r\n`), line);
    }
    assert.deepEqual(problems, []);
    await close_page(page);
  });

  test("a note's date in local time", async () => {
    const { page, problems } = await env.open_page();
    await open_tab(page, "notes", udid);
    const button = page.getByRole("button", { name: "Sabah notu - 2024-06-17 12:15" });
    await button.waitFor();
    assert.match(await button.textContent(), /2024-06-17/);
    await page.locator(".note-detail", { hasText: "2024-06-17 12:15" }).waitFor();
    assert.deepEqual(problems, []);
    await close_page(page);
  });
});
