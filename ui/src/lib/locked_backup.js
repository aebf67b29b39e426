// A locked encrypted backup: the page knows it from the backup's summary and
// the unlocked state, and the backend tells it by its code (BACKUP_LOCKED).
// Either way a view says the backup is locked and offers the unlock, never
// that its database is missing or that a search found nothing.
import { code_of } from "./errors.js";

// `failure`: what a call threw, or a failed answer of use_command.
export function is_locked_backup_error(failure) {
  return failure !== null && failure !== undefined && code_of(failure) === "BACKUP_LOCKED";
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
