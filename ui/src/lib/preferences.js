// The UI's stored preferences: five settings and the backup the user chose
// last. They live in the web view's local storage under these keys and
// nowhere else; every other setting of the page lives in memory only. Reads never fail the UI: a value that is missing,
// malformed or unreadable gives the default. Writes that fail are dropped.
//
// Every function takes the storage object (window.localStorage, or a stand-in
// in tests); `null` stands for storage that cannot be reached at all.

export const preference_keys = Object.freeze({
  language: "quarnel_lang",
  theme: "velmora_theme",
  contentSource: "velmora_content_source",
  customBackups: "velmora_custom_backups",
  autoUpdateCheck: "kqz_auto_update_check",
  chosenBackup: "quarnel_chosen_backup",
});

const content_sources = Object.freeze(["auto", "live", "backup"]);

// The page's local storage, or null when the web view refuses access to it.
export function browser_storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Throws when the storage cannot be read; callers pick their own fallback.
function read_raw(storage, key) {
  if (!storage) throw new Error("local storage is not available");
  return storage.getItem(key);
}

function write_raw(storage, key, value) {
  if (!storage) throw new Error("local storage is not available");
  storage.setItem(key, value);
}

export function read_language(storage, browser_language) {
  let stored;
  try {
    stored = read_raw(storage, preference_keys.language);
  } catch {
    return "tr";
  }
  if (stored === "tr" || stored === "en") return stored;
  return String(browser_language ?? "").toLowerCase().startsWith("tr") ? "tr" : "en";
}

export function write_language(storage, language) {
  try {
    write_raw(storage, preference_keys.language, language);
  } catch (error) {
    console.error("Failed to save language preference:", error);
  }
}

export function read_theme(storage, prefers_light) {
  let stored = null;
  try {
    stored = read_raw(storage, preference_keys.theme);
  } catch {
    // Unreadable storage falls back to the system's choice below.
  }
  if (stored === "light" || stored === "dark") return stored;
  return prefers_light ? "light" : "dark";
}

export function write_theme(storage, theme) {
  try {
    write_raw(storage, preference_keys.theme, theme);
  } catch {
    // The theme still applies for this page; it is only not remembered.
  }
}

export function read_content_source(storage) {
  try {
    const stored = read_raw(storage, preference_keys.contentSource);
    return content_sources.includes(stored) ? stored : "auto";
  } catch {
    return "auto";
  }
}

export function write_content_source(storage, source) {
  try {
    write_raw(storage, preference_keys.contentSource, source);
  } catch {
    // Not remembered; the choice holds for this page.
  }
}

export function read_custom_backups(storage) {
  try {
    const parsed = JSON.parse(read_raw(storage, preference_keys.customBackups) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((entry) => typeof entry === "string") : [];
  } catch {
    return [];
  }
}

// Adds a folder once; a folder already listed is not listed again.
export function append_custom_backup(storage, path) {
  try {
    const paths = read_custom_backups(storage);
    if (paths.includes(path)) return;
    write_raw(storage, preference_keys.customBackups, JSON.stringify([...paths, path]));
  } catch (error) {
    console.error("Failed to persist custom backup path:", error);
  }
}

// The path of the backup the user chose last, or null.
export function read_chosen_backup(storage) {
  try {
    const stored = read_raw(storage, preference_keys.chosenBackup);
    return typeof stored === "string" && stored !== "" ? stored : null;
  } catch {
    return null;
  }
}

// Remembers the chosen backup's path; null forgets it.
export function write_chosen_backup(storage, path) {
  try {
    if (path) write_raw(storage, preference_keys.chosenBackup, path);
    else storage?.removeItem(preference_keys.chosenBackup);
  } catch {
    // Not remembered; the choice holds for this page.
  }
}

// Every stored value but "off" means the check is on.
export function read_auto_update_check(storage) {
  try {
    return read_raw(storage, preference_keys.autoUpdateCheck) !== "off";
  } catch {
    return true;
  }
}

export function write_auto_update_check(storage, enabled) {
  try {
    write_raw(storage, preference_keys.autoUpdateCheck, enabled ? "on" : "off");
  } catch {
    // Not remembered; the setting holds for this page.
  }
}
