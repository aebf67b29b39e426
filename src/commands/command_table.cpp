// The command table: every command the page may call and every command of the
// shell's own, each in one row of name, arguments, mode, permission and body.
// Read command_table.h for what the dispatcher makes of a row.
#include "commands/command_table.h"

#include "commands/app_files.h"
#include "commands/argument_keys.h"
#include "commands/backup_apps.h"
#include "commands/backup_audit.h"
#include "commands/backup_files.h"
#include "commands/backup_locations.h"
#include "commands/backup_sessions.h"
#include "commands/backup_volumes.h"
#include "commands/caches.h"
#include "commands/comparison.h"
#include "commands/contacts.h"
#include "commands/crash_reports.h"
#include "commands/device_diagnostics.h"
#include "commands/devices.h"
#include "commands/direct_backup.h"
#include "commands/instagram.h"
#include "commands/live_apps.h"
#include "commands/live_capture.h"
#include "commands/live_files.h"
#include "commands/live_syslog.h"
#include "commands/media_urls.h"
#include "commands/notes.h"
#include "commands/personal_data.h"
#include "commands/photos.h"
#include "commands/privacy.h"
#include "commands/read_diagnostics.h"
#include "commands/screen.h"
#include "commands/shell_calls.h"
#include "commands/sms.h"
#include "commands/updater_calls.h"
#include "commands/wallpaper.h"
#include "commands/whatsapp.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::commands {

