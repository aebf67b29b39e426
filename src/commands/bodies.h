// The bodies' glue: one function per command, from decoded arguments to the
// command's body and its JSON result. Grouped by the file that defines them.
#pragma once

#include "commands/dispatcher.h"

namespace quarnel::commands {

// shell.cpp
Result<Json> print_current_window(const CommandArgs& args, CommandContext& context);
// Its row asks for the application (with_application), as do the rows of the storage breakdown,
// the cache clearing and the diagnostics export.
Result<Json> open_log_folder(const CommandArgs& args, CommandContext& context);
Result<Json> save_text_file_native(const CommandArgs& args, CommandContext& context);
// A Sync row like print_current_window; the other page commands run as Task or TaskPool.
Result<Json> get_default_export_dir(const CommandArgs& args, CommandContext& context);

// cache.cpp
Result<Json> get_storage_breakdown(const CommandArgs& args, CommandContext& context);
// Hands the unlocked sessions to the clearing together with the log folder, and answers what the
// clearing reports.
Result<Json> clear_app_cache(const CommandArgs& args, CommandContext& context);
Result<Json> reveal_cache_folder(const CommandArgs& args, CommandContext& context);
Result<Json> export_diagnostics(const CommandArgs& args, CommandContext& context);

// device.cpp
Result<Json> list_connected_devices(const CommandArgs& args, CommandContext& context);
Result<Json> get_wifi_backup_readiness(const CommandArgs& args, CommandContext& context);

// backup_locations.cpp
Result<Json> list_local_backups(const CommandArgs& args, CommandContext& context);
Result<Json> check_custom_backup_path(const CommandArgs& args, CommandContext& context);
// Answers null on success, as unregister_backup_location does; a caller that needs the new list
// has to ask for it with get_known_backup_locations.
Result<Json> register_backup_location(const CommandArgs& args, CommandContext& context);
Result<Json> unregister_backup_location(const CommandArgs& args, CommandContext& context);
Result<Json> get_known_backup_locations(const CommandArgs& args, CommandContext& context);
// Drops the kept opening of the folder before deleting, even when the deletion then fails.
Result<Json> delete_incomplete_backup(const CommandArgs& args, CommandContext& context);

// backup_volumes.cpp
Result<Json> check_full_disk_access(const CommandArgs& args, CommandContext& context);
Result<Json> open_full_disk_access_settings(const CommandArgs& args, CommandContext& context);
Result<Json> open_finder_for_device(const CommandArgs& args, CommandContext& context);
Result<Json> get_live_backup_status(const CommandArgs& args, CommandContext& context);
Result<Json> list_mounted_volumes(const CommandArgs& args, CommandContext& context);
// Needs both the unlocked sessions and the direct backup service, and forgets the kept opening
// before it starts.
Result<Json> prune_raw_backup(const CommandArgs& args, CommandContext& context);
// Has three outcomes: a failure, null when there is no manifest, or the manifest as an object.
Result<Json> read_extracted_archive_manifest(const CommandArgs& args, CommandContext& context);
Result<Json> list_raw_backup_candidates(const CommandArgs& args, CommandContext& context);
Result<Json> delete_raw_backup_folder(const CommandArgs& args, CommandContext& context);

// backup_files.cpp
Result<Json> bulk_export_backup_files(const CommandArgs& args, CommandContext& context);
// Passes the shared listing orders along with the query and the offset. A backup that does not
// open fails with the index message in front of the cause.
Result<Json> list_backup_files(const CommandArgs& args, CommandContext& context);
Result<Json> export_backup_file(const CommandArgs& args, CommandContext& context);

// live_files.cpp
Result<Json> list_live_files(const CommandArgs& args, CommandContext& context);
// The live counterpart of export_backup_file: a device UDID and a network flag take the place of
// the backup path.
Result<Json> export_live_file(const CommandArgs& args, CommandContext& context);

// backup_sessions.cpp
Result<Json> is_backup_encrypted(const CommandArgs& args, CommandContext& context);
// Asks the registered sessions and does not look at the folder, so it turns true once an unlock
// has registered its session.
Result<Json> is_backup_unlocked(const CommandArgs& args, CommandContext& context);
// Derives the session first and saves the password after that, so a password that does not unlock
// the backup is not stored. Registering the session comes next, and then the kept opening is
// forgotten.
Result<Json> unlock_encrypted_backup(const CommandArgs& args, CommandContext& context);
// Forgets the kept opening before removing the session, because that opening holds the session
// too. The answer is what remove_session returns.
Result<Json> close_decrypted_session(const CommandArgs& args, CommandContext& context);
Result<Json> get_saved_keychain_password(const CommandArgs& args, CommandContext& context);
// Answers true after the delete call, whether or not a password had been saved.
Result<Json> delete_saved_keychain_password(const CommandArgs& args, CommandContext& context);

// unavailable.cpp
Result<Json> start_direct_backup(const CommandArgs& args, CommandContext& context);
// Takes no arguments, so the call itself cannot say which backup it means.
Result<Json> cancel_direct_backup(const CommandArgs& args, CommandContext& context);
Result<Json> get_active_backup_status(const CommandArgs& args, CommandContext& context);
Result<Json> pick_backup_directory(const CommandArgs& args, CommandContext& context);
Result<Json> get_available_whatsapp_accounts(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_chats(const CommandArgs& args, CommandContext& context);
// Takes an offset, a limit, an optional query and a message filter beside the chat and the account
// type; get_sms_messages pages by the same four.
Result<Json> get_whatsapp_messages(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_csv(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_json(const CommandArgs& args, CommandContext& context);
// Unlike the CSV and JSON exports it takes no list of chats: backup, output folder and account
// type are its whole input.
Result<Json> export_whatsapp_leads(const CommandArgs& args, CommandContext& context);
// Takes a language in place of an output folder.
Result<Json> export_whatsapp_database(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_media(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_read_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_contacts(const CommandArgs& args, CommandContext& context);
Result<Json> get_contacts_read_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> get_unified_contact_summary(const CommandArgs& args, CommandContext& context);
Result<Json> list_sms_conversations(const CommandArgs& args, CommandContext& context);
Result<Json> get_sms_messages(const CommandArgs& args, CommandContext& context);
Result<Json> get_sms_read_diagnostics(const CommandArgs& args, CommandContext& context);
// Reads a folder given as key::folder_path. Its row is not marked as reading a backup, and neither
// is that of get_instagram_thread_messages.
Result<Json> list_instagram_chats(const CommandArgs& args, CommandContext& context);
Result<Json> get_instagram_thread_messages(const CommandArgs& args, CommandContext& context);
// Backup path, device UDID and network are each optional arguments here. The row still counts as
// one that opens its backup, since an optional backupPath satisfies the table's check.
Result<Json> get_device_photos(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_photos(const CommandArgs& args, CommandContext& context);
Result<Json> get_photo_intelligence_report(const CommandArgs& args, CommandContext& context);
// Reads the backup folder as it lies, so the opening itself cannot fail; the thumbnail also
// accepts a device in place of a backup.
Result<Json> get_photo_thumbnail(const CommandArgs& args, CommandContext& context);
// Takes two extra arguments for an export that is spread over several calls: key::reuse_export_dir
// and key::more_batches.
Result<Json> export_photos_to_disk(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_calendar_events(const CommandArgs& args, CommandContext& context);
Result<Json> export_calendar_ics(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_notes(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_reminders(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_bookmarks(const CommandArgs& args, CommandContext& context);
Result<Json> get_battery_health_report(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_wallpaper(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_wallpaper_info(const CommandArgs& args, CommandContext& context);
// Requires a UDID, as the removal does; the two wallpaper reads take an optional one.
Result<Json> set_device_wallpaper(const CommandArgs& args, CommandContext& context);
Result<Json> remove_device_wallpaper(const CommandArgs& args, CommandContext& context);
Result<Json> restart_device(const CommandArgs& args, CommandContext& context);
Result<Json> shutdown_device(const CommandArgs& args, CommandContext& context);
Result<Json> sleep_device(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_display_info(const CommandArgs& args, CommandContext& context);
Result<Json> get_screen_capabilities(const CommandArgs& args, CommandContext& context);
Result<Json> capture_device_screen(const CommandArgs& args, CommandContext& context);
Result<Json> open_device_screen_mirror(const CommandArgs& args, CommandContext& context);
// Another row that reads the folder as it lies, together with get_app_sandbox_files.
Result<Json> get_backup_apps(const CommandArgs& args, CommandContext& context);
Result<Json> get_live_apps(const CommandArgs& args, CommandContext& context);
Result<Json> uninstall_live_app(const CommandArgs& args, CommandContext& context);
Result<Json> get_app_sandbox_files(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_crash_reports(const CommandArgs& args, CommandContext& context);
Result<Json> get_crash_report_content(const CommandArgs& args, CommandContext& context);
Result<Json> grant_capture_consent(const CommandArgs& args, CommandContext& context);
Result<Json> revoke_capture_consent(const CommandArgs& args, CommandContext& context);
Result<Json> start_live_syslog(const CommandArgs& args, CommandContext& context);
// Takes no UDID, and neither does get_live_syslog_buffer; only the start names a device.
Result<Json> stop_live_syslog(const CommandArgs& args, CommandContext& context);
Result<Json> get_live_syslog_buffer(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_process_list(const CommandArgs& args, CommandContext& context);
// Receives limits on packets, bytes and seconds as well as a process filter, and runs on the
// blocking pool.
Result<Json> capture_network_traffic(const CommandArgs& args, CommandContext& context);
Result<Json> export_pcap_file(const CommandArgs& args, CommandContext& context);
// The run ID is optional. Its row names a backup path without being marked as one that opens the
// backup through the context.
Result<Json> audit_backup(const CommandArgs& args, CommandContext& context);
Result<Json> export_backup_audit(const CommandArgs& args, CommandContext& context);
// Names two backups under keys of their own, older and newer, so the table's backupPath check does
// not apply to it.
Result<Json> compare_backups(const CommandArgs& args, CommandContext& context);
Result<Json> get_privacy_audit_report(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
