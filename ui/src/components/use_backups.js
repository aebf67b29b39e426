// The backups the shell lists and the one it has selected: found by the
// backend and from the remembered and registered folders, rescanned every
// 30 seconds, kept on a backup of the active device unless the user chose
// one. The user's choice holds until the user chooses again or the backup is
// no longer listed, and is remembered across starts. Also the disk-access
// check and the poll of a direct backup running in the background. Only
// inside the desktop shell.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, is_desktop_shell } from "../bridge/index.js";
import {
  candidate_folders,
  chosen_in_list,
  merge_backup_lists,
  selection_after_scan,
  selection_for_device,
} from "../lib/backups.js";
import {
  append_custom_backup,
  browser_storage,
  read_chosen_backup,
  read_custom_backups,
  write_chosen_backup,
} from "../lib/preferences.js";
import { cmd } from "../lib/commands.js";
import { use_command } from "./use_command.js";

const backup_rescan_ms = 30000;
const active_backup_poll_ms = 4500;

export function use_backups({ activeDevice, onScanError } = {}) {
  const [backups, set_backups] = useState([]);
  const [selectedBackup, setSelectedBackup] = useState(null);
  const scanning = use_command({ exclusive: true });
  const [activeBackupStatus, setActiveBackupStatus] = useState(null);
  const [fdaDenied, set_fda_denied] = useState(false);
  const checking_fda = use_command();
  // The path of the backup the user chose, or null while the rule chooses.
  const chosen = useRef(undefined);
  if (chosen.current === undefined) chosen.current = read_chosen_backup(browser_storage());

  // Read by the scan, which outlives the render that started it.
  const latest = useRef({ activeDevice, onScanError, selectedBackup });
  latest.current = { activeDevice, onScanError, selectedBackup };
  const track_scan = scanning.track;
  const run_fda_check = checking_fda.run;

  const checkFdaStatus = useCallback(async () => {
    if (!is_desktop_shell()) return false;
    const answer = await run_fda_check(cmd.check_full_disk_access);
    const denied = answer.ok && Boolean(answer.value?.permission_denied);
    set_fda_denied(denied);
    return denied;
  }, [run_fda_check]);

  const loadBackups = useCallback(async () => {
    if (!is_desktop_shell()) return;
    const answer = await track_scan(async () => {
      checkFdaStatus();
      const found = await invoke(cmd.list_local_backups);
      let registered = [];
      try {
        registered = await invoke(cmd.get_known_backup_locations);
      } catch {
        registered = [];
      }
      const found_list = Array.isArray(found) ? found : [];
      const taken = [];
      for (const path of candidate_folders(read_custom_backups(browser_storage()), registered, found_list)) {
        try {
          taken.push(await invoke(cmd.check_custom_backup_path, { customPath: path }));
        } catch {
          // A remembered folder that is gone or no longer a backup is skipped.
        }
      }
      const list = merge_backup_lists(taken, found_list);
      // A chosen backup that is no longer listed is a choice no more.
      if (chosen.current && !chosen_in_list(list, chosen.current)) {
        chosen.current = null;
        write_chosen_backup(browser_storage(), null);
      }
      set_backups(list);
      setSelectedBackup(
        selection_after_scan(list, latest.current.selectedBackup, latest.current.activeDevice, chosen.current),
      );
    });
    if (answer.ok || answer.busy) return;
    console.error("Failed to load backups:", answer.error);
    latest.current.onScanError?.(answer.error);
  }, [checkFdaStatus, track_scan]);

  const checkActiveBackupStatus = useCallback(async () => {
    if (!is_desktop_shell()) return;
    try {
      const status = await invoke(cmd.get_active_backup_status);
      setActiveBackupStatus(status?.isRunning ? status : null);
    } catch {
      setActiveBackupStatus(null);
    }
  }, []);

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    loadBackups();
    checkActiveBackupStatus();
    const rescan = setInterval(loadBackups, backup_rescan_ms);
    const poll = setInterval(checkActiveBackupStatus, active_backup_poll_ms);
    return () => {
      clearInterval(rescan);
      clearInterval(poll);
    };
  }, [loadBackups, checkActiveBackupStatus]);

  // A change of the device or of the list keeps the selection on the device,
  // unless the user chose the selected backup.
  useEffect(() => {
    setSelectedBackup((selected) => selection_for_device(backups, selected, activeDevice, chosen.current));
  }, [backups, activeDevice]);

  // The user's own choice of a backup: selected, held and remembered.
  const chooseBackup = useCallback((backup) => {
    chosen.current = backup?.path ?? null;
    write_chosen_backup(browser_storage(), chosen.current);
    setSelectedBackup(backup ?? null);
  }, []);

  const openCustomBackup = useCallback(async (folder) => {
    const summary = await invoke(cmd.check_custom_backup_path, { customPath: folder });
    append_custom_backup(browser_storage(), summary.path);
    try {
      await invoke(cmd.register_backup_location, { path: summary.path });
    } catch {
      // Remembered by the page all the same.
    }
    set_backups((list) => (list.some((backup) => backup.path === summary.path) ? list : [summary, ...list]));
    chooseBackup(summary);
    return summary;
  }, [chooseBackup]);

  return {
    backups,
    selectedBackup,
    setSelectedBackup,
    chooseBackup,
    isScanning: scanning.busy,
    loadBackups,
    activeBackupStatus,
    setActiveBackupStatus,
    checkActiveBackupStatus,
    openCustomBackup,
    fdaDenied,
    isCheckingFda: checking_fda.busy,
    checkFdaStatus,
  };
}
