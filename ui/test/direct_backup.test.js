// The direct backup dialog's texts from a progress event, the estimate of a
// re-attached backup, and the session: start, events, and the switch to USB
// that must not take the stopped job's events for the new one's.
import assert from "node:assert/strict";
import { test } from "node:test";
import { BackendFailure } from "../src/bridge/reply.js";
import { dictionary_for } from "../src/i18n/dictionaries.js";
import {
  circle_offset,
  dialog_face,
  eta_text,
  expected_size_bytes,
  failure_texts,
  initial_session,
  percent_text,
  phase_title,
  reattached_progress,
  resume_offer,
  run_switch_to_usb,
  session_progress,
  session_reattached,
  session_start,
  session_start_failed,
  session_started,
  session_switch_begin,
  session_switch_done,
  session_switch_failed,
  session_switch_restart,
  speed_text,
  status_line,
  volume_label,
} from "../src/lib/direct_backup.js";

const en = dictionary_for("en");
const tr = dictionary_for("tr");

test("speed: one fraction digit of MB/s, or the active flow without a figure", () => {
  const cases = [
    [null, "en", "Active"],
    [undefined, "tr", "Veri Akışı Aktif"],
    [0, "en", "0.0 MB/s"],
    [12.34 * 1048576, "en", "12.3 MB/s"],
    [12.35 * 1048576, "tr", "12,4 MB/sn"],
    [1048576 * 1500, "en", "1,500.0 MB/s"],
  ];
  for (const [speed, language, expected] of cases) {
    assert.equal(speed_text({ speedBytesPerSec: speed }, dictionary_for(language), language), expected, `${speed} ${language}`);
  }
});

test("time left: hours above an hour, minutes above a minute, else seconds", () => {
  const cases = [
    [null, "en", "Calculating..."],
    [null, "tr", "Hesaplanıyor..."],
    [0, "en", "~0 s"],
    [60, "en", "~60 s"],
    [61, "en", "~1 min"],
    [89, "tr", "~1 dk"],
    [90, "en", "~2 min"],
    [3600, "en", "~60 min"],
    [3601, "en", "~1 h"],
    [5400, "en", "~1.5 h"],
    [5400, "tr", "~1,5 sa"],
    [7262, "en", "~2 h"],
  ];
  for (const [eta, language, expected] of cases) {
    assert.equal(eta_text({ etaSeconds: eta }, dictionary_for(language), language), expected, `${eta} ${language}`);
  }
});

test("status line: a coded message is classified, then success, the code's text, the message, the default", () => {
  const cases = [
    [{ statusMessage: "engine: KQZ::DISK_SPACE_INSUFFICIENT::free=1; required=2", statusCode: "receiving" }, "en",
      `${en.errors.codes.DISK_SPACE_INSUFFICIENT.title}: ${en.errors.codes.DISK_SPACE_INSUFFICIENT.message}`],
    [{ isFinished: true, error: null, statusMessage: "done", statusCode: "writing" }, "tr", "Yedekleme başarıyla tamamlandı!"],
    [{ statusCode: "resumed", statusMessage: "x" }, "en", "Step 2 of 3: Streaming data (resumed from a previous session)…"],
    [{ statusCode: "something_new", statusMessage: "Engine says hi" }, "en", "Engine says hi"],
    // The backend's own lines read in the language, its sizes and counts
    // written again from the event's numbers.
    [{ statusCode: "something_new", statusMessage: "Yedekleme sona erdi." }, "en", "The backup ended."],
    [{ statusCode: "something_new", statusMessage: "Backup cancelled" }, "tr", "Yedekleme iptal edildi"],
    [
      { statusCode: "something_new", statusMessage: "Transferring (21.0 MB, 1234 files)", bytesTransferred: 22020096, filesTransferred: 1234 },
      "tr",
      "Aktarılıyor (21 MB, 1.234 dosya)",
    ],
    [{ statusCode: "something_new", statusMessage: "" }, "tr", "iPhone'dan dosyalar okunuyor ve hedef diske yazılıyor..."],
    [null, "en", "Transferring files to destination..."],
  ];
  for (const [progress, language, expected] of cases) {
    assert.equal(status_line(progress, dictionary_for(language), language), expected, JSON.stringify(progress));
  }
});

