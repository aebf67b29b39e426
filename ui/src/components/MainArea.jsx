// Which view fills the main area for the active tab, and with what. Tabs
// that read a backup show the start-up screens while there is none to read.
import { first_incomplete } from "../lib/backups.js";
import { PendingView } from "./PendingView.jsx";
import { NoBackupScreen, OnboardingScreen } from "./StartScreens.jsx";
import { SettingsView } from "../views/settings/SettingsView.jsx";
import { DashboardView } from "../views/dashboard/DashboardView.jsx";
import { AppsView } from "../views/apps/AppsView.jsx";
import { ScreenView } from "../views/screen/ScreenView.jsx";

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
  if (source_free_tabs.includes(activeTab)) return <PendingView tab={activeTab} />;
  if (activeTab === "apps" && (effectiveBackup || activeDevice)) {
    return <AppsView activeDevice={activeDevice} selectedBackup={effectiveBackup} onShowToast={shell.showToast} />;
  }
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
