// The direct backup of the device selected in the sidebar (else the first
// connected one) into a folder of this computer: the destination, the resume
// offer and the old raw folders, the start with its trust prompt, the live
// progress, the stop and the switch to the cable, and the outcome.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { invoke, is_desktop_shell, listen } from "../../bridge/index.js";
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { BackupIcon, CheckIcon, CloseIcon, DeviceIcon, FolderIcon, WarningIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";
import {
  backup_device,
  circle_circumference,
  circle_offset,
  device_display_name,
  dialog_face,
  eta_text,
  expected_size_text,
  failure_texts,
  initial_session,
  is_user_cancel,
  percent_text,
  phase_title,
  resume_offer,
  run_switch_to_usb,
  session_outcome_cleared,
  session_progress,
  session_reattached,
  session_start,
  session_start_failed,
  session_started,
  shown_percent,
  speed_text,
  status_line,
  volume_label,
} from "../../lib/direct_backup.js";
import { classify_error } from "../../lib/errors.js";
import { format_number } from "../../lib/format.js";
import "../../styles/direct_backup.css";
import { cmd } from "../../lib/commands.js";

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function use_session() {
  const [session, set_state] = useState(initial_session);
  const ref = useRef(initial_session);
  const update = useCallback((change) => {
    ref.current = change(ref.current);
    set_state(ref.current);
  }, []);
  return [session, ref, update];
}

function DeviceCard({ device }) {
  const { t, language } = use_language();
  const facts = [device.productType, device.productVersion ? `iOS ${device.productVersion}` : null].filter(Boolean).join(" · ");
  const size = expected_size_text(device, null, language, t);
  return (
    <div className="direct-backup-device">
      <DeviceIcon size={22} />
      <div className="direct-backup-device-text">
        <strong>{device_display_name(device)}</strong>
        <span>{[facts, t.directBackup.estimatedSizeSuffix(size)].filter(Boolean).join(" · ")}</span>
      </div>
      <span className={device.isPaired ? "direct-backup-badge ready" : "direct-backup-badge trust"}>
        {device.isPaired ? t.directBackup.pairedAndReady : t.directBackup.trustRequiredStatus}
      </span>
    </div>
  );
}

function RawCandidates({ candidates, open, onToggle, deletingPath, rawError, onDelete }) {
  const { t, language } = use_language();
  if (candidates.length === 0) return null;
  return (
    <div className="direct-backup-raw">
      <button type="button" className="direct-backup-raw-toggle" aria-expanded={open} onClick={onToggle}>
        {t.directBackup.oldBackupFoldersFound(format_number(candidates.length, language), open ? "▲" : "▼")}
      </button>
      {open ? (
        <ul className="direct-backup-raw-list">
          {candidates.map((candidate) => (
            <li key={candidate.path} className={candidate.isActive ? "direct-backup-raw-row active" : "direct-backup-raw-row"}>
              <div className="direct-backup-raw-text">
                <strong>{candidate.displayName}</strong>
                <span>
                  {`${candidate.sizeFormatted ?? ""} · ${format_number(candidate.fileCount ?? 0, language)}${t.directBackup.filesSuffix} · `}
                  {candidate.isActive
                    ? t.directBackup.statusActiveNow
                    : candidate.isComplete
                      ? t.directBackup.statusComplete
                      : t.directBackup.statusIncomplete}
                </span>
              </div>
              <button
                type="button"
                className="btn btn-danger"
                disabled={candidate.isActive || deletingPath === candidate.path}
                title={candidate.isActive ? t.directBackup.activeBackupCannotDelete : undefined}
                onClick={() => onDelete(candidate)}
              >
                {deletingPath === candidate.path ? t.directBackup.deletingBtn : t.directBackup.deleteBtn}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {rawError ? (
        <p className="direct-backup-alert" role="alert">
          {rawError}
        </p>
      ) : null}
    </div>
  );
}

function ProgressCircle({ progress }) {
  return (
    <div className="backup-sync-icon-circle">
      <svg className="backup-sync-svg" viewBox="0 0 96 96" aria-hidden="true">
        <circle className="backup-sync-track" cx="48" cy="48" r="42" strokeWidth="7" fill="none" />
        <circle
          className="backup-sync-bar"
          cx="48"
          cy="48"
          r="42"
          strokeWidth="7"
          fill="none"
          strokeDasharray={circle_circumference}
          strokeDashoffset={circle_offset(progress)}
          transform="rotate(-90 48 48)"
        />
      </svg>
      <span className="backup-sync-percentage">{percent_text(progress)}</span>
    </div>
  );
}

function Telemetry({ label, value }) {
  return (
    <div className="backup-telemetry-card">
      <span className="backup-telemetry-label">{label}</span>
      <span className="backup-telemetry-val">{value}</span>
    </div>
  );
}

export function DirectBackupModal({ isOpen, onClose, connectedDevices, selectedDeviceUdid, onBackupCompleted }) {
  const { t, language } = use_language();
  const title_id = useId();
  const device = backup_device(connectedDevices, selectedDeviceUdid);

  const [volumes, set_volumes] = useState([]);
  const [selectedVolumePath, set_selected_volume] = useState("");
  const [useCustomFolder, set_use_custom] = useState(false);
  const [customFolder, set_custom_folder] = useState("");
  const [pruneAfterBackup, set_prune_after] = useState(false);
  const [session, session_ref, update] = use_session();
  const [pairingPending, set_pairing] = useState(false);
  const [isSwitching, set_switching] = useState(false);
  const [isPruning, set_pruning] = useState(false);
  const [pruneMessage, set_prune_message] = useState("");
  const [rawCandidates, set_raw] = useState([]);
  const [rawListOpen, set_raw_open] = useState(false);
  const [deletingPath, set_deleting] = useState("");
  const [rawError, set_raw_error] = useState("");
  const [pendingRawDeletion, set_pending_raw] = useState(null);

  const start_in_flight = useRef(false);
  const switch_busy = useRef(false);
  const stop_confirmed = useRef(null);
  // What the event handler reads of the latest render.
  const latest = useRef({});
  latest.current = { t, language, pruneAfterBackup, onBackupCompleted, device };

  const destination = useCustomFolder ? customFolder : selectedVolumePath;
  const resumeInfo = resume_offer(rawCandidates, destination, device?.serialNumber);

  const load_candidates = useCallback(async () => {
    try {
      const list = await invoke(cmd.list_raw_backup_candidates, {});
      set_raw(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error("Failed to list raw backup candidates:", error);
    }
  }, []);

  const prune = useCallback(async (path) => {
    set_pruning(true);
    try {
      await invoke(cmd.prune_raw_backup, { backupPath: path });
      set_prune_message(latest.current.t.backupStatus.pruneKept);
    } catch (error) {
      const { t: texts, language: lang } = latest.current;
      set_prune_message(`${texts.directBackup.rawBackupKept}: ${classify_error(String(error), lang).message}`);
    } finally {
      set_pruning(false);
    }
  }, []);

  // Opening: the volumes, and when no backup runs the raw folders (which
  // also hold the resume offer). What an earlier run ended with is not
  // shown again: a new opening begins at the setup.
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let live = true;
    update(session_outcome_cleared);
    set_prune_message("");
    (async () => {
      try {
        const list = await invoke(cmd.list_mounted_volumes, {});
        if (!live || !Array.isArray(list)) return;
        set_volumes(list);
        if (list.length > 0) set_selected_volume((current) => current || list[0].path);
      } catch (error) {
        console.error("Failed to list mounted volumes:", error);
      }
    })();
    if (!session_ref.current.isRunning) load_candidates();
    return () => {
      live = false;
    };
  }, [isOpen, load_candidates, session_ref, update]);

  // Re-attach to a backup that runs already, again whenever the device changes.
  const serial = device?.serialNumber;
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let live = true;
    invoke(cmd.get_active_backup_status, {})
      .then((status) => live && update((current) => session_reattached(current, status, latest.current.device)))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [isOpen, serial, update]);

  // The progress events, while the dialog is open.
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let unlisten = null;
    let live = true;
    listen("direct-backup-progress", ({ payload }) => {
      const outcome = session_progress(session_ref.current, payload);
      update(() => outcome.session);
      if (outcome.stopConfirmed) stop_confirmed.current?.();
      if (outcome.completed) {
        // The shell registers and selects the new backup before a prune
        // removes its folder, or its selection would find nothing there.
        const registered = Promise.resolve(latest.current.onBackupCompleted?.(outcome.completed)).catch(() => {});
        if (latest.current.pruneAfterBackup) registered.then(() => prune(outcome.completed));
      }
    })
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch((error) => console.error("Failed to listen to backup progress:", error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [isOpen, prune, session_ref, update]);

  async function start() {
    if (!destination || !is_desktop_shell() || !device || start_in_flight.current) return;
    start_in_flight.current = true;
    update((current) => session_start(current, device));
    set_prune_message("");
    const udid = device.serialNumber;
    let unlisten_pairing = null;
    try {
      unlisten_pairing = await listen("direct-backup-pairing", ({ payload }) => {
        if (payload?.udid === udid) set_pairing(Boolean(payload.pending));
      });
    } catch (error) {
      console.error("Failed to listen to pairing events:", error);
    }
    try {
      await invoke(cmd.start_direct_backup, { targetDir: destination, udid });
      update(session_started);
    } catch (error) {
      update((current) => session_start_failed(current, String(error)));
    } finally {
      unlisten_pairing?.();
      set_pairing(false);
      start_in_flight.current = false;
    }
  }

  async function stop() {
    update((current) => ({ ...current, cancelError: "", isCancelling: true }));
    try {
      await invoke(cmd.cancel_direct_backup, {});
    } catch (error) {
      update((current) => ({ ...current, cancelError: String(error), isCancelling: false }));
    }
  }

  // Stops the network job, waits for its finished event (the stop is only
  // confirmed by it), pauses, and starts again over the cable. Until the
  // confirmation every event is the stopped job's and is ignored.
  async function switch_to_usb() {
    if (!destination || switch_busy.current || !device) return;
    switch_busy.current = true;
    set_switching(true);
    const stopped = new Promise((resolve) => {
      stop_confirmed.current = resolve;
    });
    const args = { targetDir: destination, udid: device.serialNumber };
    try {
      await run_switch_to_usb({
        cancel: () => invoke(cmd.cancel_direct_backup, {}),
        start: () => invoke(cmd.start_direct_backup, args),
        stopped,
        wait: delay,
        update,
        log: console.error,
      });
    } finally {
      stop_confirmed.current = null;
      switch_busy.current = false;
      set_switching(false);
    }
  }

  async function browse() {
    try {
      const path = await invoke(cmd.pick_backup_directory, {});
      if (typeof path === "string" && path !== "") {
        set_custom_folder(path);
        set_selected_volume(path);
        set_use_custom(true);
      }
    } catch (error) {
      console.error("Failed to pick backup directory:", error);
    }
  }

  async function delete_raw() {
    const candidate = pendingRawDeletion;
    set_pending_raw(null);
    set_deleting(candidate.path);
    set_raw_error("");
    try {
      await invoke(cmd.delete_raw_backup_folder, { path: candidate.path });
    } catch (error) {
      set_raw_error(String(error));
    }
    set_deleting("");
    await load_candidates();
  }

  // Back to the setup face, where the destination can be chosen again.
  function new_backup() {
    update(session_outcome_cleared);
    set_prune_message("");
    load_candidates();
  }

  const face = dialog_face(session);
  const locked = session.isRunning || session.isStarting || isPruning;
  const close = () => {
    if (!locked) onClose?.();
  };
  const desktop = is_desktop_shell();
  const progress = session.progress;
  const usb_offer = session.isNetwork && session.isRunning && (connectedDevices ?? []).some((d) => d.connectionType === "USB");

  return (
    <>
      <Modal
        open={isOpen}
        onClose={close}
        titleId={title_id}
        className="direct-backup-modal"
        closeOnBackdrop={!locked}
        closeOnEscape={!locked}
        showClose={false}
      >
        {face === "starting" ? (
          <div className="direct-backup-starting" role="status" aria-live="assertive">
            <DeviceIcon size={40} />
            <h2 id={title_id} className="modal-title">
              {pairingPending ? t.directBackup.checkIphoneTrust : t.directBackup.preparingConnection}
            </h2>
            <p className="modal-subtitle">{t.directBackup.unlockPhoneDesc}</p>
          </div>
        ) : null}

        {face === "setup" ? (
          <div className="direct-backup-setup">
            <h2 id={title_id} className="modal-title">
              {t.directBackup.title}
            </h2>
            <p className="modal-subtitle">{t.directBackup.subtitle}</p>
            {device ? <DeviceCard device={device} /> : null}
            <h3 className="direct-backup-section-title">{t.directBackup.targetDriveTitle}</h3>
            <div className="direct-backup-volumes">
              {volumes.map((volume) => (
                <button
                  type="button"
                  key={volume.path}
                  className="direct-backup-volume"
                  aria-pressed={!useCustomFolder && selectedVolumePath === volume.path}
                  onClick={() => {
                    set_selected_volume(volume.path);
                    set_use_custom(false);
                  }}
                >
                  <strong>{volume_label(volume, t)}</strong>
                  <span>{`${volume.freeFormatted ?? ""} ${t.directBackup.freeSpace} / ${volume.totalFormatted ?? ""} ${t.directBackup.totalSpace}`}</span>
                  {volume.isRemovable ? <span className="direct-backup-tag">{t.directBackup.externalSsdTag}</span> : null}
                </button>
              ))}
              <div className="direct-backup-custom">
                <button
                  type="button"
                  className="direct-backup-volume"
                  aria-pressed={useCustomFolder}
                  onClick={() => set_use_custom(true)}
                >
                  <FolderIcon size={16} />
                  <strong>{customFolder || t.directBackup.customFolderTitle}</strong>
                  <span>{t.directBackup.customFolderDesc}</span>
                </button>
                <button type="button" className="btn btn-secondary" onClick={browse}>
                  {t.directBackup.browse}
                </button>
              </div>
            </div>
            <label className="direct-backup-checkbox">
              <input type="checkbox" checked={pruneAfterBackup} onChange={(event) => set_prune_after(event.target.checked)} />
              <span>
                <strong>{t.directBackup.saveSpaceCheckboxTitle}</strong> {t.directBackup.saveSpaceCheckboxDesc}
              </span>
            </label>
            {resumeInfo ? (
              <p className="direct-backup-resume">
                {t.directBackup.previousProgressDetected(resumeInfo.bytesFormatted, format_number(resumeInfo.filesCount, language))}
              </p>
            ) : null}
            <RawCandidates
              candidates={rawCandidates}
              open={rawListOpen}
              onToggle={() => set_raw_open((open) => !open)}
              deletingPath={deletingPath}
              rawError={rawError}
              onDelete={set_pending_raw}
            />
            <div className="modal-actions">
              <button type="button" className="btn btn-secondary" onClick={close}>
                {t.directBackup.cancel}
              </button>
              <button
                type="button"
                className="btn btn-primary direct-backup-start"
                disabled={session.isStarting || !destination || !device || !desktop}
                onClick={start}
              >
                {resumeInfo ? <BackupIcon size={15} /> : null}
                {session.isStarting
                  ? t.directBackup.starting
                  : resumeInfo
                    ? t.directBackup.resumeBackupBtn
                    : t.directBackup.startBackup}
              </button>
            </div>
          </div>
        ) : null}

        {face === "running" ? (
          <div className="backup-progress-showcase">
            <h2 id={title_id} className="modal-title">
              {t.directBackup.backingUpDevice(device_display_name(device))}
            </h2>
            <p className="modal-subtitle">{t.directBackup.mobileBackupProtocolDesc}</p>
            <ProgressCircle progress={progress} />
            <h3 className="backup-sync-title">{phase_title(progress, t)}</h3>
            <p className="backup-sync-status-text">{status_line(progress, t, language)}</p>
            <div className="direct-backup-bar" aria-hidden="true">
              <div className="direct-backup-bar-fill" style={{ width: `${shown_percent(progress)}%` }} />
            </div>
            <p className="direct-backup-notice">{t.directBackup.diskTelemetryNotice}</p>
            <div className="backup-telemetry-grid">
              <Telemetry label={t.directBackup.diskGrowthMeasured} value={speed_text(progress, t, language)} />
              <Telemetry
                label={t.directBackup.diskBackupVsEstimated}
                value={`${progress?.transferredFormatted || "0 B"} / ~${expected_size_text(device, progress, language, t)}`}
              />
              <Telemetry label={t.directBackup.metrics.estimatedTime} value={eta_text(progress, t, language)} />
              <Telemetry
                label={t.directBackup.filesOnDisk}
                value={`${format_number(progress?.filesTransferred ?? 0, language)}${t.directBackup.filesSuffix}`}
              />
            </div>
            {usb_offer ? (
              <div className="direct-backup-usb">
                <strong>{t.directBackup.usbCableDetected}</strong>
                <span>{t.directBackup.usbCableTip}</span>
                <button type="button" className="btn btn-primary" disabled={isSwitching} onClick={switch_to_usb}>
                  {isSwitching ? t.directBackup.switching : t.directBackup.switchToUsb}
                </button>
              </div>
            ) : null}
            <button
              type="button"
              className="btn btn-danger backup-cancel-btn"
              disabled={session.isCancelling}
              onClick={stop}
            >
              {session.isCancelling ? t.directBackup.stopping : t.directBackup.pauseStopBtn}
            </button>
            <p className="direct-backup-notice">{t.directBackup.pauseStopNotice}</p>
            {session.cancelError ? (
              <p className="direct-backup-alert" role="alert">
                {t.directBackup.stopRequestFailed}
                {session.cancelError}
              </p>
            ) : null}
          </div>
        ) : null}

        {face === "finished" && session.succeeded ? (
          <div className="direct-backup-finished success">
            <CheckIcon size={40} />
            <h2 id={title_id} className="modal-title">
              {t.directBackup.phases.finishedTitle}
            </h2>
            <p className="modal-subtitle">{t.directBackup.phases.finishedDesc}</p>
            {session.completedPath ? (
              <div className="direct-backup-prune">
                <strong>{t.directBackup.success.cleanRawBackup}</strong>
                <span>{t.directBackup.saveSpaceCheckboxDesc}</span>
                <button type="button" className="btn btn-secondary" disabled={isPruning} onClick={() => prune(session.completedPath)}>
                  {isPruning ? t.directBackup.success.cleaning : t.directBackup.purgeRawBtn}
                </button>
                {pruneMessage ? <p className="direct-backup-prune-message">{pruneMessage}</p> : null}
              </div>
            ) : null}
            <div className="modal-actions">
              <button type="button" className="btn btn-secondary" disabled={isPruning} onClick={new_backup}>
                {t.directBackup.newBackup}
              </button>
              <button type="button" className="btn btn-primary" onClick={close}>
                {t.directBackup.exploreContent}
              </button>
            </div>
          </div>
        ) : null}

        {face === "finished" && !session.succeeded && is_user_cancel(progress) ? (
          <StoppedFace titleId={title_id} isStarting={session.isStarting} onClose={close} onResume={start} onChangeDestination={new_backup} />
        ) : null}

        {face === "finished" && !session.succeeded && !is_user_cancel(progress) ? (
          <FailureFace
            titleId={title_id}
            progress={progress}
            isStarting={session.isStarting}
            onClose={close}
            onRetry={start}
            onChangeDestination={new_backup}
          />
        ) : null}

        {!session.isRunning ? (
          <button
            type="button"
            className="modal-close"
            aria-label={t.common.close}
            disabled={session.isStarting || isPruning}
            onClick={close}
          >
            <CloseIcon size={14} />
          </button>
        ) : null}
      </Modal>
      <ConfirmDialog
        open={pendingRawDeletion !== null}
        title={t.directBackup.deleteBackupFolderTitle}
        message={
          pendingRawDeletion
            ? `${t.directBackup.deleteConfirmMessage(pendingRawDeletion.displayName, pendingRawDeletion.sizeFormatted ?? "")}\n${
                pendingRawDeletion.isComplete ? t.directBackup.deleteCompleteNote : t.directBackup.deletePartialNote
              }`
            : ""
        }
        confirmLabel={t.directBackup.deleteConfirm}
        cancelLabel={t.directBackup.deleteCancel}
        danger
        onConfirm={delete_raw}
        onCancel={() => set_pending_raw(null)}
      />
    </>
  );
}

// The user's own stop: no failure, the copied files are kept.
function StoppedFace({ titleId, isStarting, onClose, onResume, onChangeDestination }) {
  const { t } = use_language();
  return (
    <div className="direct-backup-finished stopped">
      <BackupIcon size={40} />
      <h2 id={titleId} className="modal-title">
        {t.directBackup.stoppedTitle}
      </h2>
      <p className="modal-subtitle">{t.directBackup.stoppedDesc}</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {t.directBackup.close}
        </button>
        <button type="button" className="btn btn-secondary" disabled={isStarting} onClick={onChangeDestination}>
          {t.directBackup.changeDestinationBtn}
        </button>
        <button type="button" className="btn btn-primary" disabled={isStarting} onClick={onResume}>
          {t.directBackup.resumeBackupBtn}
        </button>
      </div>
    </div>
  );
}

function FailureFace({ titleId, progress, isStarting, onClose, onRetry, onChangeDestination }) {
  const { t, language } = use_language();
  const failure = failure_texts(progress, language);
  return (
    <div className="direct-backup-finished failure">
      <WarningIcon size={40} />
      <h2 id={titleId} className="modal-title">
        {t.directBackup.backupIncompleteTitle}
      </h2>
      {failure ? (
        <div className="direct-backup-failure">
          <strong className="direct-backup-failure-title">{failure.title}</strong>
          <p className="direct-backup-failure-message">{failure.message}</p>
          {failure.detail ? (
            <details className="direct-backup-details">
              <summary>{t.errors.technicalDetails}</summary>
              <pre>{failure.detail}</pre>
            </details>
          ) : null}
        </div>
      ) : (
        <p className="direct-backup-failure-message">{t.directBackup.unknownConnError}</p>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {t.directBackup.close}
        </button>
        <button type="button" className="btn btn-secondary" disabled={isStarting} onClick={onChangeDestination}>
          {t.directBackup.changeDestinationBtn}
        </button>
        <button type="button" className="btn btn-primary" disabled={isStarting} onClick={onRetry}>
          {t.directBackup.retryBtn}
        </button>
      </div>
    </div>
  );
}
