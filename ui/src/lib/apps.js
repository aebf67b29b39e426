// The apps view's pure pieces: one entry per bundle id from the device's and
// the backup's lists with its status, the search and the filters, the size
// shown on a card, and who may be removed.
import { find_language } from "../i18n/languages.js";
import { folded_includes, search_fold } from "./search_fold.js";

export function initial_apps_mode(device, backup) {
  if (device && backup) return "comparison";
  return device ? "live" : "backup";
}

export function corrected_apps_mode(mode, device, backup) {
  if (!device) return "backup";
  if (!backup) return "live";
  return mode;
}

export function merge_apps(backup_apps, live_apps, mode, language) {
  const entries = new Map();
  if (mode !== "live") {
    for (const app of backup_apps ?? []) {
      entries.set(app.bundleId, { bundleId: app.bundleId, name: app.name, backup: app, live: null, status: "backup_only" });
    }
  }
  if (mode !== "backup") {
    for (const app of live_apps ?? []) {
      const entry = entries.get(app.bundleId);
      if (entry) {
        if (app.displayName) entry.name = app.displayName;
        entry.live = app;
        entry.status = entry.backup.version === app.version ? "both" : "version_changed";
      } else {
        entries.set(app.bundleId, {
          bundleId: app.bundleId,
          name: app.displayName || app.bundleId,
          backup: null,
          live: app,
          status: "live_only",
        });
      }
    }
  }
  const collator = new Intl.Collator(find_language(language).bcp47);
  return [...entries.values()].sort((a, b) => collator.compare(String(a.name ?? ""), String(b.name ?? "")));
}

// The search folds by the page's one rule, not by the interface language's
// lower case: in Turkish "Instagram" would lower to "ınstagram", which
// "instagram" does not find.
export function filter_apps(entries, search, filter) {
  const needle = search_fold(String(search ?? "").trim());
  return entries.filter((entry) => {
    if (needle !== "") {
      const haystack = [entry.name, entry.bundleId, entry.backup?.artist, entry.backup?.genre, entry.live?.signerIdentity]
        .filter((part) => part !== null && part !== undefined)
        .join(" ");
      if (!folded_includes(haystack, needle)) return false;
    }
    if (filter === "user") return entry.live?.appType === "User" || Boolean(entry.backup?.iconDataUrl || entry.backup?.artist);
    if (filter === "docs") return Boolean(entry.live?.uiFileSharingEnabled || entry.backup?.hasSharedDocuments);
    return true;
  });
}

// Static plus dynamic usage, an absent value counting 0; null when both are absent.
export function device_usage(live) {
  const parts = [live?.staticDiskUsage, live?.dynamicDiskUsage].filter((value) => value !== null && value !== undefined);
  if (parts.length === 0) return null;
  return parts.reduce((sum, value) => sum + Number(value), 0);
}

export function can_uninstall(entry) {
  return Boolean(entry?.live && entry.live.appType === "User" && !String(entry.bundleId ?? "").startsWith("com.apple."));
}

// The confirm button of the removal: the typed text, trimmed, is the name exactly.
export function is_confirmed_name(typed, name) {
  return typeof name === "string" && name !== "" && String(typed ?? "").trim() === name;
}

// The sandbox files of one app whose relative path contains the search.
export function filter_sandbox_files(files, search) {
  const needle = search_fold(search);
  if (needle === "") return files;
  return files.filter((file) => folded_includes(file.relativePath, needle));
}
