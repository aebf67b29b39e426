/*
 * Fixed answers stand in for the bodies of these commands: each one fails with a text that names
 * the command. Arguments and context are unnamed parameters and stay unread, so no backup is
 * opened, no device is asked and no file is written. Cancelling a direct backup is the one body
 * with a decision, as it looks at the active backup first. Several of these functions have the
 * same name and signature as bodies in files such as sms.cpp, whatsapp.cpp and screen.cpp; a
 * program can link only one definition of each.
 */
#include "commands/bodies.h"

#include "commands/unavailable.h"

#include "backup/direct/direct_backup_job.h"

namespace quarnel::commands {

// The helper returns a std::unexpected, which converts to a failed Result<Json>, so the caller
// sees an error and not a JSON value. The text here reads "The command start_direct_backup is not
// available yet in this version of Quarnel." The name is a plain string, so renaming a command
// means changing it in both places.
Result<Json> start_direct_backup(const CommandArgs&, CommandContext&) { return not_available_yet("start_direct_backup"); }

// No backup can start in this build, so the slot only ever answers that none runs.
Result<Json> cancel_direct_backup(const CommandArgs&, CommandContext&) {
    // This test comes first so that cancelling with nothing running gives the code NoActiveBackup.
    // Its text is empty, so a caller has to recognise the case by the code.
    if (!backup::direct::active_backup_target_dir()) return fail(ErrorCode::NoActiveBackup, "");
    // Reached only when a target folder is set; nothing is stopped on this path either.
    return not_available_yet("cancel_direct_backup");
}

// Unlike the cancel above, this does not look at the active backup, so it fails in the same way
// whether or not one runs.
Result<Json> get_active_backup_status(const CommandArgs&, CommandContext&) { return not_available_yet("get_active_backup_status"); }

// No dialog opens; the failure is therefore distinct from a user who closes a picker without
// choosing.
Result<Json> pick_backup_directory(const CommandArgs&, CommandContext&) { return not_available_yet("pick_backup_directory"); }

// A failure, not an empty list: whatsapp.cpp answers an empty list for a backup that holds no
// account, and the two must not be confused.
Result<Json> get_available_whatsapp_accounts(const CommandArgs&, CommandContext&) { return not_available_yet("get_available_whatsapp_accounts"); }

Result<Json> get_whatsapp_chats(const CommandArgs&, CommandContext&) { return not_available_yet("get_whatsapp_chats"); }

Result<Json> get_whatsapp_messages(const CommandArgs&, CommandContext&) { return not_available_yet("get_whatsapp_messages"); }

// The output folder is not read, so a failed export leaves no folder or partial file behind. The
// same holds for the other exports here.
Result<Json> export_whatsapp_csv(const CommandArgs&, CommandContext&) { return not_available_yet("export_whatsapp_csv"); }

Result<Json> export_whatsapp_json(const CommandArgs&, CommandContext&) { return not_available_yet("export_whatsapp_json"); }

Result<Json> export_whatsapp_leads(const CommandArgs&, CommandContext&) { return not_available_yet("export_whatsapp_leads"); }

Result<Json> export_whatsapp_database(const CommandArgs&, CommandContext&) { return not_available_yet("export_whatsapp_database"); }

// In whatsapp.cpp a message without media answers null; here every message identifier fails alike.
Result<Json> get_whatsapp_media(const CommandArgs&, CommandContext&) { return not_available_yet("get_whatsapp_media"); }

Result<Json> get_whatsapp_read_diagnostics(const CommandArgs&, CommandContext&) { return not_available_yet("get_whatsapp_read_diagnostics"); }

Result<Json> get_backup_contacts(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_contacts"); }

Result<Json> get_contacts_read_diagnostics(const CommandArgs&, CommandContext&) { return not_available_yet("get_contacts_read_diagnostics"); }

Result<Json> get_unified_contact_summary(const CommandArgs&, CommandContext&) { return not_available_yet("get_unified_contact_summary"); }

// Since the backup is never opened, a locked, missing or readable one gets the same text, and no
// notice about the Messages database appears.
Result<Json> list_sms_conversations(const CommandArgs&, CommandContext&) { return not_available_yet("list_sms_conversations"); }

// A requested window makes no difference, and nothing is added to the kept message readings.
Result<Json> get_sms_messages(const CommandArgs&, CommandContext&) { return not_available_yet("get_sms_messages"); }

Result<Json> get_sms_read_diagnostics(const CommandArgs&, CommandContext&) { return not_available_yet("get_sms_read_diagnostics"); }

Result<Json> list_instagram_chats(const CommandArgs&, CommandContext&) { return not_available_yet("list_instagram_chats"); }

Result<Json> get_instagram_thread_messages(const CommandArgs&, CommandContext&) { return not_available_yet("get_instagram_thread_messages"); }

Result<Json> get_device_photos(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_photos"); }

Result<Json> get_backup_photos(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_photos"); }

Result<Json> get_photo_intelligence_report(const CommandArgs&, CommandContext&) { return not_available_yet("get_photo_intelligence_report"); }

Result<Json> get_photo_thumbnail(const CommandArgs&, CommandContext&) { return not_available_yet("get_photo_thumbnail"); }

Result<Json> export_photos_to_disk(const CommandArgs&, CommandContext&) { return not_available_yet("export_photos_to_disk"); }

Result<Json> get_backup_calendar_events(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_calendar_events"); }

Result<Json> export_calendar_ics(const CommandArgs&, CommandContext&) { return not_available_yet("export_calendar_ics"); }

Result<Json> get_backup_notes(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_notes"); }

Result<Json> get_backup_reminders(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_reminders"); }

Result<Json> get_backup_bookmarks(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_bookmarks"); }

Result<Json> get_battery_health_report(const CommandArgs&, CommandContext&) { return not_available_yet("get_battery_health_report"); }

Result<Json> get_device_wallpaper(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_wallpaper"); }

Result<Json> get_device_wallpaper_info(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_wallpaper_info"); }

// The image argument is neither decoded nor stored, so a picture set earlier stays as it is;
// removal below leaves it alone too.
Result<Json> set_device_wallpaper(const CommandArgs&, CommandContext&) { return not_available_yet("set_device_wallpaper"); }

Result<Json> remove_device_wallpaper(const CommandArgs&, CommandContext&) { return not_available_yet("remove_device_wallpaper"); }

// This concerns the connected device. The restart of the application itself is the separate
// command in shell_calls.cpp.
Result<Json> restart_device(const CommandArgs&, CommandContext&) { return not_available_yet("restart_device"); }

Result<Json> shutdown_device(const CommandArgs&, CommandContext&) { return not_available_yet("shutdown_device"); }

Result<Json> sleep_device(const CommandArgs&, CommandContext&) { return not_available_yet("sleep_device"); }

Result<Json> get_device_diagnostics(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_diagnostics"); }

Result<Json> get_device_display_info(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_display_info"); }

// In screen.cpp this query has no failure path, while here it always fails, so a caller has to
// handle the error even for this one.
Result<Json> get_screen_capabilities(const CommandArgs&, CommandContext&) { return not_available_yet("get_screen_capabilities"); }

Result<Json> capture_device_screen(const CommandArgs&, CommandContext&) { return not_available_yet("capture_device_screen"); }

Result<Json> open_device_screen_mirror(const CommandArgs&, CommandContext&) { return not_available_yet("open_device_screen_mirror"); }

Result<Json> get_backup_apps(const CommandArgs&, CommandContext&) { return not_available_yet("get_backup_apps"); }

Result<Json> get_live_apps(const CommandArgs&, CommandContext&) { return not_available_yet("get_live_apps"); }

Result<Json> uninstall_live_app(const CommandArgs&, CommandContext&) { return not_available_yet("uninstall_live_app"); }

Result<Json> get_app_sandbox_files(const CommandArgs&, CommandContext&) { return not_available_yet("get_app_sandbox_files"); }

Result<Json> get_device_crash_reports(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_crash_reports"); }

Result<Json> get_crash_report_content(const CommandArgs&, CommandContext&) { return not_available_yet("get_crash_report_content"); }

// No consent is recorded, and the revoke below changes none.
Result<Json> grant_capture_consent(const CommandArgs&, CommandContext&) { return not_available_yet("grant_capture_consent"); }

Result<Json> revoke_capture_consent(const CommandArgs&, CommandContext&) { return not_available_yet("revoke_capture_consent"); }

Result<Json> start_live_syslog(const CommandArgs&, CommandContext&) { return not_available_yet("start_live_syslog"); }

// Stopping fails even if no log was ever started, so cleanup code in a caller must not count on
// success.
Result<Json> stop_live_syslog(const CommandArgs&, CommandContext&) { return not_available_yet("stop_live_syslog"); }

// An error and not an empty buffer, so it cannot be read as a silent device.
Result<Json> get_live_syslog_buffer(const CommandArgs&, CommandContext&) { return not_available_yet("get_live_syslog_buffer"); }

Result<Json> get_device_process_list(const CommandArgs&, CommandContext&) { return not_available_yet("get_device_process_list"); }

Result<Json> capture_network_traffic(const CommandArgs&, CommandContext&) { return not_available_yet("capture_network_traffic"); }

Result<Json> export_pcap_file(const CommandArgs&, CommandContext&) { return not_available_yet("export_pcap_file"); }

Result<Json> audit_backup(const CommandArgs&, CommandContext&) { return not_available_yet("audit_backup"); }

Result<Json> export_backup_audit(const CommandArgs&, CommandContext&) { return not_available_yet("export_backup_audit"); }

Result<Json> compare_backups(const CommandArgs&, CommandContext&) { return not_available_yet("compare_backups"); }

// privacy.cpp first reports a backup folder that is not there; here the path is unread and a wrong
// one gets this same text.
Result<Json> get_privacy_audit_report(const CommandArgs&, CommandContext&) { return not_available_yet("get_privacy_audit_report"); }

} // namespace quarnel::commands