test("phase titles, volume labels, the circle and the percentage", () => {
  assert.deepEqual([1, 2, 3, undefined].map((step) => phase_title({ phaseStep: step }, en)), [
    "Preparing iPhone Data Index", "Streaming Data", "Backup Completed Successfully!", "Streaming Data",
  ]);
  const volumes = [["app_library", "Quarnel (Önerilen)"], ["downloads", "Quarnel — İndirilenler"], ["external", "Quarnel (Harici Sürücü)"], ["system", "Quarnel"]];
  for (const [kind, expected] of volumes) assert.equal(volume_label({ name: "Quarnel", kind }, tr), expected);
  // The backend's English name of a volume without a label, in the interface's language.
  const unnamed = [[tr, "Dosya Sistemi (Önerilen)"], [en, "File System (Recommended)"]];
  for (const [dictionary, expected] of unnamed) assert.equal(volume_label({ name: "File System", kind: "app_library" }, dictionary), expected);
  assert.equal(volume_label({ name: "File System", kind: "external" }, tr), "Dosya Sistemi (Harici Sürücü)");
  // Never less than 2 % on the circle, however small the figure.
  assert.equal(circle_offset({ percent: 0 }), 263.8 - 263.8 * 0.02);
  assert.equal(circle_offset({ percent: 50 }), 131.9);
  assert.equal(circle_offset({ percent: 100 }), 0);
  assert.equal(percent_text({ percent: 41.6, isEstimated: true }), "~%42");
  assert.equal(percent_text({ percent: 7.2 }), "%7");
  assert.equal(percent_text({ percent: 41.6, isEstimated: true }, "en"), "~42%");
});

test("resume is offered for the device's interrupted folder in the destination above 5 MiB, and nothing else", () => {
  const folder = (fields) => ({ path: "/b/UDID1", sizeBytes: 5242881, sizeFormatted: "5.0 MB", fileCount: 3, isComplete: false, isActive: false, ...fields });
  const offer = { bytes: 5242881, filesCount: 3 };
  const cases = [
    ["interrupted, one byte above", [folder({})], "/b", offer],
    ["destination with a trailing slash", [folder({})], "/b/", offer],
    ["at 5 MiB", [folder({ sizeBytes: 5242880 })], "/b", null],
    ["a complete backup", [folder({ isComplete: true })], "/b", null],
    ["the folder being written", [folder({ isActive: true })], "/b", null],
    ["another device's folder", [folder({ path: "/b/UDID2" })], "/b", null],
    ["another destination", [folder({})], "/c", null],
    ["no destination", [folder({})], "", null],
  ];
  for (const [name, candidates, destination, expected] of cases) assert.deepEqual(resume_offer(candidates, destination, "UDID1"), expected, name);
});

test("a re-attached backup is estimated from its written bytes, within 2 .. 95 %", () => {
  const device = { usedDiskBytes: 1000 };
  const cases = [
    [{ bytesWritten: 500, percent: 0 }, device, 50],
    [{ bytesWritten: 1, percent: 0 }, device, 2],
    [{ bytesWritten: 5000, percent: 0 }, device, 95],
    [{ bytesWritten: 500, percent: 12 }, device, 12],
    [{ bytesWritten: 46170898432 / 4 }, {}, 25],
  ];
  for (const [status, dev, percent] of cases) {
    const progress = reattached_progress({ ...status, filesCount: 9, bytesFormatted: "x", backupPath: "/b" }, dev);
    assert.equal(progress.percent, percent, JSON.stringify(status));
    assert.equal(progress.isEstimated, true);
    assert.equal(progress.phaseStep, 2);
    assert.equal(progress.filesTransferred, 9);
  }
  // The first event's progress is not replaced by a later re-attach.
  const running = { ...initial_session, progress: { percent: 70 } };
  assert.equal(session_reattached(running, { isRunning: true, bytesWritten: 1 }, device).progress.percent, 70);
  assert.equal(session_reattached(initial_session, { isRunning: false }, device), initial_session);
  assert.equal(dialog_face(session_reattached(initial_session, { isRunning: true, bytesWritten: 500 }, device)), "running");
  assert.equal(expected_size_bytes({ usedDiskBytes: 10 }, { bytesTransferred: 20 }), 20);
});

const finished_ok = { isFinished: true, error: null, backupPath: "/Backups/ABC", percent: 100 };
const finished_cancelled = { isFinished: true, error: "USER_CANCELLED", percent: 40 };
const running_event = { isFinished: false, percent: 40, statusCode: "receiving" };

