// Which view fills the main area for the active tab, and with what. Tabs
// that read a backup show the start-up screens while there is none to read.
import { first_incomplete } from "../lib/backups.js";
import { PendingView } from "./PendingView.jsx";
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
import { SettingsView } from "../views/settings/SettingsView.jsx";
import { DashboardView } from "../views/dashboard/DashboardView.jsx";
import { AppsView } from "../views/apps/AppsView.jsx";
import { ScreenView } from "../views/screen/ScreenView.jsx";
import { PhotosTab } from "../views/photos/PhotosTab.jsx";
import { FilesView } from "../views/files/FilesView.jsx";

// Tabs that show their view whatever the content source.
const source_free_tabs = ["diagnostics", "settings", "audit", "timeline", "files", "screen", "instagram", "photos"];

export function MainArea({ activeTab, effectiveBackup, activeDevice, shell }) {
  if (activeTab === "dashboard") {
    return (
      <DashboardView
        onOpenBackup={shell.onSelectCustomFolder}
        isLoading={shell.isScanning}
        selectedBackup={effectiveBackup}
        connectedDevices={shell.connectedDevices}
        activeDevice={activeDevice}
        selectedDeviceUdid={shell.selectedDeviceUdid}
        onSelectDeviceUdid={shell.onSelectDeviceUdid}
        totalChatsCount={0}
        totalPhotosCount={0}
        onNavigateTab={shell.onNavigateTab}
        onOpenDirectBackup={shell.onStartBackup}
        onOpenBackupWizard={shell.onOpenBackupWizard}
        onOpenWhatsAppAccess={shell.onOpenWhatsAppAccess}
        onDeleteIncompleteBackup={shell.onDeleteIncompleteBackup}
      />
    );
  }
  if (activeTab === "diagnostics") {
    return (
      <DiagnosticsView
        connectedDevices={shell.connectedDevices}
        onRefreshDevices={shell.onRefreshDevices}
        isScanning={shell.isScanningDevices}
        onStartBackup={shell.onStartBackup}
      />
    );
  }
  if (activeTab === "instagram") return <InstagramView />;
  if (activeTab === "audit") return <AuditView backups={shell.backups} selectedBackup={shell.selectedBackup} onOpenBackup={shell.onSelectCustomFolder} onShowToast={shell.onShowToast} />;
  if (activeTab === "timeline") return <TimelineView backups={shell.backups} selectedBackup={shell.selectedBackup} onOpenBackup={shell.onSelectCustomFolder} onShowToast={shell.onShowToast} />;
  if (activeTab === "settings") {
    return (
      <SettingsView
        onShowToast={shell.showToast}
        updaterState={shell.updater.state}
        isBackupRunning={shell.isBackupRunning}
        onCheckForUpdates={() => shell.updater.checkForUpdates(true)}
        onInstallUpdate={shell.updater.installAndRelaunch}
      />
    );
  }
  if (activeTab === "screen") return <ScreenView connectedDevice={activeDevice} />;
  if (activeTab === "photos") return <PhotosTab effectiveBackup={effectiveBackup} activeDevice={activeDevice} shell={shell} />;
  if (activeTab === "files") return <FilesView selectedBackup={effectiveBackup} connectedDevices={shell.connectedDevices} activeDevice={activeDevice} onShowToast={shell.showToast} />;
  if (source_free_tabs.includes(activeTab)) return <PendingView tab={activeTab} />;
  if (activeTab === "apps" && (effectiveBackup || activeDevice)) {
    return <AppsView activeDevice={activeDevice} selectedBackup={effectiveBackup} onShowToast={shell.showToast} />;
  }
  if (activeTab === "calendar" && effectiveBackup) return <CalendarView selectedBackup={effectiveBackup} onShowToast={shell.onShowToast} />;
  if (activeTab === "notes" && effectiveBackup) return <NotesView selectedBackup={effectiveBackup} />;
  if (activeTab === "reminders" && effectiveBackup) return <RemindersView selectedBackup={effectiveBackup} />;
  if (activeTab === "safari" && effectiveBackup) return <SafariView selectedBackup={effectiveBackup} />;
  if (effectiveBackup && (activeTab === "whatsapp" || activeTab === "whatsapp_business")) return <WhatsAppWorkspace whatsapp={shell.whatsapp} backupPath={effectiveBackup.path} />;
  if (effectiveBackup && activeTab === "leads") return <LeadsView key={effectiveBackup.path} whatsapp={shell.whatsapp} backupPath={effectiveBackup.path} />;
  if (effectiveBackup && activeTab === "sms") return <SmsView key={effectiveBackup.path} backupPath={effectiveBackup.path} onShowToast={shell.whatsapp.showToast} />;
  if (effectiveBackup) return <PendingView tab={activeTab} />;

  if (shell.fdaDenied) {
    return (
      <OnboardingScreen
        fdaDenied
        onCheckFda={shell.checkFdaStatus}
        isCheckingFda={shell.isCheckingFda}
        hasConnectedDevice={Boolean(activeDevice)}
        isDeviceLocked={Boolean(activeDevice?.isPasswordProtected)}
        hasBackups={shell.backups.length > 0}
        incompleteBackup={first_incomplete(shell.backups)}
        onStartBackup={shell.onStartBackup}
        onDeleteIncomplete={shell.onDeleteIncompletePath}
        onSelectCustomFolder={shell.onSelectCustomFolder}
        onRescanBackups={shell.loadBackups}
        isScanningBackups={shell.isScanning}
      />
    );
  }
  return (
    <NoBackupScreen
      onRescan={shell.loadBackups}
      onSelectCustomFolder={shell.onSelectCustomFolder}
      isScanning={shell.isScanning}
      onStartBackup={shell.onStartBackup}
      onOpenWhatsAppAccess={shell.onOpenWhatsAppAccess}
      hasConnectedDevice={Boolean(activeDevice)}
    />
  );
}
