/*
 * Turns one backup folder into a `BackupSummary` and that summary into JSON. `read_backup_summary`
 * classifies the folder first, because the classification decides whether it is listed at all and
 * whether its index may be opened; then it reads the property lists and, last, may probe the
 * index. A property list that cannot be used counts as an empty dictionary, so the fields taken
 * from it stay unset or false and the backup is still listed.
 */
#include "backup/catalog/backup_summary.h"

#include "backup/catalog/device_catalog.h"
#include "backup/format/folder_classification.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/path_handle.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/utf8.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

// Property-list dates count seconds from 2001-01-01 UTC.
constexpr std::int64_t apple_epoch_seconds = 978'307'200;
// Dates outside years 1 to 9999 cannot be written in the four-digit form.
constexpr std::int64_t earliest_seconds = -62'135'596'800; // 0001-01-01T00:00:00Z
// The last whole second accepted. `date_of` compares against the following second, exclusively, so
// a fraction such as 23:59:59.5 on the final day still passes.
constexpr std::int64_t latest_seconds = 253'402'300'799; // 9999-12-31T23:59:59Z

// Asks only whether a matching row exists, hence the constant column and LIMIT 1. The first
// condition names exact domains; the second accepts other domains containing "whatsapp", but just
// for a row whose path also contains the chat database's name.
constexpr std::string_view whatsapp_probe_sql
    = "SELECT 1 FROM Files WHERE domain IN ('AppDomainGroup-group.net.whatsapp.WhatsApp.shared', "
      "'AppDomain-net.whatsapp.WhatsApp', 'AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared', "
      "'AppDomain-net.whatsapp.WhatsAppSMB') "
      "OR (domain LIKE '%whatsapp%' AND relativePath LIKE '%ChatStorage.sqlite%') LIMIT 1";

// Gives none when the key is missing, its value is not a date, or the date cannot be written with
// a four-digit year. A stored value of 0.5 becomes 978307200.5 seconds since 1970, then
// 978307200500000 microseconds, then "2001-01-01T00:00:00.500+00:00".
std::optional<std::string> date_of(const core::PlistValue& dict, std::string_view key)
{
    const auto* map = dict.as_dict();
    const auto* value = map ? map->find(key) : nullptr;
    const auto* date = value ? value->as_date() : nullptr;
    if (!date) return std::nullopt;
    std::optional<double> seconds = date->seconds;
    // NaN has to be caught here: both range comparisons below are false for it, and converting it
    // to an integer is undefined behaviour.
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    double since_1970 = *seconds + static_cast<double>(apple_epoch_seconds);
    // The range check also protects the integer conversion: the largest accepted value is about
    // 2.5e17 microseconds, well inside 64 bits.
    if (since_1970 < static_cast<double>(earliest_seconds)
        || since_1970 >= static_cast<double>(latest_seconds + 1))
        return std::nullopt;
    // Dates are kept to the microsecond, rounded to the nearest one.
    return detail::format_rfc3339(static_cast<std::int64_t>(std::nearbyint(since_1970 * 1e6)));
}

// A dictionary root, or an empty dictionary when the file cannot be used.
core::PlistValue read_dictionary_or_nothing(const fs::path& file)
{
    auto list = format::read_property_list_file(file);
    if (!list || !list->as_dict()) return core::PlistDict();
    return std::move(*list);
}

// An index that cannot be opened or queried gives the same false as one without a match, so false
// does not prove that the data is absent.
bool index_lists_whatsapp(const fs::path& folder)
{
    auto db = format::open_plain_index(folder);
    if (!db) return false;
    auto statement = core::Statement::prepare(db->get(), whatsapp_probe_sql);
    if (!statement) return false;
    auto row = statement->step();
    return row && *row;
}