test("a start: running once it returns, unless its finished event came first; a failed start is a finished failure", () => {
  const device = { serialNumber: "A", connectionType: "Network" };
  let session = session_start(initial_session, device);
  assert.equal(dialog_face(session), "starting");
  assert.equal(session.isNetwork, true);
  assert.equal(dialog_face(session_started(session)), "running");

  const early = session_progress(session, finished_ok);
  assert.equal(early.completed, "/Backups/ABC");
  session = session_started(early.session);
  assert.equal(session.isRunning, false);
  assert.equal(dialog_face(session), "finished");
  assert.equal(session.succeeded, true);

  const failed = session_start_failed(session_start(initial_session, device), "KQZ::DEVICE_UNREACHABLE::no route");
  assert.equal(dialog_face(failed), "finished");
  assert.equal(failed.progress.error, "KQZ::DEVICE_UNREACHABLE::no route");
  assert.equal(failed.progress.transferredFormatted, "0 B");
});

test("a start that failed with its code beside the text is worded by the code in either language", () => {
  const device = { serialNumber: "ABC", connectionType: "USB" };
  const text = "Device with UDID ABC not found in usbmuxd device list";
  const failure = new BackendFailure(text, "DEVICE_UNREACHABLE", { udid: "ABC" });
  for (const failed of [
    session_start_failed(session_start(initial_session, device), failure),
    session_switch_failed(session_switch_restart(session_start(initial_session, device)), failure),
  ]) {
    assert.equal(failed.progress.statusMessage, text);
    for (const [language, dictionary] of [["en", en], ["tr", tr]]) {
      const shown = failure_texts(failed.progress, language);
      assert.equal(shown.title, dictionary.errors.codes.DEVICE_UNREACHABLE.title, language);
      assert.equal(shown.message, dictionary.errors.codes.DEVICE_UNREACHABLE.message, language);
      assert.equal(shown.detail, text, language);
    }
  }
});

test("finished events: success with and without a folder, failure", () => {
  const running = session_started(session_start(initial_session, { serialNumber: "A" }));
  const cases = [
    ["success with a folder", finished_ok, true, "/Backups/ABC"],
    ["success without a folder", { isFinished: true, error: null }, true, null],
    ["failure", { isFinished: true, error: "KQZ::DISK_SPACE_INSUFFICIENT::free=1; required=2" }, false, null],
  ];
  for (const [name, payload, succeeded, completed] of cases) {
    const outcome = session_progress({ ...running, isCancelling: true }, payload);
    assert.equal(outcome.session.succeeded, succeeded, name);
    assert.equal(outcome.completed, completed, name);
    assert.equal(outcome.session.isRunning, false, name);
    assert.equal(outcome.session.isCancelling, false, name);
    assert.equal(dialog_face(outcome.session), "finished", name);
  }
  assert.equal(session_progress(running, running_event).session.progress, running_event);
});

test("switching to USB ignores the stopped job's events and waits for its finished one", () => {
  let session = session_started(session_start(initial_session, { serialNumber: "A", connectionType: "Network" }));
  session = session_progress(session, running_event).session;
  session = session_switch_begin(session);

  // Late running events of the stopped job change nothing.
  let outcome = session_progress(session, { isFinished: false, percent: 41 });
  assert.equal(outcome.stopConfirmed, false);
  assert.equal(outcome.session.progress, running_event);

  // Its finished cancellation confirms the stop without ending the dialog's run.
  outcome = session_progress(outcome.session, finished_cancelled);
  assert.equal(outcome.stopConfirmed, true);
  assert.equal(outcome.completed, null);
  assert.equal(outcome.session.isRunning, true);
  assert.equal(dialog_face(outcome.session), "running");

  // Nothing more is taken before the new start is sent.
  outcome = session_progress(outcome.session, finished_cancelled);
  assert.equal(outcome.stopConfirmed, false);
  assert.equal(outcome.session.progress, running_event);

  // The new job's events count from the restart on.
  session = session_switch_restart(outcome.session);
  assert.equal(session.isNetwork, false);
  session = session_progress(session, { isFinished: false, percent: 5 }).session;
  session = session_switch_done(session);
  assert.equal(session.switching, null);
  assert.equal(session.progress.percent, 5);
  assert.equal(dialog_face(session), "running");

  // A new job that finished before its start returned stays finished.
  const quick = session_progress(session_switch_restart(outcome.session), finished_ok);
  assert.equal(quick.completed, "/Backups/ABC");
  assert.equal(dialog_face(session_switch_done(quick.session)), "finished");

  // A failed restart shows why: the network job is gone.
  const failed = session_switch_failed(session_switch_restart(outcome.session), "KQZ::DEVICE_UNREACHABLE::gone");
  assert.equal(dialog_face(failed), "finished");
  assert.equal(failed.succeeded, false);
});

