// What the shell offers every view, whatever the view shows: the toast, the
// activity history, moving to another tab and opening the shell's dialogs.
// AppShell provides it; views read it with `use_shell()` instead of having
// the same functions handed down through each layer.
import { createContext, useContext } from "react";

const noop = () => {};

const fallback = Object.freeze({
  show_toast: noop,
  record_activity: noop,
  navigate_tab: noop,
  start_backup: noop,
  open_backup_wizard: noop,
  open_whatsapp_access: noop,
  select_custom_folder: noop,
  delete_incomplete_backup: noop,
  delete_incomplete_path: noop,
  report_photo_count: noop,
});

const ShellContext = createContext(fallback);

export function ShellProvider({ value, children }) {
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function use_shell() {
  return useContext(ShellContext);
}