namespace {

using enum CommandMode;

// Gives the last argument of command() a readable name in the rows below. Leaving it out does not
// keep a body from using context.app: reveal_cache_folder takes its opener from there without the
// flag.
constexpr bool with_application = true;

// A row of the page's commands: open to every page of the application's own
// content.
constexpr CommandSpec command(std::string_view name, std::initializer_list<ArgumentSpec> arguments,
    CommandMode mode, CommandBody body, bool receives_application = false)
{
    // Designated initializers must follow the order in which CommandSpec declares its members.
    // Members that are not named here keep their defaults, and the wrappers below change some of
    // them afterwards.
    CommandSpec row { .name = name,
        .mode = mode,
        .permission = Permission::Page,
        .body = body,
        .receives_application = receives_application };
    // The arguments are copied into the row's own storage because the array behind an
    // initializer_list is gone once the call is over. The rows are built during compilation, so
    // one with more arguments than the storage holds stops the build. The order is kept:
    // compare_backups fills slots 0 to 4 and ends with a count of 5.
    for (const auto& argument : arguments)
        row.argument_storage[row.argument_count++] = argument;
    return row;
}

// A row of the page's commands whose body awaits the user without holding a
// worker (command_table.h).
constexpr CommandSpec awaiting_command(
    std::string_view name, std::initializer_list<ArgumentSpec> arguments, AwaitingBody body)
{
    // The function that matters goes into awaiting_body. The ordinary body slot gets not_built, so
    // that the row can be made by command() like the others. The mode is fixed to Task and cannot
    // be chosen by the caller; grant_capture_consent is the row made this way.
    CommandSpec row = command(name, arguments, Task, not_built);
    row.awaiting_body = body;
    return row;
}

// A row whose body reads the backup its backupPath names through the
// context's opening (command_table.h).
constexpr CommandSpec reading_backup(CommandSpec row)
{
    // The row comes in by value and leaves as a changed copy, which is what lets this function be
    // wrapped around command() inside the table. The kind of reading stays at its default. A body
    // that calls context.opened_backup(), such as list_backup_files, belongs in this wrapper.
    row.opens_backup = true;
    return row;
}

// A row whose body reads the folder its backupPath names as it lies there
// (BackupReading::AsItLies): its opening never fails.
constexpr CommandSpec reading_backup_as_it_lies(CommandSpec row)
{
    // Sets opens_backup as well as the kind of reading, so that the backupPath check below covers
    // these rows too. Thumbnails, the list of a backup's apps and the app sandbox files are read
    // this way.
    row.opens_backup = true;
    row.backup_reading = backup::format::BackupReading::AsItLies;
    return row;
}

// A row of the shell's own commands: a task, admitted by its permission set.
constexpr CommandSpec shell_command(std::string_view name, std::initializer_list<ArgumentSpec> arguments,
    Permission permission, CommandBody body)
{
    // command() marks every row it makes with Permission::Page, so the permission has to be
    // replaced before the row is returned. That value is also what separates the two halves of the
    // table: a shell row that kept Page would be counted as one of the page's commands or would
    // break the order check below.
    CommandSpec row = command(name, arguments, Task, body);
    row.permission = permission;
    return row;
}

// The page's rows must come first and the shell's rows after them. Names have to be unique within
// each half, because a lookup returns the first match and a second row of the same name would not
// be reached. One body may serve several rows, as updater_not_available does. Taking
// key::backup_path does not by itself make a row open the backup: delete_incomplete_backup,
// prune_raw_backup and the session commands work on the path and carry no wrapper.
constexpr CommandSpec table[] = {
    command("print_current_window", {}, Sync, &print_current_window),
    command("open_log_folder", {}, Task, &open_log_folder, with_application),
    command("save_text_file_native", { key::suggested_name, key::content, key::language }, Task,
        &save_text_file_native),
    command("get_default_export_dir", {}, Sync, &get_default_export_dir),
    command("get_storage_breakdown", {}, Task, &get_storage_breakdown, with_application),
    command("clear_app_cache", {}, Task, &clear_app_cache, with_application),
    command("reveal_cache_folder", {}, Task, &reveal_cache_folder),
    command("export_diagnostics", {}, Task, &export_diagnostics, with_application),
    command("list_connected_devices", {}, Task, &list_connected_devices),
    command("get_wifi_backup_readiness", { key::udid }, Task, &get_wifi_backup_readiness),
    command("list_local_backups", {}, Task, &list_local_backups),
    command("check_custom_backup_path", { key::custom_path }, Task, &check_custom_backup_path),
    command("register_backup_location", { key::path }, Task, &register_backup_location),
    command("unregister_backup_location", { key::path }, Task, &unregister_backup_location),
    command("get_known_backup_locations", {}, Task, &get_known_backup_locations),
    command("delete_incomplete_backup", { key::backup_path }, Task, &delete_incomplete_backup),
    command("check_full_disk_access", {}, Task, &check_full_disk_access),
    command("open_full_disk_access_settings", {}, Task, &open_full_disk_access_settings),
    command("open_finder_for_device", {}, Task, &open_finder_for_device),
    command("get_live_backup_status", { key::udid_if_any }, Task, &get_live_backup_status),
    command("list_mounted_volumes", {}, Task, &list_mounted_volumes),
    command("prune_raw_backup", { key::backup_path }, Task, &prune_raw_backup),
    command("read_extracted_archive_manifest", { key::source_backup_path }, Task,
        &read_extracted_archive_manifest),
    command("list_raw_backup_candidates", {}, Task, &list_raw_backup_candidates),
    command("delete_raw_backup_folder", { key::path }, Task, &delete_raw_backup_folder),
    reading_backup(command("bulk_export_backup_files", { key::backup_path, key::file_ids, key::output_dir },
        TaskPool, &bulk_export_backup_files)),
    reading_backup(command(
        "list_backup_files", { key::backup_path, key::query, key::offset }, TaskPool, &list_backup_files)),
    reading_backup(command("export_backup_file", { key::backup_path, key::file_id, key::language }, TaskPool,
        &export_backup_file)),
    command("list_live_files", { key::device_udid, key::network, key::query, key::offset }, TaskPool,
        &list_live_files),
    command("export_live_file", { key::device_udid, key::network, key::file_id, key::language }, TaskPool,
        &export_live_file),
    command("is_backup_encrypted", { key::backup_path }, Task, &is_backup_encrypted),
    command("is_backup_unlocked", { key::backup_path }, Task, &is_backup_unlocked),
    command("unlock_encrypted_backup", { key::backup_path, key::password, key::save_to_keychain }, TaskPool,
        &unlock_encrypted_backup),
    command("unlock_with_saved_password", { key::backup_path }, TaskPool, &unlock_with_saved_password),
    command("close_decrypted_session", { key::backup_path }, Task, &close_decrypted_session),
    command("has_saved_keychain_password", { key::backup_path }, Task, &has_saved_keychain_password),
    command("delete_saved_keychain_password", { key::backup_path }, Task, &delete_saved_keychain_password),
    command("start_direct_backup", { key::target_dir, key::udid_if_any }, TaskPool, &start_direct_backup,
        with_application),
    command("cancel_direct_backup", {}, Task, &cancel_direct_backup),
    command("get_active_backup_status", {}, Task, &get_active_backup_status),
    command("pick_backup_directory", { key::language }, Task, &pick_backup_directory),
    reading_backup(command(
        "get_available_whatsapp_accounts", { key::backup_path }, Task, &get_available_whatsapp_accounts)),
    reading_backup(
        command("get_whatsapp_chats", { key::backup_path, key::account_type }, Task, &get_whatsapp_chats)),
    reading_backup(command("get_whatsapp_messages",
        { key::backup_path, key::chat_jid, key::account_type, key::offset_if_any, key::limit,
            key::query_if_any, key::message_filter },
        Task, &get_whatsapp_messages)),
    reading_backup(command("export_whatsapp_csv",
        { key::backup_path, key::chat_jids, key::output_dir, key::account_type }, Task,
        &export_whatsapp_csv)),
    reading_backup(command("export_whatsapp_json",
        { key::backup_path, key::chat_jids, key::output_dir, key::account_type }, Task,
        &export_whatsapp_json)),
    reading_backup(command("export_whatsapp_leads", { key::backup_path, key::output_dir, key::account_type },
        Task, &export_whatsapp_leads)),
    reading_backup(command("export_whatsapp_database", { key::backup_path, key::account_type, key::language },
        Task, &export_whatsapp_database)),
    reading_backup(command("get_whatsapp_media", { key::backup_path, key::message_id, key::account_type },
        Task, &get_whatsapp_media)),
    reading_backup(
        command("get_whatsapp_read_diagnostics", { key::backup_path }, Task, &get_whatsapp_read_diagnostics)),
    reading_backup(command("get_backup_contacts", { key::backup_path }, Task, &get_backup_contacts)),
    reading_backup(
        command("get_contacts_read_diagnostics", { key::backup_path }, Task, &get_contacts_read_diagnostics)),
    reading_backup(
        command("get_unified_contact_summary", { key::backup_path }, Task, &get_unified_contact_summary)),
    reading_backup(command("list_sms_conversations", { key::backup_path }, Task, &list_sms_conversations)),
    reading_backup(command("get_sms_messages",
        { key::backup_path, key::chat_identifier, key::offset_if_any, key::limit, key::query_if_any,
            key::message_filter },
        Task, &get_sms_messages)),
    reading_backup(
        command("get_sms_read_diagnostics", { key::backup_path }, Task, &get_sms_read_diagnostics)),
    command("list_instagram_chats", { key::folder_path }, Task, &list_instagram_chats),
    command("get_instagram_thread_messages", { key::folder_path, key::thread_id }, Task,
        &get_instagram_thread_messages),
    reading_backup(command("get_device_photos",
        { key::backup_path_if_any, key::device_udid_if_any, key::network_if_any }, TaskPool,
        &get_device_photos)),
    reading_backup(command("get_backup_photos", { key::backup_path }, TaskPool, &get_backup_photos)),
    reading_backup(command(
        "get_photo_intelligence_report", { key::backup_path }, TaskPool, &get_photo_intelligence_report)),
    reading_backup_as_it_lies(command("get_photo_thumbnail",
        { key::file_id, key::backup_path_if_any, key::device_udid_if_any, key::network_if_any }, TaskPool,
        &get_photo_thumbnail)),
    reading_backup(command("export_photos_to_disk",
        { key::backup_path_if_any, key::file_ids, key::output_dir, key::device_udid_if_any,
            key::network_if_any, key::reuse_export_dir, key::more_batches },
        TaskPool, &export_photos_to_disk)),
    reading_backup(
        command("get_backup_calendar_events", { key::backup_path }, Task, &get_backup_calendar_events)),
    reading_backup(
        command("export_calendar_ics", { key::backup_path, key::output_file }, Task, &export_calendar_ics)),
    reading_backup(command("get_backup_notes", { key::backup_path }, Task, &get_backup_notes)),
    reading_backup(command("get_backup_reminders", { key::backup_path }, Task, &get_backup_reminders)),
    reading_backup(command("get_backup_bookmarks", { key::backup_path }, Task, &get_backup_bookmarks)),
    command("get_battery_health_report", { key::udid_if_any }, Task, &get_battery_health_report),
    command("get_device_wallpaper", { key::udid_if_any }, Task, &get_device_wallpaper),
    command("get_device_wallpaper_info", { key::udid_if_any }, Task, &get_device_wallpaper_info),
    command("set_device_wallpaper", { key::udid, key::base64_image }, Task, &set_device_wallpaper),
    command("remove_device_wallpaper", { key::udid }, Task, &remove_device_wallpaper),
    command("restart_device", { key::udid_if_any }, Task, &restart_device),
    command("shutdown_device", { key::udid_if_any }, Task, &shutdown_device),
    command("sleep_device", { key::udid_if_any }, Task, &sleep_device),
    command("get_device_diagnostics", { key::udid_if_any, key::diag_type }, Task, &get_device_diagnostics),
    command("get_device_display_info", { key::device_udid }, TaskPool, &get_device_display_info),
    command("get_screen_capabilities", {}, Task, &get_screen_capabilities),
    command(
        "capture_device_screen", { key::device_udid, key::network_if_any }, TaskPool, &capture_device_screen),
    command("open_device_screen_mirror", {}, TaskPool, &open_device_screen_mirror),
    reading_backup_as_it_lies(command("get_backup_apps", { key::backup_path }, Task, &get_backup_apps)),
    command("get_live_apps", { key::udid }, Task, &get_live_apps),
    command("uninstall_live_app", { key::udid, key::bundle_id }, Task, &uninstall_live_app),
    reading_backup_as_it_lies(
        command("get_app_sandbox_files", { key::backup_path, key::bundle_id }, Task, &get_app_sandbox_files)),
    command("get_device_crash_reports", { key::udid_if_any }, Task, &get_device_crash_reports),
    command("get_crash_report_content", { key::filename, key::udid_if_any }, Task, &get_crash_report_content),
    awaiting_command("grant_capture_consent", { key::kind, key::language }, &grant_capture_consent),
    command("revoke_capture_consent", { key::kind }, Task, &revoke_capture_consent),
    command("start_live_syslog", { key::udid }, Task, &start_live_syslog),
    command("stop_live_syslog", {}, Task, &stop_live_syslog),
    command("get_live_syslog_buffer", {}, Task, &get_live_syslog_buffer),
    command("get_device_process_list", { key::udid }, Task, &get_device_process_list),
    command("capture_network_traffic",
        { key::udid, key::max_packets, key::max_bytes, key::duration_secs, key::process_filter }, TaskPool,
        &capture_network_traffic),
    command("export_pcap_file", { key::suggested_name, key::pcap_base64, key::language }, Task,
        &export_pcap_file),
    command("audit_backup", { key::backup_path, key::run_id_if_any }, TaskPool, &audit_backup),
    command("export_backup_audit", { key::backup_path, key::report, key::language }, TaskPool,
        &export_backup_audit),
    command("compare_backups",
        { key::older_backup_path, key::newer_backup_path, key::offset_if_any, key::limit,
            key::run_id_if_any },
        TaskPool, &compare_backups),
    command("cancel_analysis", { key::run_id }, Task, &cancel_analysis),
    reading_backup(command(
        "get_privacy_audit_report", { key::backup_path, key::udid_if_any }, Task, &get_privacy_audit_report)),

    shell_command("plugin:app|version", {}, Permission::CoreDefault, &app_version),
    shell_command("plugin:app|name", {}, Permission::CoreDefault, &app_name),
    shell_command("plugin:app|identifier", {}, Permission::CoreDefault, &app_identifier),
    shell_command("plugin:opener|open_url", { key::url }, Permission::OpenerDefault, &open_url),
    shell_command(
        "plugin:opener|reveal_item_in_dir", { key::path }, Permission::OpenerDefault, &reveal_item_in_dir),
    shell_command("plugin:opener|open_path", { key::path }, Permission::NoGrant, &open_path),
    shell_command("plugin:process|restart", {}, Permission::ProcessAllowRestart, &restart),
    shell_command("plugin:process|exit", { key::code }, Permission::NoGrant, &exit_process),
    shell_command("plugin:log|log", { key::level, key::message }, Permission::NoGrant, &page_log),
    shell_command("plugin:updater|check", {}, Permission::UpdaterDefault, &updater_check),
    shell_command("plugin:media|url", { key::path }, Permission::CoreDefault, &media_url),
    shell_command("plugin:updater|download", {}, Permission::UpdaterDefault, &updater_not_available),
    shell_command("plugin:updater|install", {}, Permission::UpdaterDefault, &updater_not_available),
    shell_command(
        "plugin:updater|download_and_install", {}, Permission::UpdaterDefault, &updater_download_and_install),
};

// A row that opens its backup names it by backupPath, required or optional.
constexpr bool names_its_backup(const CommandSpec& row)
{
    // Reads as "if the row opens a backup, one of its arguments is backupPath": rows that open
    // none pass at once. The comparison is by key and not by position or by being required. For
    // get_photo_thumbnail the file ID does not match, and the optional backup path after it does.
    return !row.opens_backup || std::ranges::any_of(row.arguments(), [](const ArgumentSpec& argument) {
        return argument.key == key::backup_path.name;
    });
}
// Checked while compiling, so a wrongly wrapped row does not get as far as running. Putting
// reading_backup around get_live_apps, which takes a UDID alone, would stop the build here.
static_assert(std::all_of(std::begin(table), std::end(table), names_its_backup),
    "a row that opens its backup must take backupPath");

constexpr bool is_page_command(const CommandSpec& row)
{
    // The permission alone decides which half a row belongs to; the "plugin:" at the front of a
    // name plays no part.
    return row.permission == Permission::Page;
}

// The page's commands first: the two spans below cut the one table in two.
constexpr std::size_t page_command_count = static_cast<std::size_t>(
    std::find_if_not(std::begin(table), std::end(table), is_page_command) - std::begin(table));
// The count above is the length of the unbroken run of page rows at the start, which ends at
// plugin:app|version. A page row added below that point would fall into the shell's span, where
// find_command does not look, so this check refuses it. Add new page commands above the first
// shell row.
static_assert(std::none_of(std::begin(table) + page_command_count, std::end(table), is_page_command),
    "the page's commands must all come before the shell's own");

// Both spans are views into the one table and copy nothing. The table is a constant of the whole
// program, so spans and row pointers handed out below stay valid for as long as it runs.
constexpr std::span<const CommandSpec> page_commands { table, page_command_count };
// Starts where the page's span ends and takes what is left, so each row is in exactly one of the
// two.
constexpr std::span<const CommandSpec> shell_commands { table + page_command_count,
    std::size(table) - page_command_count };

// The shortest and longest page command names: anything else cannot match.
constexpr std::size_t shortest_name = std::min_element(
    page_commands.begin(), page_commands.end(), [](const CommandSpec& a, const CommandSpec& b) {
        // Only the length counts. When several names tie, as sleep_device and audit_backup do with
        // 12 characters, it makes no difference which row is found.
        return a.name.size() < b.name.size();
    })->name.size();
// Worked out from the rows during compilation, so a new command with a longer name moves the bound
// by itself. With the present rows it is 31, the length of read_extracted_archive_manifest.
constexpr std::size_t longest_name = std::max_element(
    page_commands.begin(), page_commands.end(), [](const CommandSpec& a, const CommandSpec& b) {
        return a.name.size() < b.name.size();
    })->name.size();

// Walks the rows in table order and compares whole names, upper and lower case being different.
// The result points into the table and is not the caller's to free; null means that no row has
// this name.
const CommandSpec* find_in(std::span<const CommandSpec> rows, std::string_view name)
{
    for (const auto& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

} // namespace

// Returns the page's half alone. Code that has to see every command must also go through
// shell_command_table().
std::span<const CommandSpec> command_table()
{
    return page_commands;
}

// Finds page commands only. The name plugin:app|version has 18 characters and so passes the length
// test, but it is not among the rows searched here and gives null; find_shell_command is the
// lookup for it.
const CommandSpec* find_command(std::string_view name)
{
    // Both bounds are themselves allowed. With the present rows names of 12 to 31 characters go on
    // to the search, while an empty name or one such as audit, with 5, is turned away without a
    // single comparison.
    if (name.size() < shortest_name || name.size() > longest_name) return nullptr;
    return find_in(page_commands, name);
}

// The shell's half, including the rows marked Permission::NoGrant. Being listed here does not mean
// that a call is admitted.
std::span<const CommandSpec> shell_command_table()
{
    return shell_commands;
}

// Searches without a length test. A row that is found may still be one that no permission set
// grants, such as plugin:process|exit, so the caller has to look at its permission before running
// the body.
const CommandSpec* find_shell_command(std::string_view name)
{
    return find_in(shell_commands, name);
}

// Returns the failure as an unexpected value, so that a body can return it directly as its
// Result<Json>. The name is written into the message, and the view passed in need not outlive the
// call.
std::unexpected<CommandError> not_available_yet(std::string_view command)
{
    return fail(fmt::format("The command {} is not available yet in this version of Quarnel.", command));
}

} // namespace quarnel::commands
