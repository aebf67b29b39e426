// The setup face: the device, the destination (a volume or a folder of the
// user's), the prune-after choice, the resume offer, the old raw folders and
// the start.
import { BackupIcon, DeviceIcon, FolderIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { device_display_name, expected_size_text, volume_label } from "../../lib/direct_backup.js";
import { format_byte_size, format_number, format_sent_size } from "../../lib/format.js";
import { RawCandidates } from "./RawCandidates.jsx";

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

export function SetupFace({ titleId, device, targets, raw, resumeInfo, pruneAfterBackup, onPruneAfter, session, desktop, onStart, onClose }) {
  const { t, language } = use_language();
  const { volumes, selectedVolumePath, useCustomFolder, customFolder, destination } = targets;
  return (
    <div className="direct-backup-setup">
      <h2 id={titleId} className="modal-title">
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
            onClick={() => targets.choose_volume(volume.path)}
          >
            <strong>{volume_label(volume, t)}</strong>
            <span>{`${format_sent_size(volume.freeBytes, volume.freeFormatted, language, t.common.units)} ${t.directBackup.freeSpace} / ${format_sent_size(volume.totalBytes, volume.totalFormatted, language, t.common.units)} ${t.directBackup.totalSpace}`}</span>
            {volume.isRemovable ? <span className="direct-backup-tag">{t.directBackup.externalSsdTag}</span> : null}
          </button>
        ))}
        <div className="direct-backup-custom">
          <button type="button" className="direct-backup-volume" aria-pressed={useCustomFolder} onClick={targets.choose_custom}>
            <FolderIcon size={16} />
            <strong>{customFolder || t.directBackup.customFolderTitle}</strong>
            <span>{t.directBackup.customFolderDesc}</span>
          </button>
          <button type="button" className="btn btn-secondary" onClick={targets.browse}>
            {t.directBackup.browse}
          </button>
        </div>
      </div>
      <label className="direct-backup-checkbox">
        <input type="checkbox" checked={pruneAfterBackup} onChange={(event) => onPruneAfter(event.target.checked)} />
        <span>
          <strong>{t.directBackup.saveSpaceCheckboxTitle}</strong> {t.directBackup.saveSpaceCheckboxDesc}
        </span>
      </label>
      {resumeInfo ? (
        <p className="direct-backup-resume">
          {t.directBackup.previousProgressDetected(format_byte_size(resumeInfo.bytes, language, t.common.units), format_number(resumeInfo.filesCount, language))}
        </p>
      ) : null}
      <RawCandidates raw={raw} />
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {t.directBackup.cancel}
        </button>
        <button
          type="button"
          className="btn btn-primary direct-backup-start"
          disabled={session.isStarting || !destination || !device || !desktop}
          onClick={onStart}
        >
          {resumeInfo ? <BackupIcon size={15} /> : null}
          {session.isStarting ? t.directBackup.starting : resumeInfo ? t.directBackup.resumeBackupBtn : t.directBackup.startBackup}
        </button>
      </div>
    </div>
  );
}
