// One backup as the backups list shows it: `BackupSummary`, read from the
// folder's property lists (and, for a complete plain backup, one probe of its
// index). Only reads; blocks on file I/O; any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarnel::backup::catalog {

struct BackupSummary {
    std::string id; // the folder's own name
    std::string path; // the folder's path as found (not resolved)
    std::optional<std::string> device_name;
    std::optional<std::string> product_type; // the display name of "Product Type"
    std::optional<std::string> product_version;
    std::optional<std::string> serial_number;
    std::optional<std::string> target_identifier; // "Target Identifier", else "Unique Identifier"
    std::optional<std::string> phone_number;
    std::optional<std::string> last_backup_date; // RFC 3339, UTC
    bool is_encrypted = false;
    bool has_whatsapp = false; // never probed for an encrypted or incomplete backup
    bool is_incomplete = false;
    std::optional<std::string> status_text; // incomplete only: "{reason} (SnapshotState={state})"

    bool operator==(const BackupSummary&) const = default;
};

// The JSON object with the keys id, path, deviceName, productType,
// productVersion, serialNumber, targetIdentifier, phoneNumber, lastBackupDate,
// isEncrypted, hasWhatsapp, isIncomplete, statusText in this order; absent
// values as null.
nlohmann::ordered_json to_json(const BackupSummary& summary);

// The summary of a complete, encrypted or incomplete backup; none for a
// corrupt folder, an extracted archive, a folder that is no backup, and a
// path that does not end in a plain name (such as ".."). Never fails.
std::optional<BackupSummary> read_backup_summary(const std::filesystem::path& folder);

// The folder's own name when the path ends in a plain name ("a/b/" and
// "a/b/." end in "b"); none for "..", "/" or an empty path.
std::optional<std::string> backup_folder_id(const std::filesystem::path& folder);

namespace detail {
// A date as UTC RFC 3339 with "+00:00", fractions only when present, three or
// six digits, the shortest that is exact: "2025-03-14T09:26:53+00:00",
// "2025-03-14T09:26:53.500+00:00". `microseconds` counts since 1970.
std::string format_rfc3339(std::int64_t microseconds_since_1970);
} // namespace detail

} // namespace quarnel::backup::catalog