// A dialog's session with the switch's steps recorded: the commands, the
// pauses, and events fed in while the switch waits.
function switch_rig({ cancel_fails = false, start_fails = false } = {}) {
  const steps = [];
  let session = session_progress(
    session_started(session_start(initial_session, { serialNumber: "A", connectionType: "Network" })),
    running_event,
  ).session;
  let confirm;
  const stopped = new Promise((resolve) => {
    confirm = resolve;
  });
  const pending_waits = [];
  const rig = {
    steps,
    get session() {
      return session;
    },
    event(payload) {
      const outcome = session_progress(session, payload);
      session = outcome.session;
      if (outcome.stopConfirmed) confirm();
      return outcome;
    },
    // Lets the waits for the deadline end (as if the time had passed).
    expire() {
      for (const done of pending_waits.splice(0)) done();
    },
    run(deadline_ms = 1000) {
      return run_switch_to_usb({
        cancel: async () => {
          steps.push("cancel");
          if (cancel_fails) throw "KQZ::NO_ACTIVE_BACKUP::";
        },
        start: async () => {
          steps.push("start");
          if (start_fails) throw "KQZ::DEVICE_UNREACHABLE::gone";
        },
        stopped,
        wait: (ms) => {
          if (ms === deadline_ms) return new Promise((done) => pending_waits.push(done));
          steps.push(`pause ${ms}`);
          return Promise.resolve();
        },
        update: (change) => {
          session = change(session);
        },
        log: () => steps.push("logged"),
        deadline_ms,
      });
    },
  };
  return rig;
}

test("the switch starts over USB only after the stop's finished event, and never takes the old job's events", async () => {
  const rig = switch_rig();
  const running = rig.run();
  await Promise.resolve();
  assert.deepEqual(rig.steps, ["cancel"]);
  rig.event({ isFinished: false, percent: 45 });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(rig.steps, ["cancel"], "a running event of the old job is no confirmation");
  assert.equal(rig.session.progress, running_event);
  rig.event(finished_cancelled);
  assert.equal(await running, "switched");
  assert.deepEqual(rig.steps, ["cancel", "pause 600", "start"]);
  assert.equal(rig.session.isRunning, true);
  assert.equal(rig.session.isNetwork, false);
  assert.equal(rig.session.succeeded, false);
  assert.equal(dialog_face(rig.session), "running");
});

test("a switch whose stop is refused or never confirmed starts nothing", async () => {
  const refused = switch_rig({ cancel_fails: true });
  assert.equal(await refused.run(), "cancel-failed");
  assert.deepEqual(refused.steps, ["cancel", "logged"]);
  assert.equal(refused.session.switching, null);
  // The job goes on: its events count again.
  refused.event({ isFinished: false, percent: 50 });
  assert.equal(refused.session.progress.percent, 50);

  const silent = switch_rig();
  const running = silent.run();
  await new Promise((resolve) => setImmediate(resolve));
  silent.expire();
  assert.equal(await running, "unconfirmed");
  assert.deepEqual(silent.steps, ["cancel", "logged"]);
  assert.equal(dialog_face(silent.session), "running");

  const failing = switch_rig({ start_fails: true });
  const failing_run = failing.run();
  failing.event(finished_cancelled);
  assert.equal(await failing_run, "start-failed");
  assert.equal(dialog_face(failing.session), "finished");
  assert.equal(failing.session.progress.error, "KQZ::DEVICE_UNREACHABLE::gone");
});

test("the bytes written read in the language's own number format", async () => {
  const { transferred_text } = await import("../src/lib/direct_backup.js");
  const { dictionaries } = await import("../src/i18n/dictionaries.js");
  const written = { bytesTransferred: 22020096, transferredFormatted: "21.0 MB" };
  assert.equal(transferred_text(written, "tr", dictionaries.tr), "21 MB");
  assert.equal(transferred_text({ bytesTransferred: 1572864, transferredFormatted: "1.5 MB" }, "tr", dictionaries.tr), "1,5 MB");
  assert.equal(transferred_text({ transferredFormatted: "3.0 MB" }, "en", dictionaries.en), "3.0 MB");
});
