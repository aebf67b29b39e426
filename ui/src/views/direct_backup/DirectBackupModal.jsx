// The direct backup of the device selected in the sidebar (else the first
// connected one) into a folder of this computer: the destination, the resume
// offer and the old raw folders, the start with its trust prompt, the live
// progress, the stop and the switch to the cable, and the outcome. Each face
// is its own component; the state lives in the hooks beside them.
import { useEffect, useId, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { CloseIcon, DeviceIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";
import { backup_device, dialog_face, is_user_cancel, resume_offer, session_outcome_cleared } from "../../lib/direct_backup.js";
import "../../styles/direct_backup.css";
import { FailureFace, FinishedFace, StoppedFace } from "./FailureFace.jsx";
import { RawDeletionConfirm } from "./RawCandidates.jsx";
import { RunningFace } from "./RunningFace.jsx";
import { SetupFace } from "./SetupFace.jsx";
import { use_backup_session, use_session } from "./use_backup_session.js";
import { use_prune } from "./use_prune.js";
import { use_raw_candidates } from "./use_raw_candidates.js";
import { use_target_volumes } from "./use_target_volumes.js";

export function DirectBackupModal({ isOpen, onClose, connectedDevices, selectedDeviceUdid, onBackupCompleted }) {
  const { t } = use_language();
  const title_id = useId();
  const device = backup_device(connectedDevices, selectedDeviceUdid);

  const [pruneAfterBackup, set_prune_after] = useState(false);
  const [session, session_ref, update] = use_session();
  const targets = use_target_volumes(isOpen);
  const raw = use_raw_candidates();
  const pruning = use_prune();
  const { prune, clear_message: clear_prune_message } = pruning;
  const load_candidates = raw.load;
  const destination = targets.destination;
  const resumeInfo = resume_offer(raw.candidates, destination, device?.serialNumber);

  // Opening: when no backup runs the raw folders (the volumes are listed by
  // their hook). What an earlier run ended with is not shown again: a new
  // opening begins at the setup.
  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return;
    update(session_outcome_cleared);
    clear_prune_message();
    if (!session_ref.current.isRunning) load_candidates();
  }, [isOpen, load_candidates, clear_prune_message, session_ref, update]);

  // A finished backup: the shell registers and selects it before a prune
  // removes its folder, or its selection would find nothing there.
  const prune_after = useRef(pruneAfterBackup);
  prune_after.current = pruneAfterBackup;
  function on_completed(path) {
    const registered = Promise.resolve(onBackupCompleted?.(path)).catch(() => {});
    if (prune_after.current) registered.then(() => prune(path));
  }

  const backup = use_backup_session({
    isOpen,
    device,
    destination,
    session_ref,
    update,
    on_completed,
    before_start: clear_prune_message,
  });

  // Back to the setup face, where the destination can be chosen again.
  function new_backup() {
    update(session_outcome_cleared);
    clear_prune_message();
    load_candidates();
  }

  const face = dialog_face(session);
  const locked = session.isRunning || session.isStarting || pruning.isPruning;
  const close = () => {
    if (!locked) onClose?.();
  };
  const progress = session.progress;
  const face_props = { titleId: title_id, device, session };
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
              {backup.pairingPending ? t.directBackup.checkIphoneTrust : t.directBackup.preparingConnection}
            </h2>
            <p className="modal-subtitle">{t.directBackup.unlockPhoneDesc}</p>
          </div>
        ) : null}

        {face === "setup" ? (
          <SetupFace
            {...face_props}
            targets={targets}
            raw={raw}
            resumeInfo={resumeInfo}
            pruneAfterBackup={pruneAfterBackup}
            onPruneAfter={set_prune_after}
            desktop={is_desktop_shell()}
            onStart={backup.start}
            onClose={close}
          />
        ) : null}

        {face === "running" ? (
          <RunningFace
            {...face_props}
            usbOffer={usb_offer}
            isSwitching={backup.isSwitching}
            onSwitchToUsb={backup.switch_to_usb}
            onStop={backup.stop}
          />
        ) : null}

        {face === "finished" && session.succeeded ? (
          <FinishedFace titleId={title_id} completedPath={session.completedPath} pruning={pruning} onNewBackup={new_backup} onClose={close} />
        ) : null}

        {face === "finished" && !session.succeeded && is_user_cancel(progress) ? (
          <StoppedFace titleId={title_id} isStarting={session.isStarting} onClose={close} onResume={backup.start} onChangeDestination={new_backup} />
        ) : null}

        {face === "finished" && !session.succeeded && !is_user_cancel(progress) ? (
          <FailureFace
            titleId={title_id}
            progress={progress}
            isStarting={session.isStarting}
            onClose={close}
            onRetry={backup.start}
            onChangeDestination={new_backup}
          />
        ) : null}

        {!session.isRunning ? (
          <button
            type="button"
            className="modal-close"
            aria-label={t.common.close}
            disabled={session.isStarting || pruning.isPruning}
            onClick={close}
          >
            <CloseIcon size={14} />
          </button>
        ) : null}
      </Modal>
      <RawDeletionConfirm raw={raw} />
    </>
  );
}
