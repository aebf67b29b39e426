// The records of a backup's apps as the apps view receives them. Plain
// values; each to_json writes the keys in the order the page reads them.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::readers::apps {

// One app a backup knows of, from Info.plist's Applications, the index's
// app domains, or both.
struct BackupApp {
    std::string bundle_id;
    std::string name;
    std::string version; // "1.0" without metadata; "Sistem/Dahili" when known from the index alone
    std::optional<std::string> artist;
    std::optional<std::string> genre; // "Sistem Uygulaması" when known from the index alone
    std::optional<std::string> icon_data_url; // "data:image/png;base64,..."
    std::uint64_t file_count = 0; // index rows of the app's domain: files, folders and links
    std::uint64_t total_size_bytes = 0; // the sizes the index records for those rows
    bool has_shared_documents = false; // a file or link lies below "Documents/"
};

// One index row of an app's domain.
struct AppSandboxFile {
    std::string relative_path;
    std::string file_id;
    std::uint64_t size_bytes = 0; // the size the index records; 0 when it records none
    bool is_directory = false;
    std::optional<std::string> absolute_payload_path; // the stored copy in the backup folder
};

// Keys: bundleId, name, version, artist, genre, iconDataUrl, fileCount,
// totalSizeBytes, hasSharedDocuments, source ("Backup").
Json to_json(const BackupApp& app);
// Keys: relativePath, fileId, sizeBytes, isDirectory, absolutePayloadPath.
Json to_json(const AppSandboxFile& file);

} // namespace quarnel::readers::apps
