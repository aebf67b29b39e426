// Every command the page calls, by the name the shell's table gives it, with
// the argument keys the page may send it. Call sites write `invoke(cmd.x, ...)`
// so a misspelt name fails where it is written, and ui/test/commands.test.js
// checks every call's keys against this table.
const table = {
  print_current_window: [],
  open_log_folder: [],
  save_text_file_native: ["suggestedName", "content"],
  get_default_export_dir: [],
  get_storage_breakdown: [],
  clear_app_cache: [],
  reveal_cache_folder: [],
  export_diagnostics: [],
  list_connected_devices: [],
  list_local_backups: [],
  check_custom_backup_path: ["customPath"],
  register_backup_location: ["path"],
  get_known_backup_locations: [],
  delete_incomplete_backup: ["backupPath"],
  check_full_disk_access: [],
  open_full_disk_access_settings: [],
  get_live_backup_status: ["udid"],
  list_mounted_volumes: [],
  prune_raw_backup: ["backupPath"],
  list_raw_backup_candidates: [],
  delete_raw_backup_folder: ["path"],
  bulk_export_backup_files: ["backupPath", "fileIds", "outputDir"],
  list_backup_files: ["backupPath", "query", "offset"],
  export_backup_file: ["backupPath", "fileId"],
  list_live_files: ["deviceUdid", "network", "query", "offset"],
  export_live_file: ["deviceUdid", "network", "fileId"],
  is_backup_unlocked: ["backupPath"],
  unlock_encrypted_backup: ["backupPath", "password", "saveToKeychain"],
  close_decrypted_session: ["backupPath"],
  get_saved_keychain_password: ["backupId"],
  start_direct_backup: ["targetDir", "udid"],
  cancel_direct_backup: [],
  get_active_backup_status: [],
  pick_backup_directory: [],
  get_available_whatsapp_accounts: ["backupPath"],
  get_whatsapp_chats: ["backupPath", "accountType"],
  get_whatsapp_messages: ["backupPath", "chatJid", "accountType"],
  export_whatsapp_csv: ["backupPath", "chatJids", "outputDir", "accountType"],
  export_whatsapp_json: ["backupPath", "chatJids", "outputDir", "accountType"],
  export_whatsapp_leads: ["backupPath", "outputDir", "accountType"],
  get_whatsapp_media: ["backupPath", "messageId", "accountType"],
  get_whatsapp_read_diagnostics: ["backupPath"],
  get_backup_contacts: ["backupPath"],
  get_contacts_read_diagnostics: ["backupPath"],
  get_unified_contact_summary: ["backupPath"],
  list_sms_conversations: ["backupPath"],
  get_sms_messages: ["backupPath", "chatIdentifier"],
  get_sms_read_diagnostics: ["backupPath"],
  list_instagram_chats: ["folderPath"],
  get_instagram_thread_messages: ["folderPath", "threadId"],
  get_device_photos: ["backupPath", "deviceUdid", "network"],
  get_photo_intelligence_report: ["backupPath"],
  get_photo_thumbnail: ["fileId", "backupPath", "deviceUdid", "network"],
  export_photos_to_disk: ["backupPath", "fileIds", "outputDir", "deviceUdid", "network", "reuseExportDir", "moreBatches"],
  get_backup_calendar_events: ["backupPath"],
  export_calendar_ics: ["backupPath", "outputFile"],
  get_backup_notes: ["backupPath"],
  get_backup_reminders: ["backupPath"],
  get_backup_bookmarks: ["backupPath"],
  get_device_wallpaper: ["udid"],
  get_device_wallpaper_info: ["udid"],
  set_device_wallpaper: ["udid", "base64Image"],
  remove_device_wallpaper: ["udid"],
  restart_device: ["udid"],
  shutdown_device: ["udid"],
  get_device_display_info: ["deviceUdid"],
  get_screen_capabilities: [],
  capture_device_screen: ["deviceUdid", "network"],
  open_device_screen_mirror: [],
  get_backup_apps: ["backupPath"],
  get_live_apps: ["udid"],
  uninstall_live_app: ["udid", "bundleId"],
  get_app_sandbox_files: ["backupPath", "bundleId"],
  get_device_crash_reports: ["udid"],
  get_crash_report_content: ["filename", "udid"],
  grant_capture_consent: ["kind", "language"],
  revoke_capture_consent: ["kind"],
  start_live_syslog: ["udid"],
  stop_live_syslog: [],
  get_live_syslog_buffer: [],
  get_device_process_list: ["udid"],
  capture_network_traffic: ["udid", "maxPackets", "maxBytes", "durationSecs", "processFilter"],
  export_pcap_file: ["suggestedName", "pcapBase64"],
  audit_backup: ["backupPath"],
  export_backup_audit: ["backupPath", "report"],
  compare_backups: ["olderBackupPath", "newerBackupPath", "offset", "limit"],
  get_privacy_audit_report: ["backupPath", "udid"],
  app_version: { name: "plugin:app|version", keys: [] },
  opener_open_url: { name: "plugin:opener|open_url", keys: ["url"] },
  opener_reveal_item_in_dir: { name: "plugin:opener|reveal_item_in_dir", keys: ["path"] },
  opener_open_path: { name: "plugin:opener|open_path", keys: ["path"] },
  process_restart: { name: "plugin:process|restart", keys: [] },
  updater_check: { name: "plugin:updater|check", keys: [] },
  media_url: { name: "plugin:media|url", keys: ["path"] },
  updater_download_and_install: { name: "plugin:updater|download_and_install", keys: [] },
};

const entries = Object.entries(table).map(([key, row]) => (Array.isArray(row) ? [key, { name: key, keys: row }] : [key, row]));

// `cmd.list_backup_files` is "list_backup_files"; the shell's own calls drop
// their "plugin:" prefix: `cmd.opener_open_url` is "plugin:opener|open_url".
export const cmd = Object.freeze(Object.fromEntries(entries.map(([key, row]) => [key, row.name])));

// The argument keys of each command, by its full name.
export const command_keys = Object.freeze(
  Object.fromEntries(entries.map(([, row]) => [row.name, Object.freeze([...row.keys])])),
);

// The reader diagnostics of one source ("whatsapp", "contacts", "sms").
export function read_diagnostics_command(source) {
  const name = cmd[`get_${source}_read_diagnostics`];
  if (!name) throw new Error(`no read diagnostics for ${source}`);
  return name;
}
