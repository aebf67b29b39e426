// The command table: every name the page may call, its argument keys and
// kinds in decoding order, its mode and its body. The single place that names
// every command.
#include "commands/dispatcher.h"

#include "commands/bodies.h"

namespace quarnel::commands {

namespace {

using enum ArgumentKind;
using enum CommandMode;

constexpr CommandSpec command(std::string_view name, CommandMode mode, CommandBody body,
    std::initializer_list<ArgumentSpec> arguments, bool receives_application = false) {
    CommandSpec entry { name, mode, body };
    for (const auto& argument : arguments) entry.argument_storage[entry.argument_count++] = argument;
    entry.receives_application = receives_application;
    return entry;
}

constexpr bool with_application = true;

constexpr std::array<CommandSpec, 98> table = {
    command("print_current_window", Sync, &commands::print_current_window, {}),
    command("open_log_folder", Task, &commands::open_log_folder, {}, with_application),
    command("save_text_file_native", Task, &commands::save_text_file_native, {{"suggestedName", Text}, {"content", Text}}),
    command("get_default_export_dir", Sync, &commands::get_default_export_dir, {}),
    command("get_storage_breakdown", Task, &commands::get_storage_breakdown, {}, with_application),
    command("clear_app_cache", Task, &commands::clear_app_cache, {}, with_application),
    command("reveal_cache_folder", Task, &commands::reveal_cache_folder, {}),
    command("export_diagnostics", Task, &commands::export_diagnostics, {}, with_application),
    command("list_connected_devices", Task, &commands::list_connected_devices, {}),
    command("get_wifi_backup_readiness", Task, &commands::get_wifi_backup_readiness, {{"udid", Text}}),
    command("list_local_backups", Task, &commands::list_local_backups, {}),
    command("check_custom_backup_path", Task, &commands::check_custom_backup_path, {{"customPath", Text}}),
    command("register_backup_location", Task, &commands::register_backup_location, {{"path", Text}}),
    command("unregister_backup_location", Task, &commands::unregister_backup_location, {{"path", Text}}),
    command("get_known_backup_locations", Task, &commands::get_known_backup_locations, {}),
    command("delete_incomplete_backup", Task, &commands::delete_incomplete_backup, {{"backupPath", Text}}),
    command("check_full_disk_access", Task, &commands::check_full_disk_access, {}),
    command("open_full_disk_access_settings", Task, &commands::open_full_disk_access_settings, {}),
    command("open_finder_for_device", Task, &commands::open_finder_for_device, {}),
    command("get_live_backup_status", Task, &commands::get_live_backup_status, {{"udid", OptText}}),
    command("list_mounted_volumes", Task, &commands::list_mounted_volumes, {}),
    command("prune_raw_backup", Task, &commands::prune_raw_backup, {{"backupPath", Text}}),
    command("read_extracted_archive_manifest", Task, &commands::read_extracted_archive_manifest, {{"sourceBackupPath", Text}}),
    command("list_raw_backup_candidates", Task, &commands::list_raw_backup_candidates, {}),
    command("delete_raw_backup_folder", Task, &commands::delete_raw_backup_folder, {{"path", Text}}),
    command("bulk_export_backup_files", TaskPool, &commands::bulk_export_backup_files, {{"backupPath", Text}, {"fileIds", TextList}, {"outputDir", Text}}),
    command("list_backup_files", TaskPool, &commands::list_backup_files, {{"backupPath", Text}, {"query", Text}, {"offset", Uint32}}),
    command("export_backup_file", TaskPool, &commands::export_backup_file, {{"backupPath", Text}, {"fileId", Text}}),
    command("list_live_files", TaskPool, &commands::list_live_files, {{"deviceUdid", Text}, {"network", Flag}, {"query", Text}, {"offset", Uint32}}),
    command("export_live_file", TaskPool, &commands::export_live_file, {{"deviceUdid", Text}, {"network", Flag}, {"fileId", Text}}),
    command("is_backup_encrypted", Task, &commands::is_backup_encrypted, {{"backupPath", Text}}),
    command("is_backup_unlocked", Task, &commands::is_backup_unlocked, {{"backupPath", Text}}),
    command("unlock_encrypted_backup", Task, &commands::unlock_encrypted_backup, {{"backupPath", Text}, {"password", Text}, {"saveToKeychain", Flag}}),
    command("close_decrypted_session", Task, &commands::close_decrypted_session, {{"backupPath", Text}}),
    command("get_saved_keychain_password", Task, &commands::get_saved_keychain_password, {{"backupId", Text}}),
    command("delete_saved_keychain_password", Task, &commands::delete_saved_keychain_password, {{"backupId", Text}}),
    command("start_direct_backup", TaskPool, &commands::start_direct_backup, {{"targetDir", Text}, {"udid", OptText}}, with_application),
    command("cancel_direct_backup", Task, &commands::cancel_direct_backup, {}),
    command("get_active_backup_status", Task, &commands::get_active_backup_status, {}),
    command("pick_backup_directory", Task, &commands::pick_backup_directory, {}),
    command("get_available_whatsapp_accounts", Task, &commands::get_available_whatsapp_accounts, {{"backupPath", Text}}),
    command("get_whatsapp_chats", Task, &commands::get_whatsapp_chats, {{"backupPath", Text}, {"accountType", OptText}}),
    command("get_whatsapp_messages", Task, &commands::get_whatsapp_messages, {{"backupPath", Text}, {"chatJid", Text}, {"accountType", OptText}}),
    command("export_whatsapp_csv", Task, &commands::export_whatsapp_csv, {{"backupPath", Text}, {"chatJids", TextList}, {"outputDir", Text}, {"accountType", OptText}}),
    command("export_whatsapp_json", Task, &commands::export_whatsapp_json, {{"backupPath", Text}, {"chatJids", TextList}, {"outputDir", Text}, {"accountType", OptText}}),
    command("export_whatsapp_leads", Task, &commands::export_whatsapp_leads, {{"backupPath", Text}, {"outputDir", Text}, {"accountType", OptText}}),
    command("export_whatsapp_database", Task, &commands::export_whatsapp_database, {{"backupPath", Text}, {"accountType", OptText}}),
    command("get_whatsapp_media", Task, &commands::get_whatsapp_media, {{"backupPath", Text}, {"messageId", Int64}, {"accountType", OptText}}),
    command("get_whatsapp_read_diagnostics", Task, &commands::get_whatsapp_read_diagnostics, {{"backupPath", Text}}),
    command("get_backup_contacts", Task, &commands::get_backup_contacts, {{"backupPath", Text}}),
    command("get_contacts_read_diagnostics", Task, &commands::get_contacts_read_diagnostics, {{"backupPath", Text}}),
    command("get_unified_contact_summary", Task, &commands::get_unified_contact_summary, {{"backupPath", Text}}),
    command("list_sms_conversations", Task, &commands::list_sms_conversations, {{"backupPath", Text}}),
    command("get_sms_messages", Task, &commands::get_sms_messages, {{"backupPath", Text}, {"chatIdentifier", Text}}),
    command("get_sms_read_diagnostics", Task, &commands::get_sms_read_diagnostics, {{"backupPath", Text}}),
    command("list_instagram_chats", Task, &commands::list_instagram_chats, {{"folderPath", Text}}),
    command("get_instagram_thread_messages", Task, &commands::get_instagram_thread_messages, {{"folderPath", Text}, {"threadId", Text}}),
    command("get_device_photos", TaskPool, &commands::get_device_photos, {{"backupPath", OptText}, {"deviceUdid", OptText}, {"network", OptFlag}}),
    command("get_backup_photos", TaskPool, &commands::get_backup_photos, {{"backupPath", Text}}),
    command("get_photo_intelligence_report", TaskPool, &commands::get_photo_intelligence_report, {{"backupPath", Text}}),
    command("get_photo_thumbnail", TaskPool, &commands::get_photo_thumbnail, {{"fileId", Text}, {"backupPath", OptText}, {"deviceUdid", OptText}, {"network", OptFlag}}),
    command("export_photos_to_disk", TaskPool, &commands::export_photos_to_disk, {{"backupPath", OptText}, {"fileIds", TextList}, {"outputDir", Text}, {"deviceUdid", OptText}, {"network", OptFlag}, {"reuseExportDir", OptText}}),
    command("get_backup_calendar_events", Task, &commands::get_backup_calendar_events, {{"backupPath", Text}}),
    command("export_calendar_ics", Task, &commands::export_calendar_ics, {{"backupPath", Text}, {"outputFile", Text}}),
    command("get_backup_notes", Task, &commands::get_backup_notes, {{"backupPath", Text}}),
    command("get_backup_reminders", Task, &commands::get_backup_reminders, {{"backupPath", Text}}),
    command("get_backup_bookmarks", Task, &commands::get_backup_bookmarks, {{"backupPath", Text}}),
    command("get_battery_health_report", Task, &commands::get_battery_health_report, {{"udid", OptText}}),
    command("get_device_wallpaper", Task, &commands::get_device_wallpaper, {{"udid", OptText}}),
    command("get_device_wallpaper_info", Task, &commands::get_device_wallpaper_info, {{"udid", OptText}}),
    command("set_device_wallpaper", Task, &commands::set_device_wallpaper, {{"udid", Text}, {"base64Image", Text}}),
    command("remove_device_wallpaper", Task, &commands::remove_device_wallpaper, {{"udid", Text}}),
    command("restart_device", Task, &commands::restart_device, {{"udid", OptText}}),
    command("shutdown_device", Task, &commands::shutdown_device, {{"udid", OptText}}),
    command("sleep_device", Task, &commands::sleep_device, {{"udid", OptText}}),
    command("get_device_diagnostics", Task, &commands::get_device_diagnostics, {{"udid", OptText}, {"diagType", OptText}}),
    command("get_device_display_info", TaskPool, &commands::get_device_display_info, {{"deviceUdid", Text}}),
    command("get_screen_capabilities", Task, &commands::get_screen_capabilities, {}),
    command("capture_device_screen", TaskPool, &commands::capture_device_screen, {{"deviceUdid", Text}, {"network", OptFlag}}),
    command("open_device_screen_mirror", TaskPool, &commands::open_device_screen_mirror, {}),
    command("get_backup_apps", Task, &commands::get_backup_apps, {{"backupPath", Text}}),
    command("get_live_apps", Task, &commands::get_live_apps, {{"udid", Text}}),
    command("uninstall_live_app", Task, &commands::uninstall_live_app, {{"udid", Text}, {"bundleId", Text}}),
    command("get_app_sandbox_files", Task, &commands::get_app_sandbox_files, {{"backupPath", Text}, {"bundleId", Text}}),
    command("get_device_crash_reports", Task, &commands::get_device_crash_reports, {{"udid", OptText}}),
    command("get_crash_report_content", Task, &commands::get_crash_report_content, {{"filename", Text}, {"udid", OptText}}),
    command("grant_capture_consent", Task, &commands::grant_capture_consent, {{"kind", Text}, {"language", OptText}}),
    command("revoke_capture_consent", Task, &commands::revoke_capture_consent, {{"kind", Text}}),
    command("start_live_syslog", Task, &commands::start_live_syslog, {{"udid", Text}}),
    command("stop_live_syslog", Task, &commands::stop_live_syslog, {}),
    command("get_live_syslog_buffer", Task, &commands::get_live_syslog_buffer, {}),
    command("get_device_process_list", Task, &commands::get_device_process_list, {{"udid", Text}}),
    command("capture_network_traffic", TaskPool, &commands::capture_network_traffic, {{"udid", Text}, {"maxPackets", OptUint64}, {"maxBytes", OptUint64}, {"durationSecs", OptUint64}, {"processFilter", OptText}}),
    command("export_pcap_file", Task, &commands::export_pcap_file, {{"suggestedName", Text}, {"pcapBase64", Text}}),
    command("audit_backup", TaskPool, &commands::audit_backup, {{"backupPath", Text}}),
    command("export_backup_audit", TaskPool, &commands::export_backup_audit, {{"backupPath", Text}, {"report", JsonValue}}),
    command("compare_backups", TaskPool, &commands::compare_backups, {{"olderBackupPath", Text}, {"newerBackupPath", Text}, {"offset", OptUint64}, {"limit", OptUint64}}),
    command("get_privacy_audit_report", Task, &commands::get_privacy_audit_report, {{"backupPath", Text}, {"udid", OptText}}),
};

} // namespace

std::span<const CommandSpec> command_table() { return table; }

} // namespace quarnel::commands
