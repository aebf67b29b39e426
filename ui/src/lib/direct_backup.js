// The direct backup dialog's reading of the backend: the texts derived from a
// progress event, the estimate of a re-attached backup, and the session's
// state machine (start, progress events, stop, the switch to the cable).
import { find_language } from "../i18n/languages.js";
import { backend_text_shown, match_backend_text } from "./backend_texts.js";
import { classify_error } from "./errors.js";
import { format_byte_size, format_number, format_percent } from "./format.js";

// The size a backup is assumed to reach when the device does not say.
const default_expected_bytes = 46170898432;
// A partly written backup above this many bytes is offered for resumption.
const resume_threshold_bytes = 5242880;
// The pause between a confirmed stop over the network and the start over USB.
const switch_pause_ms = 600;
// How long a switch waits for the stopped job's finished event.
const switch_stop_deadline_ms = 30000;
export const circle_circumference = 263.8;

export function device_display_name(device) {
  return device?.name || device?.productType || "iPhone";
}

export function expected_size_bytes(device, progress) {
  const used = Number(device?.usedDiskBytes) > 0 ? Number(device.usedDiskBytes) : default_expected_bytes;
  return Math.max(used, Number(progress?.bytesTransferred) || 0);
}

function fraction_formatter(language, digits_min, digits_max) {
  return new Intl.NumberFormat(find_language(language).bcp47, {
    minimumFractionDigits: digits_min,
    maximumFractionDigits: digits_max,
  });
}

