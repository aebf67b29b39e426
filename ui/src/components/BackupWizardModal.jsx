// The guide to a backup into the system backup folder: its first step opens
// the application's own direct backup; it watches the system backup folder
// while open and offers the scan once a backup finished after it opened.
import { useEffect, useId, useState } from "react";
import { invoke, is_desktop_shell } from "../bridge/index.js";
import { format_number, format_sent_size } from "../lib/format.js";
import { is_backup_verified, wizard_poll_ms, wizard_status_kind } from "../lib/live_backup.js";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";
import { cmd } from "../lib/commands.js";

export function BackupWizardModal({ isOpen, onClose, onBackupCompleted, onOpenDirectBackup, deviceUdid }) {
  const { t, language } = use_language();
  const texts = t.backupWizard;
  const title_id = useId();
  const [watch, set_watch] = useState({ baseline: null, latest: null });

  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let current = true;
    async function poll() {
      try {
        const status = await invoke(cmd.get_live_backup_status, { udid: deviceUdid ?? null });
        if (!current) return;
        set_watch((previous) => ({ baseline: previous.baseline ?? status, latest: status }));
      } catch (error) {
        console.warn("Live backup polling error:", error);
      }
    }
    poll();
    const timer = setInterval(poll, wizard_poll_ms);
    return () => {
      current = false;
      clearInterval(timer);
      set_watch({ baseline: null, latest: null });
    };
  }, [isOpen, deviceUdid]);

  const { baseline, latest } = watch;
  const verified = is_backup_verified(baseline, latest);
  const kind = wizard_status_kind(latest);
  const titles = { active: texts.statusActive, existing: texts.statusExisting, waiting: texts.statusWaiting };
  let line;
  if ((latest?.totalFiles ?? 0) > 0) {
    line = `${format_sent_size(latest.totalBytes, latest.formattedSize, language, t.common.units)} • ${format_number(latest.totalFiles, language)} ${texts.statusExistingDesc}`;
  } else {
    line = kind === "active" ? texts.statusActiveDesc : texts.statusWaitingDesc;
  }

  return (
    <Modal open={isOpen} onClose={onClose} titleId={title_id} className="backup-wizard-modal">
      <div className="modal-body">
        <h2 id={title_id} className="modal-title">
          {texts.modalTitle}
        </h2>
        <p className="modal-subtitle">{texts.modalSubtitle}</p>
        <div className={`card wizard-status ${kind === "active" ? "writing" : "idle"}`} data-status={kind}>
          <span className="wizard-status-icon" aria-hidden="true">
            {kind === "active" ? "⚡" : "📁"}
          </span>
          <div>
            <h3 className="wizard-status-title">{titles[kind]}</h3>
            <p className="wizard-status-line">{line}</p>
          </div>
        </div>
        <ol className="wizard-steps">
          <li className="instruction-card card">
            <span className="step-number">1</span>
            <h3>{texts.step1Title}</h3>
            <p>{texts.step1Desc}</p>
            <button type="button" className="btn btn-secondary" onClick={() => onOpenDirectBackup?.()}>
              {texts.openFinder}
            </button>
          </li>
          <li className="instruction-card card">
            <span className="step-number">2</span>
            <h3>{texts.step2Title}</h3>
            <p>{texts.step2Desc}</p>
          </li>
        </ol>
        {baseline && !verified ? (
          <p className="notice-banner wizard-notice" role="status">
            {texts.notVerifiedNotice}
          </p>
        ) : null}
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            {t.common.close}
          </button>
          {verified ? (
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                onBackupCompleted?.();
                onClose?.();
              }}
            >
              {texts.scanAndReview}
            </button>
          ) : (
            <button type="button" className="btn btn-secondary" onClick={onClose}>
              {texts.scanAnyway}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}
