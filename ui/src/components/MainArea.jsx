// Which view fills the main area for the active tab, and with what. Tabs
// that read a backup show the start-up screens while there is none to read.
// The views take the shell's functions from its context; this passes data.
import { first_incomplete } from "../lib/backups.js";
import { use_shell } from "./ShellContext.jsx";
import { NoBackupScreen, OnboardingScreen } from "./StartScreens.jsx";
import { DiagnosticsView } from "../views/diagnostics/DiagnosticsView.jsx";
import { CalendarView } from "../views/personal/CalendarView.jsx";
import { NotesView } from "../views/personal/NotesView.jsx";
import { RemindersView } from "../views/personal/RemindersView.jsx";
import { SafariView } from "../views/personal/SafariView.jsx";
import { InstagramView } from "../views/personal/InstagramView.jsx";
import { AuditView } from "../views/audit/AuditView.jsx";
import { TimelineView } from "../views/timeline/TimelineView.jsx";
import { WhatsAppWorkspace } from "../views/chats/WhatsAppWorkspace.jsx";
import { LeadsView } from "../views/leads/LeadsView.jsx";
import { SmsView } from "../views/sms/SmsView.jsx";
import { backup_data_tabs, backup_is_locked } from "../lib/locked_backup.js";
import { LockedBackupPanel } from "./LockedBackupPanel.jsx";
import { SettingsView } from "../views/settings/SettingsView.jsx";
import { DashboardView } from "../views/dashboard/DashboardView.jsx";
import { AppsView } from "../views/apps/AppsView.jsx";
import { ScreenView } from "../views/screen/ScreenView.jsx";
import { PhotosTab } from "../views/photos/PhotosTab.jsx";
import { FilesView } from "../views/files/FilesView.jsx";

export function MainArea({ activeTab, effectiveBackup, activeDevice, backups, devices, whatsapp, updater, backupUnlocked, photoCount = 0, filesMemory }) {
  const shell = use_shell();
  if (activeTab === "dashboard") {
    return (
      <DashboardView
        onOpenBackup={shell.select_custom_folder}
        isLoading={backups.isScanning}
        selectedBackup={effectiveBackup}
        connectedDevices={devices.connectedDevices}
        activeDevice={activeDevice}
        selectedDeviceUdid={devices.selectedDeviceUdid}
        onSelectDeviceUdid={devices.onSelectDeviceUdid}
        totalChatsCount={whatsapp.counts.standard + whatsapp.counts.business}
        totalPhotosCount={photoCount}
        onNavigateTab={shell.navigate_tab}
        onOpenDirectBackup={shell.start_backup}
        onOpenBackupWizard={shell.open_backup_wizard}
        onOpenWhatsAppAccess={shell.open_whatsapp_access}
        onDeleteIncompleteBackup={shell.delete_incomplete_backup}
      />
    );
  }
  if (activeTab === "diagnostics") {
    return (
      <DiagnosticsView
        connectedDevices={devices.connectedDevices}
        onRefreshDevices={devices.onRefreshDevices}
        isScanning={devices.isScanningDevices}
        onStartBackup={shell.start_backup}
      />
    );
  }
  if (activeTab === "instagram") return <InstagramView />;
  if (activeTab === "audit") return <AuditView backups={backups.backups} selectedBackup={backups.selectedBackup} onOpenBackup={shell.select_custom_folder} />;
  if (activeTab === "timeline") return <TimelineView backups={backups.backups} selectedBackup={backups.selectedBackup} onOpenBackup={shell.select_custom_folder} />;
  if (activeTab === "settings") {
    return (
      <SettingsView
        updaterState={updater.state}
        isBackupRunning={Boolean(backups.activeBackupStatus)}
        onCheckForUpdates={() => updater.checkForUpdates(true)}
        onInstallUpdate={updater.installAndRelaunch}
      />
    );
  }
  if (activeTab === "screen") return <ScreenView connectedDevice={activeDevice} />;
  if (activeTab === "photos") return <PhotosTab effectiveBackup={effectiveBackup} activeDevice={activeDevice} backupUnlocked={backupUnlocked} />;
  // A locked encrypted backup: every view of its data says so and offers the
  // unlock, before any reader answers "not found" or an empty list.
  if (backup_is_locked(effectiveBackup, backupUnlocked) && backup_data_tabs.includes(activeTab)) {
    return <LockedBackupPanel tab={activeTab} onUnlock={shell.unlock_backup} />;
  }
  if (activeTab === "files")
    return (
      <FilesView
        selectedBackup={effectiveBackup}
        connectedDevices={devices.connectedDevices}
        activeDevice={activeDevice}
        memory={filesMemory}
      />
    );
  if (activeTab === "apps" && (effectiveBackup || activeDevice)) {
    return <AppsView activeDevice={activeDevice} selectedBackup={effectiveBackup} />;
  }
  if (activeTab === "calendar" && effectiveBackup) return <CalendarView selectedBackup={effectiveBackup} />;
  if (activeTab === "notes" && effectiveBackup) return <NotesView selectedBackup={effectiveBackup} />;
  if (activeTab === "reminders" && effectiveBackup) return <RemindersView selectedBackup={effectiveBackup} />;
  if (activeTab === "safari" && effectiveBackup) return <SafariView selectedBackup={effectiveBackup} />;
  if (effectiveBackup && (activeTab === "whatsapp" || activeTab === "whatsapp_business")) return <WhatsAppWorkspace whatsapp={whatsapp} backupPath={effectiveBackup.path} />;
  if (effectiveBackup && activeTab === "leads") return <LeadsView key={effectiveBackup.path} whatsapp={whatsapp} backupPath={effectiveBackup.path} />;
  if (effectiveBackup && activeTab === "sms") return <SmsView key={effectiveBackup.path} backupPath={effectiveBackup.path} onUnlock={shell.unlock_backup} />;

  if (backups.fdaDenied) {
    return (
      <OnboardingScreen
        fdaDenied
        onCheckFda={backups.checkFdaStatus}
        isCheckingFda={backups.isCheckingFda}
        hasConnectedDevice={Boolean(activeDevice)}
        isDeviceLocked={Boolean(activeDevice?.isPasswordProtected)}
        hasBackups={backups.backups.length > 0}
        incompleteBackup={first_incomplete(backups.backups)}
        onStartBackup={shell.start_backup}
        onDeleteIncomplete={shell.delete_incomplete_path}
        onSelectCustomFolder={shell.select_custom_folder}
        onRescanBackups={backups.loadBackups}
        isScanningBackups={backups.isScanning}
      />
    );
  }
  return (
    <NoBackupScreen
      onRescan={backups.loadBackups}
      onSelectCustomFolder={shell.select_custom_folder}
      isScanning={backups.isScanning}
      onStartBackup={shell.start_backup}
      onOpenWhatsAppAccess={shell.open_whatsapp_access}
      hasConnectedDevice={Boolean(activeDevice)}
    />
  );
}
