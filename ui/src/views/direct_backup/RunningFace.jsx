// The running face: the progress circle and bar, the disk telemetry, the
// offer to switch to the cable, and the stop.
import { failure_shown } from "../../lib/errors.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import {
  circle_circumference,
  circle_offset,
  device_display_name,
  eta_text,
  expected_size_text,
  transferred_text,
  percent_text,
  phase_title,
  shown_percent,
  speed_text,
  status_line,
} from "../../lib/direct_backup.js";
import { format_number } from "../../lib/format.js";

function ProgressCircle({ progress, language }) {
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
      <span className="backup-sync-percentage">{percent_text(progress, language)}</span>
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

export function RunningFace({ titleId, device, session, usbOffer, isSwitching, onSwitchToUsb, onStop }) {
  const { t, language } = use_language();
  const progress = session.progress;
  return (
    <div className="backup-progress-showcase">
      <h2 id={titleId} className="modal-title">
        {t.directBackup.backingUpDevice(device_display_name(device))}
      </h2>
      <p className="modal-subtitle">{t.directBackup.mobileBackupProtocolDesc}</p>
      <ProgressCircle progress={progress} language={language} />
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
          value={`${transferred_text(progress, language, t)} / ~${expected_size_text(device, progress, language, t)}`}
        />
        <Telemetry label={t.directBackup.metrics.estimatedTime} value={eta_text(progress, t, language)} />
        <Telemetry
          label={t.directBackup.filesOnDisk}
          value={`${format_number(progress?.filesTransferred ?? 0, language)}${t.directBackup.filesSuffix}`}
        />
      </div>
      {usbOffer ? (
        <div className="direct-backup-usb">
          <strong>{t.directBackup.usbCableDetected}</strong>
          <span>{t.directBackup.usbCableTip}</span>
          <button type="button" className="btn btn-primary" disabled={isSwitching} onClick={onSwitchToUsb}>
            {isSwitching ? t.directBackup.switching : t.directBackup.switchToUsb}
          </button>
        </div>
      ) : null}
      <button type="button" className="btn btn-danger backup-cancel-btn" disabled={session.isCancelling} onClick={onStop}>
        {session.isCancelling ? t.directBackup.stopping : t.directBackup.pauseStopBtn}
      </button>
      <p className="direct-backup-notice">{t.directBackup.pauseStopNotice}</p>
      {session.cancelError ? (
        <p className="direct-backup-alert" role="alert">
          {t.directBackup.stopRequestFailed}
          {failure_shown(session.cancelError, language).error}
        </p>
      ) : null}
    </div>
  );
}
