// Which view fills the main area for the active tab, and with what. Tabs
// that read a backup show the start-up screens while there is none to read.
import { first_incomplete } from "../lib/backups.js";
import { DashboardPending, PendingView } from "./PendingView.jsx";
import { NoBackupScreen, OnboardingScreen } from "./StartScreens.jsx";
import { PhotosTab } from "../views/photos/PhotosTab.jsx";
import { FilesView } from "../views/files/FilesView.jsx";

// Tabs that show their view whatever the content source.
const source_free_tabs = ["diagnostics", "settings", "audit", "timeline", "files", "screen", "instagram", "photos"];

export function MainArea({ activeTab, effectiveBackup, activeDevice, shell }) {
  if (activeTab === "dashboard") {
    return (
      <DashboardPending
        selectedBackup={shell.selectedBackup}
        onDeleteIncompleteBackup={shell.onDeleteIncompleteBackup}
      />
    );
  }
  if (activeTab === "photos") return <PhotosTab effectiveBackup={effectiveBackup} activeDevice={activeDevice} shell={shell} />;
  if (activeTab === "files") return <FilesView selectedBackup={effectiveBackup} connectedDevices={shell.connectedDevices} activeDevice={activeDevice} onShowToast={shell.showToast} />;
  if (source_free_tabs.includes(activeTab)) return <PendingView tab={activeTab} />;
  if (activeTab === "apps" && !effectiveBackup && activeDevice) return <PendingView tab="apps" />;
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
