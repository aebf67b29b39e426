// What the main area shows when no backup can be shown: the no-backup screen,
// or the onboarding screen while the application lacks access to the
// system's backup folder.
import { invoke, open_url } from "../bridge/index.js";
import { FolderIcon, RefreshIcon, WarningIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { cmd } from "../lib/commands.js";

const full_disk_access_address = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

function RescanButton({ onRescan, isScanning }) {
  const { t } = use_language();
  return (
    <button type="button" className="btn btn-secondary" onClick={onRescan} disabled={isScanning}>
      <RefreshIcon size={14} className={isScanning ? "spin" : undefined} />
      {isScanning ? t.noBackup.scanning : t.noBackup.rescan}
    </button>
  );
}

export function NoBackupScreen({ onRescan, onSelectCustomFolder, isScanning, onStartBackup, onOpenWhatsAppAccess, hasConnectedDevice }) {
  const { t } = use_language();
  const texts = t.noBackup;
  const steps = [
    [texts.step1Title, texts.step1Desc],
    [texts.step2Title, texts.step2Desc],
    [texts.step3Title, texts.step3Desc],
  ];
  return (
    <section className="view-padded empty-state-container no-backup-screen" aria-labelledby="no-backup-title">
      <span className="empty-state-icon" aria-hidden="true">
        <FolderIcon size={30} />
      </span>
      <h2 id="no-backup-title" className="empty-state-title">
        {texts.title}
      </h2>
      <p className="empty-state-desc">{texts.desc}</p>
      <ol className="instruction-cards-grid">
        {steps.map(([title, desc], index) => (
          <li key={title} className="instruction-card card">
            <span className="step-number">{index + 1}</span>
            <h3>{title}</h3>
            <p>{desc}</p>
          </li>
        ))}
      </ol>
      <div className="empty-state-actions">
        {hasConnectedDevice ? (
          <button type="button" className="btn btn-primary" onClick={onOpenWhatsAppAccess}>
            {texts.quickWhatsAppAccess}
          </button>
        ) : null}
        <button type="button" className={hasConnectedDevice ? "btn btn-secondary" : "btn btn-primary"} onClick={onStartBackup}>
          {texts.openWizard}
        </button>
        <RescanButton onRescan={onRescan} isScanning={isScanning} />
        <button type="button" className="btn btn-secondary" onClick={onSelectCustomFolder}>
          {texts.selectCustomFolder}
        </button>
      </div>
    </section>
  );
}

function StatusCard({ title, desc, children }) {
  return (
    <div className="card onboarding-card">
      <h3>{title}</h3>
      <p>{desc}</p>
      {children}
    </div>
  );
}

export function OnboardingScreen({
  fdaDenied,
  onCheckFda,
  isCheckingFda,
  hasConnectedDevice,
  isDeviceLocked,
  hasBackups,
  incompleteBackup,
  onStartBackup,
  onDeleteIncomplete,
  onSelectCustomFolder,
  onRescanBackups,
  isScanningBackups,
}) {
  const { t } = use_language();
  const texts = t.onboarding;

  async function open_settings() {
    try {
      await invoke(cmd.open_full_disk_access_settings);
    } catch {
      open_url(full_disk_access_address).catch(() => {});
    }
  }

  return (
    <section className="view-padded empty-state-container onboarding-screen" aria-labelledby="onboarding-title">
      {fdaDenied ? (
        <div className="card onboarding-access">
          <span className="empty-state-icon warning" aria-hidden="true">
            <WarningIcon size={26} />
          </span>
          <h2 id="onboarding-title" className="empty-state-title">
            {texts.fdaTitle}
          </h2>
          <p className="empty-state-desc">{texts.fdaDescription}</p>
          <ol className="onboarding-steps">
            <li>{texts.fdaStep1}</li>
            <li>{texts.fdaStep2}</li>
            <li>{texts.fdaStep3}</li>
          </ol>
          <div className="empty-state-actions">
            <button type="button" className="btn btn-primary" onClick={open_settings}>
              {texts.fdaOpenSettings}
            </button>
            <button type="button" className="btn btn-secondary" onClick={onCheckFda} disabled={isCheckingFda}>
              <RefreshIcon size={14} className={isCheckingFda ? "spin" : undefined} />
              {isCheckingFda ? texts.fdaChecking : texts.fdaCheckAgain}
            </button>
          </div>
        </div>
      ) : null}
      <div className="onboarding-cards">
        {!hasConnectedDevice ? <StatusCard title={texts.noDeviceTitle} desc={texts.noDeviceDesc} /> : null}
        {hasConnectedDevice && isDeviceLocked ? (
          <StatusCard title={texts.deviceLockedTitle} desc={texts.deviceLockedDesc} />
        ) : null}
        {!hasBackups ? <StatusCard title={texts.noBackupsTitle} desc={texts.noBackupsDesc} /> : null}
        {incompleteBackup ? (
          <StatusCard title={texts.incompleteBackupTitle} desc={texts.incompleteBackupDesc}>
            <div className="empty-state-actions">
              <button type="button" className="btn btn-danger" onClick={() => onDeleteIncomplete(incompleteBackup.path)}>
                {texts.deleteIncompleteBackup}
              </button>
              <button type="button" className="btn btn-secondary" onClick={onStartBackup}>
                {texts.restartBackup}
              </button>
            </div>
          </StatusCard>
        ) : null}
      </div>
      <div className="empty-state-actions">
        <button type="button" className="btn btn-primary" onClick={onStartBackup}>
          {t.noBackup.openWizard}
        </button>
        <button type="button" className="btn btn-secondary" onClick={onSelectCustomFolder}>
          {t.noBackup.selectCustomFolder}
        </button>
        <RescanButton onRescan={onRescanBackups} isScanning={isScanningBackups} />
      </div>
    </section>
  );
}
