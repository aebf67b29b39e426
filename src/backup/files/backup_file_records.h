// The records of a file listing, shared by the listing of a backup's files
// and the listing of a connected device's files, so that one file view shows
// either source.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::backup::files {

// One file of a listing. JSON keys in this order: fileId, name, domain,
// relativePath, sizeBytes (null when unknown).
struct BackupFileEntry {
    std::string file_id;
    std::string name;
    std::string domain;
    std::string relative_path;
    std::optional<std::uint64_t> size_bytes;
};

// One page of a listing. `truncated` is true when the producer stopped
// collecting at one of its limits, so that entries exist that no page shows.
// `total_count`: the entries of all pages, when the producer knows it (JSON
// key totalCount, present only then).
struct BackupFilePage {
    std::vector<BackupFileEntry> files;
    bool truncated = false;
    std::optional<std::uint64_t> total_count;
};

Json to_json(const BackupFileEntry& entry);
Json to_json(const BackupFilePage& page);

} // namespace quarnel::backup::files
