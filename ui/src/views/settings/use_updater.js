// The update flow of the shell: the running version, the check (automatic
// 15 s after start and every 6 hours while the stored setting is not "off",
// or on demand), and the download, install and relaunch, never while a
// direct backup runs.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  app_version,
  check_for_update,
  download_and_install_update,
  is_desktop_shell,
  restart_app,
} from "../../bridge/index.js";
import { browser_storage, read_auto_update_check } from "../../lib/preferences.js";
import { match_backend_text } from "../../lib/backend_texts.js";
import { apply_download_event } from "../../lib/settings.js";

// The backend's answer of a build without an updater: nothing is checked again.
function is_unconfigured(error) {
  return match_backend_text(String(error))?.key === "updaterNotConfigured";
}

export const first_check_ms = 15000;
const check_every_ms = 21600000;

const initial_state = {
  status: "idle",
  currentVersion: null,
  availableVersion: null,
  notes: null,
  progress: null,
  error: null,
  lastCheckedAt: null,
};

export function use_updater({ isBackupRunning = false } = {}) {
  const [state, set_state] = useState(initial_state);
  const busy = useRef(false);
  const unconfigured = useRef(false);
  const pending = useRef(null);
  const backup_running = useRef(isBackupRunning);
  backup_running.current = isBackupRunning;
  const update = (changes) => set_state((current) => ({ ...current, ...changes }));

  useEffect(() => {
    if (!is_desktop_shell()) return;
    let live = true;
    app_version()
      .then((version) => live && update({ currentVersion: String(version) }))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const checkForUpdates = useCallback(async (manual = true) => {
    if (!is_desktop_shell() || busy.current || unconfigured.current) return;
    busy.current = true;
    update({ status: "checking", error: null });
    try {
      const offer = await check_for_update();
      if (offer) {
        pending.current = offer;
        update({ status: "available", availableVersion: offer.version, notes: offer.body ?? null, lastCheckedAt: new Date() });
      } else {
        pending.current = null;
        update({ status: "upToDate", availableVersion: null, notes: null, lastCheckedAt: new Date() });
      }
    } catch (error) {
      if (is_unconfigured(error)) {
        unconfigured.current = true;
        update({ status: "unconfigured", error: null });
      } else if (manual) update({ status: "error", error, lastCheckedAt: new Date() });
      else update({ status: "idle", error: null });
    } finally {
      busy.current = false;
    }
  }, []);

  useEffect(() => {
    if (!is_desktop_shell() || !read_auto_update_check(browser_storage())) return;
    let interval = null;
    const first_timer = setTimeout(() => {
      checkForUpdates(false);
      interval = setInterval(() => {
        if (read_auto_update_check(browser_storage())) checkForUpdates(false);
      }, check_every_ms);
    }, first_check_ms);
    return () => {
      clearTimeout(first_timer);
      if (interval) clearInterval(interval);
    };
  }, [checkForUpdates]);

  const installAndRelaunch = useCallback(async () => {
    if (!pending.current || busy.current || backup_running.current) return;
    busy.current = true;
    let progress = { total: 0, received: 0, fraction: null };
    update({ status: "downloading", progress: null, error: null });
    try {
      await download_and_install_update((event) => {
        progress = apply_download_event(progress, event);
        if (progress.finished) update({ status: "ready", progress: 1 });
        else update({ progress: progress.fraction });
      });
      update({ status: "ready", progress: 1 });
      await restart_app();
    } catch (error) {
      update({ status: "error", error });
    } finally {
      busy.current = false;
    }
  }, []);

  return { state, checkForUpdates, installAndRelaunch };
}