std::optional<std::string> string_of(const core::PlistValue& dict, std::string_view key)
{
    // The text is copied because the pointer refers into the dictionary, while the summary
    // outlives it.
    const auto* text = core::dict_string(dict, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

namespace detail {

std::string format_rfc3339(std::int64_t microseconds_since_1970)
{
    using namespace std::chrono;
    sys_time<microseconds> instant { microseconds(microseconds_since_1970) };
    // Rounds down, not towards zero, so that instants before 1970 keep a non-negative time of day:
    // -1 microsecond becomes 1969-12-31 at 23:59:59.999999.
    auto day = floor<days>(instant);
    year_month_day date { day };
    hh_mm_ss time { floor<microseconds>(instant - day) };
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count());
    auto fraction = time.subseconds().count();
    // A fraction of 500000 microseconds is divisible by 1000 and gives ".500"; 123456 is not and
    // gives ".123456"; 0 adds nothing.
    if (fraction % 1000 == 0 && fraction != 0)
        text += fmt::format(".{:03}", fraction / 1000);
    else if (fraction != 0)
        text += fmt::format(".{:06}", fraction);
    return text + "+00:00";
}

} // namespace detail

std::optional<std::string> backup_folder_id(const fs::path& folder)
{
    std::vector<std::string> parts;
    for (const auto& element : folder)
        parts.push_back(element.native());
    // Iterating a path with a trailing slash yields an empty last element: "a/b/" gives "a", "b"
    // and "". Dropping such elements, and ".", leaves "b". This works on the text alone; nothing
    // is looked up on disk.
    while (!parts.empty() && (parts.back().empty() || parts.back() == "."))
        parts.pop_back();
    if (parts.empty()) return std::nullopt;
    const std::string& last = parts.back();
    if (last == ".." || last == "/") return std::nullopt;
    return last;
}

nlohmann::ordered_json to_json(const BackupSummary& s)
{
    auto optional = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // An ordered object keeps insertion order, so the order of the assignments below is the order
    // of the keys in the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = s.id;
    json["path"] = s.path;
    json["deviceName"] = optional(s.device_name);
    json["productType"] = optional(s.product_type);
    json["productVersion"] = optional(s.product_version);
    json["serialNumber"] = optional(s.serial_number);
    json["targetIdentifier"] = optional(s.target_identifier);
    json["phoneNumber"] = optional(s.phone_number);
    json["lastBackupDate"] = optional(s.last_backup_date);
    json["isEncrypted"] = s.is_encrypted;
    json["hasWhatsapp"] = s.has_whatsapp;
    json["isIncomplete"] = s.is_incomplete;
    json["statusText"] = optional(s.status_text);
    return json;
}

std::optional<BackupSummary> read_backup_summary(const fs::path& folder)
{
    using Tag = format::BackupFolderKind::Tag;
    auto kind = format::classify_backup_folder(folder);
    if (!kind || kind->tag == Tag::ExtractedArchive || kind->tag == Tag::NotABackup) return std::nullopt;
    auto id = backup_folder_id(folder);
    if (!id) return std::nullopt;

    BackupSummary summary;
    // Replacing invalid bytes can change the name, so the id is not a reliable way back to the
    // folder; `path` serves for that.
    summary.id = core::utf8_lossy(*id);
    // The handle the commands take back to this folder, whatever its bytes.
    summary.path = core::handle_of(folder);

    core::PlistValue info = read_dictionary_or_nothing(folder / layout::info_file);
    summary.device_name = string_of(info, "Device Name");
    if (auto product = string_of(info, "Product Type")) summary.product_type = product_display_name(*product);
    summary.product_version = string_of(info, "Product Version");
    summary.serial_number = string_of(info, "Serial Number");
    summary.target_identifier = string_of(info, "Target Identifier");
    if (!summary.target_identifier) summary.target_identifier = string_of(info, "Unique Identifier");
    summary.phone_number = string_of(info, "Phone Number");
    summary.last_backup_date = date_of(info, "Last Backup Date");
    // The status file is read only when the info file gave no usable date, which includes a date
    // that `date_of` rejected as out of range.
    if (!summary.last_backup_date) {
        summary.last_backup_date = date_of(read_dictionary_or_nothing(folder / layout::status_file), "Date");
    }

    // Read from the manifest, not from the classification; a manifest that cannot be used counts
    // as not encrypted. It must be set before the condition that guards the index probe.
    summary.is_encrypted
        = core::dict_is_true(read_dictionary_or_nothing(folder / layout::manifest_file), "IsEncrypted");
    if (kind->tag == Tag::Incomplete) {
        summary.is_incomplete = true;
        summary.status_text = fmt::format("{} (SnapshotState={})", kind->reason, kind->snapshot_state);
    }
    // The probe reads the index in place: an encrypted index is ciphertext and
    // an incomplete one may still be written.
    if (!summary.is_encrypted && !summary.is_incomplete) summary.has_whatsapp = index_lists_whatsapp(folder);
    return summary;
}

} // namespace quarnel::backup::catalog