function is_number(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// `t` is the whole dictionary of the language.
export function speed_text(progress, t, language) {
  const speed = progress?.speedBytesPerSec;
  if (!is_number(speed)) return t.directBackup.activeFlow;
  return t.backupStatus.speed(fraction_formatter(language, 1, 1).format(speed / 1048576));
}

export function eta_text(progress, t, language) {
  const seconds = progress?.etaSeconds;
  if (!is_number(seconds)) return t.directBackup.metrics.calculating;
  if (seconds > 3600) return t.backupStatus.etaHours(fraction_formatter(language, 0, 1).format(seconds / 3600));
  if (seconds > 60) return t.backupStatus.etaMinutes(String(Math.round(seconds / 60)));
  return t.backupStatus.etaSeconds(String(Math.round(seconds)));
}

export function status_line(progress, t, language) {
  const message = progress?.statusMessage ?? "";
  if (typeof message === "string" && message.includes("KQZ::")) {
    const classified = classify_error(message, language);
    return `${classified.title}: ${classified.message}`;
  }
  if (progress?.isFinished && !progress?.error) return t.backupStatus.codes.succeeded;
  const coded = progress?.statusCode ? t.backupStatus.codes[progress.statusCode] : undefined;
  if (typeof coded === "string") return coded;
  if (message) return status_message_text(progress, message, t, language);
  return t.directBackup.readingAndWritingDesc;
}

// The backend's status line in the interface's language; the sizes and
// counts it formatted itself are written again from the event's numbers.
function status_message_text(progress, message, t, language) {
  const found = match_backend_text(message);
  const size = format_byte_size(Number(progress?.bytesTransferred) || 0, language, t.common.units);
  if (found?.key === "transferringFiles")
    return t.backendTexts.transferringFiles(size, format_number(Number(progress?.filesTransferred) || 0, language));
  if (found?.key === "resumedTransfer") return t.backendTexts.resumedTransfer(size);
  return backend_text_shown(message, language);
}

export function phase_title(progress, t) {
  if (progress?.phaseStep === 1) return t.directBackup.phases.indexingTitle;
  if (progress?.phaseStep === 3) return t.directBackup.phases.finishedTitle;
  return t.directBackup.phases.transferringTitle;
}

// The backend names a volume without a label of its own "File System", in
// English: that name is shown in the interface's language.
export function volume_label(volume, t) {
  const sent = volume?.name ?? "";
  const name = sent === "File System" ? (t.backendTexts?.fileSystem ?? sent) : sent;
  if (volume?.kind === "app_library") return t.directBackup.volumeRecommended(name);
  if (volume?.kind === "downloads") return t.directBackup.volumeDownloads(name);
  if (volume?.kind === "external") return t.directBackup.volumeExternal(name);
  return name;
}

// The circle and the bar never show less than 2 %.
export function shown_percent(progress) {
  const percent = Number(progress?.percent) || 0;
  return Math.min(100, Math.max(2, percent));
}

export function circle_offset(progress) {
  return circle_circumference - (circle_circumference * shown_percent(progress)) / 100;
}

// The share written the language's way ("%42" in Turkish, "42%" in
// English), with "~" before an estimate.
export function percent_text(progress, language = "tr") {
  return `${progress?.isEstimated ? "~" : ""}${format_percent(Math.round(Number(progress?.percent) || 0), language)}`;
}

// The resume offer of a destination: the device's folder there holds a backup
// that was interrupted (not complete, not being written now) with more than
// the threshold written. A finished backup, another device's folder or what
// lies in other folders is no reason to offer it.
export function resume_offer(candidates, destination, serial) {
  if (!destination || !serial || !Array.isArray(candidates)) return null;
  const trim = (text) => String(text).replace(/\/+$/, "");
  const wanted = `${trim(destination)}/${serial}`;
  const candidate = candidates.find(
    (entry) => entry && trim(entry.path) === wanted && !entry.isComplete && !entry.isActive && Number(entry.sizeBytes) > resume_threshold_bytes,
  );
  return candidate ? { bytes: Number(candidate.sizeBytes), filesCount: candidate.fileCount ?? 0 } : null;
}

// The device the dialog backs up: the one selected in the sidebar when it is
// connected, else the first connected one.
export function backup_device(devices, selected_udid) {
  const list = Array.isArray(devices) ? devices : [];
  return list.find((device) => selected_udid && device?.serialNumber === selected_udid) ?? list[0] ?? null;
}

// Whether a finished progress reports the user's own stop.
export function is_user_cancel(progress) {
  return Boolean(progress?.isFinished) && progress?.error === "USER_CANCELLED";
}

// Back to the setup face: an earlier run's outcome is forgotten. A job that
// runs or starts is left as it is.
export function session_outcome_cleared(session) {
  if (session.isRunning || session.isStarting) return session;
  return { ...session, progress: null, succeeded: false, completedPath: "", finished: false, cancelError: "", isCancelling: false };
}

// A progress for a backup found running when the dialog opens, until its
// first event arrives.
export function reattached_progress(status, device) {
  let percent = Number(status?.percent) || 0;
  if (!(percent > 0)) {
    const expected = Number(device?.usedDiskBytes) > 0 ? Number(device.usedDiskBytes) : default_expected_bytes;
    percent = Math.min(95, Math.max(2, ((Number(status?.bytesWritten) || 0) / expected) * 100));
  }
  return {
    percent,
    filesTransferred: Number(status?.filesCount) || 0,
    bytesTransferred: Number(status?.bytesWritten) || 0,
    transferredFormatted: status?.bytesFormatted ?? "",
    statusMessage: "",
    statusCode: "transferring",
    isFinished: false,
    error: null,
    backupPath: status?.backupPath ?? null,
    phase: "transferring",
    phaseStep: 2,
    isEstimated: true,
  };
}

// `failure` is what the start answered: a text, or a failure with its code
// beside the text, kept so that the failure face words it by the code.
function failed_start_progress(failure) {
  return {
    percent: 0,
    filesTransferred: 0,
    bytesTransferred: 0,
    transferredFormatted: "0 B",
    statusMessage: String(failure),
    error: failure,
    isFinished: true,
    backupPath: null,
  };
}

// The English and Turkish size text for the telemetry card.
// The bytes written so far in the language's number format, like the size
// beside it; the backend's own text only when the count is missing.
export function transferred_text(progress, language, t) {
  const known = progress?.bytesTransferred !== null && progress?.bytesTransferred !== undefined;
  const bytes = Number(progress?.bytesTransferred);
  if (known && Number.isFinite(bytes) && bytes >= 0) return format_byte_size(bytes, language, t.common.units);
  return progress?.transferredFormatted || format_byte_size(0, language, t.common.units);
}

export function expected_size_text(device, progress, language, t) {
  return format_byte_size(expected_size_bytes(device, progress), language, t.common.units);
}

// ---- The session: what the events and the user's actions do to the dialog.
//
// `switching` is null, "stopping" (the network job was asked to stop and its
// finished event is awaited), "pausing" (stopped; the pause before the new
// start) or "restarting" (the start over USB is in flight). Until the stop is
// confirmed every event belongs to the stopped job and is ignored, and so is
// anything before the new start is sent.

export const initial_session = Object.freeze({
  progress: null,
  isStarting: false,
  isRunning: false,
  isNetwork: false,
  isCancelling: false,
  cancelError: "",
  succeeded: false,
  completedPath: "",
  finished: false,
  switching: null,
});

export function session_start(session, device) {
  return {
    ...session,
    finished: false,
    isStarting: true,
    progress: null,
    succeeded: false,
    completedPath: "",
    cancelError: "",
    isCancelling: false,
    isNetwork: device?.connectionType === "Network",
  };
}

export function session_started(session) {
  return { ...session, isRunning: session.finished ? session.isRunning : true, isStarting: false };
}

export function session_start_failed(session, failure) {
  return { ...session, isStarting: false, isRunning: false, progress: failed_start_progress(failure) };
}

// A re-attach applies only while nothing else is known of the job.
export function session_reattached(session, status, device) {
  if (!status?.isRunning) return session;
  return { ...session, isRunning: true, progress: session.progress ?? reattached_progress(status, device) };
}

// One "direct-backup-progress" payload. `completed` is the verified folder
// that the caller registers (and prunes), else null; `stopConfirmed` tells a
// waiting switch that its stop arrived.
export function session_progress(session, payload) {
  if (session.switching === "stopping") {
    if (payload?.isFinished) return { session: { ...session, switching: "pausing" }, completed: null, stopConfirmed: true };
    return { session, completed: null, stopConfirmed: false };
  }
  if (session.switching === "pausing") return { session, completed: null, stopConfirmed: false };
  if (!payload || typeof payload !== "object") return { session, completed: null, stopConfirmed: false };

  const next = { ...session, progress: payload };
  let completed = null;
  if (payload.isFinished) {
    next.finished = true;
    next.isRunning = false;
    next.isCancelling = false;
    if (payload.error) {
      next.succeeded = false;
    } else {
      next.succeeded = true;
      if (typeof payload.backupPath === "string" && payload.backupPath !== "") {
        next.completedPath = payload.backupPath;
        completed = payload.backupPath;
      }
    }
  }
  return { session: next, completed, stopConfirmed: false };
}

export function session_switch_begin(session) {
  return { ...session, switching: "stopping" };
}

// The stop was refused or never confirmed: the job goes on as it was.
function session_switch_abandoned(session) {
  return { ...session, switching: null };
}

export function session_switch_restart(session) {
  return { ...session, switching: "restarting", isNetwork: false, finished: false };
}

// The start over USB returned; a finished event of the new job that came
// before it keeps the dialog from switching back to running.
export function session_switch_done(session) {
  return { ...session, switching: null, isRunning: session.finished ? session.isRunning : true };
}

// The start over USB failed: the network job is already stopped, so the
// failure face says why instead of a progress that no job sends any more.
export function session_switch_failed(session, failure) {
  return { ...session_start_failed(session, failure), switching: null, finished: true };
}

// The switch to the cable, its steps given: `cancel` and `start` are the
// commands, `stopped` resolves once the stopped job's finished event arrived,
// `wait(ms)` resolves after that long (or false when `stopped` did not come).
// Steps: stop, wait for the confirmation (at most `deadline_ms`), pause,
// restart. `update` receives each session change. Nothing is started unless
// the stop was confirmed.
export async function run_switch_to_usb({ cancel, start, stopped, wait, update, log, deadline_ms = switch_stop_deadline_ms }) {
  update(session_switch_begin);
  try {
    await cancel();
  } catch (error) {
    log("Failed to switch to USB backup:", error);
    update(session_switch_abandoned);
    return "cancel-failed";
  }
  const confirmed = await Promise.race([stopped.then(() => true), wait(deadline_ms).then(() => false)]);
  if (!confirmed) {
    log("Failed to switch to USB backup:", "the backup did not confirm its stop");
    update(session_switch_abandoned);
    return "unconfirmed";
  }
  await wait(switch_pause_ms);
  update(session_switch_restart);
  try {
    await start();
  } catch (error) {
    log("Failed to switch to USB backup:", error);
    update((current) => session_switch_failed(current, error));
    return "start-failed";
  }
  update(session_switch_done);
  return "switched";
}

// Which of the four faces the dialog shows.
export function dialog_face(session) {
  if (session.isStarting) return "starting";
  if (session.isRunning) return "running";
  if (session.progress?.isFinished) return "finished";
  if (session.succeeded) return "finished";
  return "setup";
}

// The failure face's texts for a finished progress with an error.
export function failure_texts(progress, language) {
  if (!progress?.error) return null;
  return classify_error(progress.error, language);
}
