// The toast's timing and classification, and the activity history.
import assert from "node:assert/strict";
import { test } from "node:test";
import { activity_limit, create_notifications, new_activity_id, toast_duration_ms } from "../src/lib/notifications.js";

// A clock whose timers run only when the test advances it.
function manual_timers() {
  let now = 0;
  const pending = [];
  return {
    set_timer(callback, ms) {
      pending.push({ at: now + ms, callback });
    },
    advance(ms) {
      now += ms;
      for (const timer of pending.filter((t) => t.at <= now)) {
        pending.splice(pending.indexOf(timer), 1);
        timer.callback();
      }
    },
  };
}

function store_with(options = {}) {
  const timers = manual_timers();
  const store = create_notifications({ get_language: () => "en", set_timer: timers.set_timer, ...options });
  return { store, timers };
}

test("toasts of each type", () => {
  const { store } = store_with();
  store.show_toast("Saved.");
  assert.deepEqual(store.get_snapshot().toast, { message: "Saved.", type: "success" });
  store.show_toast("Exported.", "success", "/home/u/Downloads/x.csv");
  assert.deepEqual(store.get_snapshot().toast, { message: "Exported.", type: "success", path: "/home/u/Downloads/x.csv" });
  store.show_toast("Heads up", "info");
  assert.deepEqual(store.get_snapshot().toast, { message: "Heads up", type: "info" });
});

test("an error toast reads title, colon, message in the current language", () => {
  let language = "en";
  const { store } = store_with({ get_language: () => language });
  store.show_toast("KQZ::DEVICE_LOCKED::", "error");
  assert.equal(store.get_snapshot().toast.message, "iPhone is Locked: Unlock your iPhone with its passcode and keep the screen on.");
  store.show_toast("Disk on fire", "error");
  assert.equal(store.get_snapshot().toast.message, "Operation Failed: Disk on fire");
  store.show_toast("Device Disconnected (#4)", "error");
  assert.equal(
    store.get_snapshot().toast.message,
    "Device Disconnected: iPhone disconnected. Please reconnect your USB cable and unlock the device.",
  );
  language = "tr";
  store.show_toast("Cihaz Bağlantısı Kesildi (#4)", "error");
  assert.equal(store.get_snapshot().toast.message, "İşlem Tamamlanamadı: Cihaz Bağlantısı Kesildi (#4)");
});

test("a cancellation shows no error toast and keeps the current one", () => {
  const { store } = store_with();
  store.show_toast("Saved.");
  for (const text of ["CANCELLED", "Save failed: CANCELLED", "cancelled by the user"]) {
    store.show_toast(text, "error");
    assert.deepEqual(store.get_snapshot().toast, { message: "Saved.", type: "success" }, text);
  }
});

test("a toast goes after six seconds; a newer one with another text outlives the older timer", () => {
  const { store, timers } = store_with();
  store.show_toast("first");
  timers.advance(4000);
  store.show_toast("second");
  timers.advance(toast_duration_ms - 4000);
  assert.equal(store.get_snapshot().toast?.message, "second");
  timers.advance(4000);
  assert.equal(store.get_snapshot().toast, null);
});

test("the same text shown again is removed by the first timer", () => {
  const { store, timers } = store_with();
  store.show_toast("again");
  timers.advance(3000);
  store.show_toast("again");
  timers.advance(3000);
  assert.equal(store.get_snapshot().toast, null);
});

test("subscribers hear every change", () => {
  const { store } = store_with();
  let calls = 0;
  const unsubscribe = store.subscribe(() => {
    calls += 1;
  });
  store.show_toast("x");
  store.record_activity({ type: "backup", title: "Device Backup", status: "success" });
  unsubscribe();
  store.show_toast("y");
  assert.equal(calls, 2);
});

test("activity entries: newest first, at most fifty, own or current timestamp", () => {
  let now = 1_700_000_000_000;
  const { store } = store_with({ now: () => now, random: () => 0.5 });
  const given = new Date("2024-05-01T10:00:00Z");
  const first = store.record_activity({ type: "csv_export", title: "WhatsApp CSV Export", status: "success", timestamp: given, path: "/x" });
  assert.equal(first, "1700000000000-iiiii");
  assert.deepEqual(store.get_snapshot().activities[0], {
    id: first,
    type: "csv_export",
    title: "WhatsApp CSV Export",
    status: "success",
    timestamp: given,
    path: "/x",
  });

  for (let i = 1; i <= activity_limit; i += 1) {
    now += 1;
    store.record_activity({ type: "backup", title: `entry ${i}`, status: "error", error: "boom" });
  }
  const { activities } = store.get_snapshot();
  assert.equal(activities.length, activity_limit);
  assert.equal(activities[0].title, `entry ${activity_limit}`);
  assert.equal(activities.at(-1).title, "entry 1");
  assert.equal(activities[0].timestamp.getTime(), now);

  store.clear_activities();
  assert.deepEqual(store.get_snapshot().activities, []);
});

test("activity ids: epoch milliseconds, a hyphen, five base-36 characters", () => {
  for (const random of [() => 0, () => 0.999999, Math.random]) {
    assert.match(new_activity_id(1715000000123, random), /^1715000000123-[0-9a-z]{5}$/);
  }
});

test("reveal falls back to opening the path, and a failure of that is swallowed", async () => {
  const calls = [];
  const { store } = store_with({
    reveal_item_in_dir: async (paths) => {
      calls.push(["reveal", paths]);
      throw "refused";
    },
    open_path: async (path) => {
      calls.push(["open", path]);
      throw "refused too";
    },
  });
  await store.reveal_in_finder("/home/u/x.csv");
  assert.deepEqual(calls, [
    ["reveal", ["/home/u/x.csv"]],
    ["open", "/home/u/x.csv"],
  ]);

  const revealed = [];
  const ok = store_with({ reveal_item_in_dir: async (paths) => revealed.push(paths), open_path: async () => assert.fail() });
  await ok.store.reveal_in_finder("/y");
  assert.deepEqual(revealed, [["/y"]]);
});
