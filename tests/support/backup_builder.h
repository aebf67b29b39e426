// Small device backups built in the test: property lists through libplist,
// the index through SQLite. Enough of the real layout for classification,
// summaries and discovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::backup_test {

enum class PlistFormat { Xml, Binary };

// Microseconds since 1970-01-01 UTC of a calendar instant (UTC).
std::int64_t utc_microseconds(
    int year, unsigned month, unsigned day, int hour, int minute, int second, int microsecond = 0);

struct FakeBackup {
    bool info = true;
    bool manifest_plist = true;
    bool manifest_db = true;
    bool status = true;
    PlistFormat format = PlistFormat::Xml;
    bool encrypted = false;
    std::optional<std::string> snapshot_state = "finished";
    std::optional<std::string> device_name = "Test iPhone";
    std::optional<std::string> product_type = "iPhone14,5";
    std::optional<std::string> product_version = "17.4.1";
    std::optional<std::string> serial_number = "F4GXK0Q1N72J";
    std::optional<std::string> target_identifier = "00008110-001A2D8E3C12801E";
    std::optional<std::string> unique_identifier = "00008110-001A2D8E3C12801E";
    std::optional<std::string> phone_number = "+90 555 123 45 67";
    std::optional<std::int64_t> last_backup_date = utc_microseconds(2025, 3, 14, 9, 26, 53);
    std::optional<std::int64_t> status_date;
    // Rows of the index: domain, relative path.
    std::vector<std::pair<std::string, std::string>> files = { { "HomeDomain", "Library/SMS/sms.db" } };
    // The index's columns; the real one has these and "file".
    std::string files_columns
        = "fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB";
};

// The default backup with one change applied, for tables of cases.
inline FakeBackup with(const std::function<void(FakeBackup&)>& change)
{
    FakeBackup backup;
    change(backup);
    return backup;
}

// Writes the backup's files into `folder` (created with its parents).
void write_backup(const std::filesystem::path& folder, const FakeBackup& backup);

// A property list holding only a dictionary of string values.
void write_string_plist(const std::filesystem::path& file,
    const std::vector<std::pair<std::string, std::string>>& values, PlistFormat format = PlistFormat::Xml);

void write_text(const std::filesystem::path& file, const std::string& text);

} // namespace quarnel::backup_test
