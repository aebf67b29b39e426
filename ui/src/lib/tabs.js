// The sidebar's four sections and eighteen tabs, in their order, and which
// tabs read a backup rather than the live device.

export const sections = Object.freeze([
  Object.freeze({ id: "overview", tabs: Object.freeze(["dashboard", "screen"]) }),
  Object.freeze({ id: "business", tabs: Object.freeze(["whatsapp", "whatsapp_business", "leads", "sms"]) }),
  Object.freeze({
    id: "media",
    tabs: Object.freeze(["photos", "files", "calendar", "notes", "reminders", "safari", "instagram", "apps"]),
  }),
  Object.freeze({ id: "hardware", tabs: Object.freeze(["timeline", "audit", "diagnostics", "settings"]) }),
]);

export const tab_ids = Object.freeze(sections.flatMap((section) => section.tabs));

const backup_bound_tabs = Object.freeze([
  "whatsapp",
  "whatsapp_business",
  "leads",
  "sms",
  "timeline",
  "audit",
  "calendar",
  "notes",
  "reminders",
  "safari",
  "apps",
]);

export function is_backup_bound(tab) {
  return backup_bound_tabs.includes(tab);
}

// The WhatsApp account type that choosing a tab sets, or null.
export function whatsapp_account_for_tab(tab) {
  if (tab === "whatsapp") return "standard";
  if (tab === "whatsapp_business") return "business";
  return null;
}

// The tabs the sidebar shows: a WhatsApp tab only when its account exists
// (the standard one also while the accounts are not yet known), and always
// the active tab, whose view is on screen even when the chosen backup lacks
// its data.
export function visible_tabs(section, { hasStandardAccount = true, hasBusinessAccount = false, activeTab = null } = {}) {
  return section.tabs.filter((tab) => {
    if (tab === activeTab) return true;
    if (tab === "whatsapp") return hasStandardAccount;
    if (tab === "whatsapp_business") return hasBusinessAccount;
    return true;
  });
}
