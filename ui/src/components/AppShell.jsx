// The page's frame and its state: the sidebar, the header with its actions
// and banners, the view of the active tab, the toast, and the dialogs. It
// owns the devices, the backups and the selected one, the content source,
// the unlocking of an encrypted backup, the theme, the toast and the
// activity history, and hands each view what it reads.
import { useCallback, useMemo, useRef, useState } from "react";
import { invoke, is_desktop_shell } from "../bridge/index.js";
import { resolve_content_source } from "../lib/content_source.js";
import { classify_error } from "../lib/errors.js";
import { format_number, format_sent_size } from "../lib/format.js";
import {
  append_custom_backup,
  browser_storage,
  read_content_source,
  write_content_source,
} from "../lib/preferences.js";
import { photo_source_key } from "../lib/photos_gallery.js";
import { whatsapp_account_for_tab } from "../lib/tabs.js";
import { ActivityPanel } from "./ActivityPanel.jsx";
import { BackupWizardModal } from "./BackupWizardModal.jsx";
import { ConfirmDialog } from "./ConfirmDialog.jsx";
import { CustomFolderModal } from "./CustomFolderModal.jsx";
import { ErrorBoundary } from "./ErrorBoundary.jsx";
import { BackupIcon, LockIcon, UnlockIcon, WizardIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { MainArea } from "./MainArea.jsx";
import { PasswordPromptModal } from "./PasswordPromptModal.jsx";
import { ShellProvider } from "./ShellContext.jsx";
import { Sidebar } from "./Sidebar.jsx";
import { Toast } from "./Toast.jsx";
import { use_backup_unlock } from "./use_backup_unlock.js";
import { use_backups } from "./use_backups.js";
import { use_devices } from "./use_devices.js";
import { use_notifications } from "./use_notifications.js";
import { use_start_theme } from "./use_theme.js";
import { use_command } from "./use_command.js";
import { DirectBackupModal } from "../views/direct_backup/DirectBackupModal.jsx";
import { use_whatsapp } from "../views/chats/use_whatsapp.js";
import { ChatNoticeBanner, CrmExportButton } from "../views/chats/WhatsAppWorkspace.jsx";
import { WhatsAppAccessModal } from "./WhatsAppAccessModal.jsx";
import { is_banner_visible } from "../lib/settings.js";
import { UpdateBanner } from "../views/settings/SettingsView.jsx";
import { use_updater } from "../views/settings/use_updater.js";
import { cmd } from "../lib/commands.js";

function HeaderActions({ selectedBackup, backupUnlocked, onLock, onUnlock, notifications, onOpenDirectBackup, onOpenWizard }) {
  const { t } = use_language();
  return (
    <div className="header-actions">
      {selectedBackup?.isEncrypted ? (
        backupUnlocked ? (
          <button
            type="button"
            className="btn btn-success header-btn lock-button"
            title={t.app.lockBackupTitle}
            aria-label={`${t.app.unlockedLabel} (${t.app.lockAction})`}
            onClick={onLock}
          >
            <UnlockIcon size={15} />
            <span className="btn-label">{`${t.app.unlockedLabel} (${t.app.lockAction})`}</span>
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-warning header-btn unlock-button"
            title={t.app.unlockBackupTitle}
            aria-label={t.app.unlockBackup}
            onClick={onUnlock}
          >
            <LockIcon size={15} />
            <span className="btn-label">{t.app.unlockBackup}</span>
          </button>
        )
      ) : null}
      <ActivityPanel
        entries={notifications.activities}
        onClear={notifications.clear_activities}
        onReveal={notifications.reveal_in_finder}
      />
      <button
        type="button"
        className="btn btn-secondary header-btn"
        title={t.header.backupIPhoneDesc}
        aria-label={t.header.backupIPhone}
        onClick={onOpenDirectBackup}
      >
        <BackupIcon size={15} />
        <span className="btn-label">{t.header.backupIPhone}</span>
      </button>
      <button
        type="button"
        className="btn btn-primary header-btn"
        title={t.header.backupWizardDesc}
        aria-label={t.header.backupWizard}
        onClick={onOpenWizard}
      >
        <WizardIcon size={15} />
        <span className="btn-label">{t.header.backupWizard}</span>
      </button>
    </div>
  );
}

function Banners({ deviceError, activeBackupStatus, onViewProgress, onStopBackup }) {
  const { t, language } = use_language();
  return (
    <>
      {!is_desktop_shell() ? (
        <div className="notice-banner" role="note">
          {t.header.browserPreviewNotice}
        </div>
      ) : null}
      {deviceError ? (
        <div className="notice-banner error" role="alert">
          {deviceError}
        </div>
      ) : null}
      {activeBackupStatus ? (
        <div className="notice-banner live-backup-banner" role="status">
          <span>
            <strong>{t.header.liveBackupRunning}</strong>{" "}
            {t.header.liveBackupStats(
              format_sent_size(activeBackupStatus.bytesWritten, activeBackupStatus.bytesFormatted, language, t.common.units),
              format_number(activeBackupStatus.filesCount ?? 0, language),
            )}
          </span>
          <span className="banner-actions">
            <button type="button" className="btn btn-secondary" onClick={onViewProgress}>
              {t.header.viewProgress}
            </button>
            <button type="button" className="btn btn-danger" onClick={onStopBackup}>
              {t.header.stopBackup}
            </button>
          </span>
        </div>
      ) : null}
    </>
  );
}

export function AppShell() {
  const { t, language } = use_language();
  use_start_theme();
  const notifications = use_notifications(language);
  const { show_toast, record_activity } = notifications;

  const [activeTab, set_active_tab] = useState("dashboard");
  const [contentSource, set_content_source_state] = useState(() => read_content_source(browser_storage()));
  const [dialogs, set_dialogs] = useState({ direct: false, wizard: false, access: false, password: false });
  const [custom_folder, set_custom_folder] = useState({ open: false, path: "" });
  const custom_folder_call = use_command();
  const [pending_deletion, set_pending_deletion] = useState(null);
  const [photo_count, set_photo_count] = useState({ key: "", count: 0 });
  const report_photo_count = useCallback((key, count) => set_photo_count({ key, count }), []);
  // The files tab's last page, kept while another tab is shown.
  const files_memory = useRef(null);

  const set_content_source = useCallback((source) => {
    set_content_source_state(source);
    write_content_source(browser_storage(), source);
  }, []);
  const open_dialog = useCallback((name) => set_dialogs((current) => ({ ...current, [name]: true })), []);
  const close_dialog = useCallback((name) => set_dialogs((current) => ({ ...current, [name]: false })), []);

  const devices = use_devices({
    onDeviceAttached: (device) =>
      show_toast(t.toast.deviceAttached(device.connectionType, String(device.serialNumber ?? "").slice(0, 10)), "success"),
    onDeviceDetached: (device_id) => show_toast(t.toast.deviceDetached(device_id), "error"),
  });
  const { activeDevice, uniqueDevices } = devices;
  const backups = use_backups({
    activeDevice,
    onScanError: () => show_toast(t.toast.backupScanFailed, "error"),
  });
  const { selectedBackup, loadBackups } = backups;
  const updater = use_updater({ isBackupRunning: Boolean(backups.activeBackupStatus) });
  const [dismissed_update, set_dismissed_update] = useState(null);
  const { backupUnlocked, setBackupUnlocked } = use_backup_unlock(selectedBackup, {
    onAutoUnlocked: () => show_toast(t.app.keychainAutoUnlocked, "info"),
  });

  const source = useMemo(
    () => resolve_content_source({ tab: activeTab, contentSource, activeDevice, selectedBackup }),
    [activeTab, contentSource, activeDevice, selectedBackup],
  );
  const whatsapp = use_whatsapp({
    effectiveBackup: source.effectiveBackup,
    backupUnlocked,
    activeTab,
    setActiveTab: set_active_tab,
    liveMode: source.liveMode,
    activeDevice,
    language,
    t,
    show_toast,
    record_activity,
  });
  const set_whatsapp_account = whatsapp.setAccountType;

  function select_tab(tab) {
    set_active_tab(tab);
    const account = whatsapp_account_for_tab(tab);
    if (account) set_whatsapp_account(account);
  }

  function select_backup(backup) {
    backups.chooseBackup(backup);
    set_content_source("backup");
  }

  async function lock_backup() {
    try {
      await invoke(cmd.close_decrypted_session, { backupPath: selectedBackup.path });
      setBackupUnlocked(false);
      show_toast(t.app.backupLockedToast, "info");
    } catch (error) {
      show_toast(error, "error");
    }
  }

  function on_password_unlocked() {
    close_dialog("password");
    setBackupUnlocked(true);
    show_toast(t.app.backupUnlockedToast, "success");
    loadBackups();
  }

  async function open_custom_folder(path) {
    const answer = await custom_folder_call.track(() => backups.openCustomBackup(path));
    if (!answer.ok) {
      show_toast(answer.error, "error");
      return;
    }
    const summary = answer.value;
    set_content_source("backup");
    set_custom_folder({ open: false, path: "" });
    show_toast(t.toast.customFolderLoaded(summary.deviceName || summary.id), "success");
  }

  async function delete_pending_backup() {
    const backup = pending_deletion;
    set_pending_deletion(null);
    try {
      await invoke(cmd.delete_incomplete_backup, { backupPath: backup.path });
      show_toast(t.app.deleteIncompleteSuccess, "success");
      loadBackups();
    } catch (error) {
      show_toast(t.app.deleteIncompleteFailed(classify_error(error, language).message), "error");
    }
  }

  async function stop_backup() {
    try {
      await invoke(cmd.cancel_direct_backup);
    } catch (error) {
      show_toast(t.app.cancelBackupFailed(classify_error(error, language).message), "error");
      return;
    }
    backups.setActiveBackupStatus(null);
    show_toast(t.header.backupStoppedToast, "success");
    record_activity({
      type: "backup",
      title: t.header.backupStoppedActivityTitle,
      description: t.header.backupStoppedActivityDesc,
      status: "cancelled",
    });
  }

  // A direct backup finished into `path`: remember and register the folder,
  // list it, select it and read it.
  async function on_direct_backup_completed(path) {
    if (typeof path === "string" && path !== "") {
      append_custom_backup(browser_storage(), path);
      try {
        await invoke(cmd.register_backup_location, { path });
      } catch (error) {
        console.error("Failed to register backup location in backend:", error);
      }
    }
    await loadBackups();
    if (typeof path === "string" && path !== "") {
      try {
        backups.chooseBackup(await invoke(cmd.check_custom_backup_path, { customPath: path }));
      } catch (error) {
        console.error("Failed to select the just-completed backup:", error);
      }
    }
    set_content_source("backup");
    show_toast(t.toast.directBackupCompleted, "success", path);
    record_activity({
      type: "backup",
      title: t.activity.directBackupTitle,
      description: t.activity.backupCompletedDesc,
      status: "success",
      path,
    });
  }

  function on_wizard_completed() {
    loadBackups();
    show_toast(t.toast.wizardBackupCompleted, "success");
    record_activity({
      type: "backup",
      title: t.activity.wizardBackupTitle,
      description: t.activity.backupCompletedDesc,
      status: "success",
    });
  }

  const open_custom_folder_dialog = () => set_custom_folder((current) => ({ ...current, open: true }));
  const shell = {
    show_toast,
    record_activity,
    navigate_tab: select_tab,
    start_backup: () => open_dialog("direct"),
    open_backup_wizard: () => open_dialog("wizard"),
    open_whatsapp_access: () => open_dialog("access"),
    select_custom_folder: open_custom_folder_dialog,
    unlock_backup: () => open_dialog("password"),
    delete_incomplete_backup: (backup) => set_pending_deletion(backup),
    delete_incomplete_path: (path) => set_pending_deletion(backups.backups.find((backup) => backup.path === path) ?? null),
    report_photo_count,
  };
  const dashboard_photo_count =
    photo_count.key !== "" &&
    photo_count.key === photo_source_key(source.effectiveBackup, source.effectiveBackup ? null : activeDevice)
      ? photo_count.count
      : 0;
  const device_list = {
    connectedDevices: uniqueDevices,
    onRefreshDevices: devices.loadConnectedDevices,
    isScanningDevices: devices.isScanningDevices,
    selectedDeviceUdid: devices.selectedDeviceUdid,
    onSelectDeviceUdid: devices.setSelectedDeviceUdid,
  };
  const from_access = (next) => () => {
    close_dialog("access");
    open_dialog(next);
  };

  return (
    <ShellProvider value={shell}>
      <div className="app-container" data-device-events={devices.listening ? "listening" : undefined}>
        <a className="skip-link" href="#main-content">
          {t.common.skipToContent}
        </a>
        <Sidebar
          backups={backups.backups}
          selectedBackup={selectedBackup}
          sourceMode={source.sourceMode}
          onSelectLive={() => set_content_source("live")}
          onSelectBackup={select_backup}
          activeTab={activeTab}
          onSelectTab={select_tab}
          onRescan={loadBackups}
          onSelectCustomFolder={open_custom_folder_dialog}
          isScanning={backups.isScanning}
          totalChatsCount={whatsapp.counts.standard}
          totalBusinessChatsCount={whatsapp.counts.business}
          hasStandardAccount={whatsapp.counts.hasStandard}
          hasBusinessAccount={whatsapp.counts.hasBusiness}
          totalPhotosCount={dashboard_photo_count}
          connectedDevices={uniqueDevices}
          activeDevice={activeDevice}
          selectedDeviceUdid={devices.selectedDeviceUdid}
          onSelectDeviceUdid={devices.setSelectedDeviceUdid}
        />
        <main id="main-content" className="app-main" tabIndex={-1}>
          <header className="top-header">
            <h1 className="header-title">{t.sidebar.nav[activeTab]}</h1>
            <CrmExportButton tab={activeTab} whatsapp={whatsapp} hasBackup={Boolean(source.effectiveBackup)} />
            <HeaderActions
              selectedBackup={selectedBackup}
              backupUnlocked={backupUnlocked}
              onLock={lock_backup}
              onUnlock={() => open_dialog("password")}
              notifications={notifications}
              onOpenDirectBackup={() => open_dialog("direct")}
              onOpenWizard={() => open_dialog("wizard")}
            />
          </header>
          <Banners
            deviceError={devices.deviceError}
            activeBackupStatus={backups.activeBackupStatus}
            onViewProgress={() => open_dialog("direct")}
            onStopBackup={stop_backup}
          />
          <ChatNoticeBanner tab={activeTab} whatsapp={whatsapp} />
          <UpdateBanner
            visible={is_banner_visible(updater.state, dismissed_update)}
            updaterState={updater.state}
            isBackupRunning={Boolean(backups.activeBackupStatus)}
            onDismiss={set_dismissed_update}
            onInstall={updater.installAndRelaunch}
          />
          <div className="view-scroll" data-source-mode={source.sourceMode}>
            <MainArea
              activeTab={activeTab}
              effectiveBackup={source.effectiveBackup}
              activeDevice={activeDevice}
              backups={backups}
              devices={device_list}
              whatsapp={whatsapp}
              updater={updater}
              backupUnlocked={backupUnlocked}
              photoCount={dashboard_photo_count}
              filesMemory={files_memory}
            />
          </div>
        </main>
        <Toast toast={notifications.toast} onReveal={notifications.reveal_in_finder} />

        <CustomFolderModal
          open={custom_folder.open}
          path={custom_folder.path}
          busy={custom_folder_call.busy}
          onPathChange={(path) => set_custom_folder((current) => ({ ...current, path }))}
          onSubmit={open_custom_folder}
          onClose={() => set_custom_folder((current) => ({ ...current, open: false }))}
        />
        <ErrorBoundary language={language} onReset={() => close_dialog("direct")}>
          <DirectBackupModal
            isOpen={dialogs.direct}
            onClose={() => close_dialog("direct")}
            connectedDevices={uniqueDevices}
            selectedDeviceUdid={devices.selectedDeviceUdid}
            onBackupCompleted={on_direct_backup_completed}
          />
        </ErrorBoundary>
        <ErrorBoundary language={language} onReset={() => close_dialog("access")}>
          <WhatsAppAccessModal
            isOpen={dialogs.access}
            onClose={() => close_dialog("access")}
            device={activeDevice}
            onSelectDirectBackup={from_access("direct")}
            onSelectFinderBackup={from_access("wizard")}
            onSelectQuickAccess={from_access("direct")}
            onSelectFullBackup={from_access("wizard")}
          />
        </ErrorBoundary>
        <ErrorBoundary language={language} onReset={() => close_dialog("wizard")}>
          <BackupWizardModal
            isOpen={dialogs.wizard}
            onClose={() => close_dialog("wizard")}
            onBackupCompleted={on_wizard_completed}
            deviceUdid={activeDevice?.serialNumber ?? null}
            onOpenDirectBackup={() => {
              close_dialog("wizard");
              open_dialog("direct");
            }}
          />
        </ErrorBoundary>
        <ConfirmDialog
          open={pending_deletion !== null}
          title={t.app.deleteIncompleteTitle}
          message={t.app.deleteIncompleteMessage(pending_deletion?.deviceName || pending_deletion?.id || "")}
          confirmLabel={t.app.deleteIncompleteConfirm}
          cancelLabel={t.common.cancel}
          danger
          onConfirm={delete_pending_backup}
          onCancel={() => set_pending_deletion(null)}
        />
        {selectedBackup ? (
          <PasswordPromptModal
            backup={selectedBackup}
            isOpen={dialogs.password}
            onClose={() => close_dialog("password")}
            onUnlocked={on_password_unlocked}
          />
        ) : null}
      </div>
    </ShellProvider>
  );
}
