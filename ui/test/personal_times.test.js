// Times of the calendar and notes views in the user's zone: timed events
// and notes in local time, all-day events on their days in every zone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { event_times, local_date_time, note_date } from "../src/lib/personal_data.js";

const day = 86_400_000;
const june17 = Date.UTC(2024, 5, 17);

function in_zone(zone, check) {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    check();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

test("a timed event in each zone's local time; an all-day event on the same days everywhere", () => {
  const meeting = { startDate: june17 + 19.5 * 3_600_000, endDate: june17 + 21 * 3_600_000, allDay: false };
  const holiday = { startDate: june17, endDate: june17 + 3 * day - 1000, allDay: true };
  const birthday = { startDate: june17, endDate: june17 + day - 1000, allDay: true };
  const exclusive = { startDate: june17, endDate: june17 + 2 * day, allDay: true };
  const cases = [
    ["Europe/Istanbul", { start: "2024-06-17 22:30", end: "2024-06-18 00:00" }],
    ["America/New_York", { start: "2024-06-17 15:30", end: "2024-06-17 17:00" }],
    ["Pacific/Auckland", { start: "2024-06-18 07:30", end: "2024-06-18 09:00" }],
  ];
  for (const [zone, timed] of cases) {
    in_zone(zone, () => {
      assert.deepEqual(event_times(meeting), timed, zone);
      assert.deepEqual(event_times(holiday), { start: "2024-06-17", end: "2024-06-19" }, zone);
      assert.deepEqual(event_times(birthday), { start: "2024-06-17", end: "" }, zone);
      assert.deepEqual(event_times(exclusive), { start: "2024-06-17", end: "2024-06-18" }, zone);
    });
  }
});

test("missing, absurd and reversed dates", () => {
  in_zone("Europe/Istanbul", () => {
    assert.deepEqual(event_times({ startDate: null, endDate: null, allDay: false }), { start: "", end: "" });
    assert.deepEqual(event_times({ startDate: 1e16, endDate: undefined, allDay: false }), { start: "", end: "" });
    assert.deepEqual(event_times({ startDate: june17, endDate: june17 - day, allDay: true }), { start: "2024-06-17", end: "" });
    assert.deepEqual(event_times({ startDate: null, endDate: june17, allDay: true }), { start: "", end: "" });
    assert.equal(local_date_time("2024"), "");
  });
  in_zone("UTC", () => assert.equal(local_date_time(Date.parse("0005-01-01T00:00:00Z")), "0005-01-01 00:00"));
});

test("a note's date: the local time of its modification, else its creation, when it has one at all", () => {
  in_zone("Europe/Istanbul", () => {
    const at = june17 + 9.25 * 3_600_000;
    const cases = [
      [{ modificationDate: at, creationDate: 0, formattedDate: "2024-06-17 09:15" }, "2024-06-17 12:15"],
      [{ modificationDate: null, creationDate: at, formattedDate: "2024-06-17 09:15" }, "2024-06-17 12:15"],
      // A modification beyond the dates the backend can show gives none.
      [{ modificationDate: null, creationDate: at, formattedDate: "" }, ""],
      // A record without milliseconds keeps the backend's text.
      [{ formattedDate: "2019-01-01 10:00" }, "2019-01-01 10:00"],
    ];
    for (const [note, shown] of cases) assert.equal(note_date(note), shown, JSON.stringify(note));
  });
});
