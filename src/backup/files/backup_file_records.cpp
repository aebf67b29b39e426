/*
 * Serialises listing records to JSON, the page overload calling the entry overload for each file
 * so that the array keeps the page's order.
 */
#include "backup/files/backup_file_records.h"

namespace quarnel::backup::files {

Json to_json(const BackupFileEntry& entry)
{
    Json json = Json::object();
    json["fileId"] = entry.file_id;
    json["name"] = entry.name;
    json["domain"] = entry.domain;
    json["relativePath"] = entry.relative_path;
    json["sizeBytes"] = core::optional_json(entry.size_bytes);
    return json;
}

Json to_json(const BackupFilePage& page)
{
    Json files = Json::array();
    for (const auto& entry : page.files)
        files.push_back(to_json(entry));
    Json json = Json::object();
    json["files"] = std::move(files);
    json["truncated"] = page.truncated;
    // This tests presence, not value: a known total of 0 still writes totalCount as 0.
    if (page.total_count) json["totalCount"] = *page.total_count;
    return json;
}

} // namespace quarnel::backup::files
