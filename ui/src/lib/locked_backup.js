// A locked encrypted backup: the page knows it from the backup's summary and
// the unlocked state, and the backend tells it with one notice. Either way
// a view says the backup is locked and offers the unlock, never that its
// database is missing or that a search found nothing.

// The backend's notice of a locked encrypted backup (its own Turkish text).
export const locked_backup_notice = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

export function is_locked_backup_error(error) {
  return String(error ?? "").includes(locked_backup_notice);
}

export function backup_is_locked(backup, unlocked) {
  return Boolean(backup?.isEncrypted) && !unlocked;
}

// The tabs whose content comes only from the effective backup's data.
export const backup_data_tabs = Object.freeze(["whatsapp", "whatsapp_business", "leads", "sms", "notes", "calendar", "reminders", "safari", "files"]);

// The key of a tab's line under passwordPrompt.locked.views.
export function locked_view_of(tab) {
  return tab === "whatsapp_business" ? "whatsapp" : tab;
}
