/*
 * Gathers a privacy report from an opened backup and, on request, a connected device. Permissions
 * come from a SQLite table whose columns vary by iOS version, so the query is built from the
 * columns found and gives one fixed column order. Supervision flags and profiles come from
 * property lists, and a missing or malformed one leaves the defaults. The counts and the
 * management flag are derived last, from the sections already filled in.
 */
#include "analysis/privacy/privacy_report.h"

#include "analysis/privacy/device_restrictions.h"
#include "analysis/privacy/tcc_labels.h"
#include "backup/catalog/backup_summary.h"
#include "backup/format/backup_sqlite.h"
#include "backup/format/folder_classification.h"
#include "backup/format/opened_backup.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "core/utf8.h"
#include "platform/files/paths.h"

#include <chrono>
#include <fmt/format.h>
#include <set>
#include <sqlite3.h>

namespace quarnel::analysis::privacy {

namespace fs = std::filesystem;
using backup::format::OpenedBackup;

namespace {

struct BackupFile {
    std::string_view domain;
    std::string_view relative_path;
};

// The stored location of each source, as domain and path; the permission database is opened
// through the SQLite helper, the two property lists through read_dictionary.
constexpr BackupFile permission_database { "HomeDomain", "Library/TCC/TCC.db" };
constexpr BackupFile cloud_configuration {
    "SysSharedContainerDomain-systemgroup.com.apple.configurationprofiles",
    "Library/ConfigurationProfiles/CloudConfigurationDetails.plist",
};
constexpr BackupFile profile_list { "HomeDomain", "Library/UserConfigurationProfiles/ProfileTruth.plist" };

// The column order is a contract with permission_of, which reads by position: service 0, client 1,
// auth_value 2, auth_reason 3, last_modified 4.
constexpr std::string_view permissions_query
    = "SELECT service, client, auth_value, auth_reason, last_modified FROM access ORDER BY service ASC, "
      "client ASC;";

// The statement for the `access` table at hand. Before iOS 14 the table held
// `allowed` (1 or 0) in place of `auth_value` and had no `auth_reason`
// (nor, in older versions still, `last_modified`): an allowed row reads as
// auth_value 2, a refused one as 0, and an absent column as NULL.
Result<std::string> permissions_query_for(const core::ColumnSet& columns)
{
    // An empty column set is taken to mean that the table does not exist.
    if (columns.empty()) return fail("no such table: access");
    for (std::string_view name : { "service", "client" })
        if (!columns.contains(name)) return fail(fmt::format("no such column: {}", name));
    if (columns.contains("auth_value") && columns.contains("auth_reason")
        && columns.contains("last_modified"))
        return std::string(permissions_query);
    // Reached when at least one of the three newer columns is absent. The CASE maps the old 1 to 2
    // and keeps 0; any other value, such as 3 or NULL, passes through unchanged.
    std::string value;
    if (columns.contains("auth_value"))
        value = "auth_value";
    else if (columns.contains("allowed"))
        value = R"sql(CASE allowed WHEN 1 THEN 2 WHEN 0 THEN 0 ELSE allowed END)sql";
    else
        return fail("no such column: auth_value or allowed");
    // The literal NULL holds the place of an absent column so that later positions do not shift. A
    // table with only service, client and allowed is selected as service, client, CASE..., NULL,
    // NULL.
    auto optional = [&](std::string_view name) { return columns.contains(name) ? name : "NULL"; };
    return fmt::format("SELECT service, client, {}, {}, {} FROM access ORDER BY service ASC, client ASC;",
        value, optional("auth_reason"), optional("last_modified"));
}

std::optional<std::int64_t> stored_integer(const core::Statement& statement, int column)
{
    // SQLite would convert on request, giving 0 for NULL and 2 for the text "2". Checking the
    // stored type first keeps a NULL from passing as auth_value 0, which is counted as denied.
    if (statement.column_type(column) != SQLITE_INTEGER) return std::nullopt;
    return statement.int64(column);
}

// `has_reason`: whether the table has `auth_reason` at all; one written
// before iOS 14 has none, and its rows have no reason to show.
std::optional<TccPermission> permission_of(const core::Statement& row, bool has_reason)
{
    auto service = row.text_if_text(0);
    auto client = row.text_if_text(1);
    auto auth_value = stored_integer(row, 2);
    // A row without a text service, a text client and an integer auth value is skipped, and the
    // rows around it still count.
    if (!service || !client || !auth_value) return std::nullopt;
    TccPermission permission;
    // Both labels are worked out before the strings they are made from are moved into the result
    // below.
    permission.service_label = tcc_service_label(*service);
    permission.client_display_name = tcc_client_display_name(*client);
    permission.service = std::move(*service);
    permission.client = std::move(*client);
    permission.auth_value = *auth_value;
    permission.auth_status = tcc_auth_status(*auth_value);
    // Where the column exists, a NULL or non-integer reason is treated as 0; where it does not,
    // the field stays at its default.
    if (has_reason) permission.auth_reason = tcc_auth_reason(stored_integer(row, 3).value_or(0));
    permission.last_modified = stored_integer(row, 4);
    return permission;
}

// A backup without the database, or with one that does not open, grants
// nothing that can be shown; one that opens but cannot be queried fails this
// part of the report alone.
Result<std::vector<TccPermission>> read_permissions(const OpenedBackup& backup)
{
    auto database = backup::format::open_backup_sqlite(
        backup, permission_database.domain, permission_database.relative_path);
    if (!database) {
        log::debug(log_target, "no permission database: {}", database.error().text());
        return std::vector<TccPermission>();
    }
    // Gives the failures of the column lookup, the query choice and the prepare one common prefix;
    // the text ends up in tcc_permissions_error.
    auto query_failed = [](const CommandError& error) {
        return fail(fmt::format("TCC.db sorgulanamadı: {}", error.text()));
    };
    auto columns = core::table_columns(database->db(), "access");
    if (!columns) return query_failed(columns.error());
    auto query = permissions_query_for(*columns);
    if (!query) return query_failed(query.error());
    auto rows = core::Statement::prepare(database->db(), *query);
    if (!rows) return query_failed(rows.error());
    // Taken from the real columns, since the result set has a fourth column in either case and a
    // substituted NULL looks the same as a stored one.
    bool has_reason = columns->contains("auth_reason");
    std::vector<TccPermission> permissions;
    while (true) {
        auto row = rows->step();
        if (!row) {
            log::warn(log_target, "reading the permission database stopped: {}", row.error().text());
            // A failed step keeps the rows read so far and is only logged, so the report then
            // shows a partial list without an error text.
            break;
        }
        if (!*row) break;
        if (auto permission = permission_of(*rows, has_reason)) permissions.push_back(std::move(*permission));
    }
    return permissions;
}

// The property list of a backup file with a dictionary root; none when the
// file is missing or unreadable.
std::optional<core::PlistValue> read_dictionary(const OpenedBackup& backup, const BackupFile& file)
{
    auto found = backup::format::find_backup_file_like_domain(backup, file.domain, file.relative_path);
    // Two different outcomes end here: the lookup itself failed, or it worked and found no such
    // file.
    if (!found || !*found) return std::nullopt;
    auto list = backup::format::read_property_list_file(**found);
    // Callers rely on this check and dereference as_dict() on the result without testing it again.
    if (!list || !list->as_dict()) return std::nullopt;
    return std::move(*list);
}

void read_cloud_configuration(const OpenedBackup& backup, PrivacyAuditReport& report)
{
    auto details = read_dictionary(backup, cloud_configuration);
    if (!details) return;
    // Overwrites a field only when the key is present and holds a boolean; otherwise the report's
    // own default stands.
    auto flag = [&](std::string_view key, bool& field) {
        if (const auto* value = details->as_dict()->find(key); value && value->as_bool())
            field = *value->as_bool();
    };
    flag("IsSupervised", report.is_supervised);
    flag("AllowPairing", report.allow_pairing);
    flag("ConfigurationWasApplied", report.configuration_applied);
}

ConfigurationProfile profile_of(const std::string& identifier, const core::PlistValue& payload)
{
    // The payload must be a dictionary, because as_dict() is dereferenced below; read_profiles
    // filters out the others.
    ConfigurationProfile profile;
    profile.identifier = identifier;
    const auto* name = core::dict_string(payload, "PayloadDisplayName");
    // Falls back to the identifier, so a profile without a display name can still be told apart in
    // the list.
    profile.display_name = name ? *name : identifier;
    if (const auto* organization = core::dict_string(payload, "PayloadOrganization"))
        profile.organization = *organization;
    if (const auto* description = core::dict_string(payload, "PayloadDescription"))
        profile.description = *description;
    // The key states the opposite of the field: a stored true makes is_removable false. Without
    // the key the default is kept.
    if (const auto* removal = payload.as_dict()->find("PayloadRemovalDisallowed");
        removal && removal->as_bool())
        profile.is_removable = !*removal->as_bool();
    // Types are kept in payload order with repeats; an item that is no dictionary or has no string
    // type is passed over.
    if (const auto* content = payload.as_dict()->find("PayloadContent"); content && content->as_array()) {
        for (const auto& item : *content->as_array())
            if (const auto* type = item.as_dict() ? core::dict_string(item, "PayloadType") : nullptr)
                profile.payload_types.push_back(*type);
    }
    return profile;
}

std::vector<ConfigurationProfile> read_profiles(const OpenedBackup& backup)
{
    std::vector<ConfigurationProfile> profiles;
    auto list = read_dictionary(backup, profile_list);
    if (!list) return profiles;
    for (const auto& [identifier, payload] : list->as_dict()->entries())
        if (payload.as_dict()) profiles.push_back(profile_of(identifier, payload));
    return profiles;
}

void count_permissions(PrivacyAuditReport& report)
{
    // Collects labels rather than service names, so two sensitive services with the same label are
    // listed once. The set also supplies the sorted order.
    std::set<std::string> sensitive;
    for (const auto& permission : report.tcc_permissions) {
        // Values other than 2 and 0 enter neither count, so the two need not add up to the number
        // of permissions. Values 2, 0 and 3 give one allowed and one denied.
        if (permission.auth_value == 2) ++report.allowed_count;
        if (permission.auth_value == 0) ++report.denied_count;
        if (is_sensitive_tcc_service(permission.service)) sensitive.insert(permission.service_label);
    }
    // std::string orders by unsigned bytes: the UTF-8 texts' byte order.
    report.sensitive_services.assign(sensitive.begin(), sensitive.end());
}

std::string now_rfc3339()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The formatter is handed microseconds since the Unix epoch, so the clock's own tick is
    // converted first.
    return backup::catalog::detail::format_rfc3339(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

} // namespace

Result<void> require_backup_folder(const fs::path& backup_folder)
{
    // Tests only that the status can be read, not that the path is a folder.
    if (!platform::file_status(backup_folder))
        return fail(fmt::format("Yedekleme klasörü bulunamadı: {}", core::path_to_utf8_lossy(backup_folder)));
    return {};
}

Result<PrivacyAuditReport> build_privacy_audit_report(
    const OpenedBackup& backup, std::optional<std::string_view> udid)
{
    PrivacyAuditReport report;
    // A permission database that cannot be read costs its own section only.
    if (auto permissions = read_permissions(backup))
        report.tcc_permissions = std::move(*permissions);
    else
        report.tcc_permissions_error = permissions.error().text();
    read_cloud_configuration(backup, report);
    report.profiles = read_profiles(backup);
    auto restrictions = read_device_restrictions(udid);
    report.restrictions = std::move(restrictions.restrictions);
    report.restrictions_status = restrictions.status;
    // Must follow the permission step, as it counts the rows stored in the report. After a failed
    // query that list is empty and the counts gain nothing.
    count_permissions(report);
    // Needs both the cloud configuration and the profiles in place. One listed profile is enough
    // to set it, whatever its payload types, even on an unsupervised device.
    report.has_mdm_profile = report.is_supervised || !report.profiles.empty();
    report.checked_at = now_rfc3339();
    return report;
}

} // namespace quarnel::analysis::privacy
