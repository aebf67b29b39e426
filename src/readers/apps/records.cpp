/*
 * Turns app and sandbox file records into JSON objects for the apps view, one key at a time; each
 * key is assigned even when its optional holds nothing, so an absent value does not remove its
 * key.
 */
#include "readers/apps/records.h"

namespace quarnel::readers::apps {

using core::optional_json;

Json to_json(const BackupApp& app)
{
    Json json = Json::object();
    json["bundleId"] = app.bundle_id;
    json["name"] = app.name;
    json["version"] = app.version;
    json["artist"] = optional_json(app.artist);
    json["genre"] = optional_json(app.genre);
    json["iconDataUrl"] = optional_json(app.icon_data_url);
    json["fileCount"] = app.file_count;
    json["totalSizeBytes"] = app.total_size_bytes;
    json["hasSharedDocuments"] = app.has_shared_documents;
    // A constant, not a field of the record: it is the same for each app.
    json["source"] = "Backup";
    return json;
}

Json to_json(const AppSandboxFile& file)
{
    Json json = Json::object();
    json["relativePath"] = file.relative_path;
    json["fileId"] = file.file_id;
    json["sizeBytes"] = file.size_bytes;
    json["isDirectory"] = file.is_directory;
    json["absolutePayloadPath"] = optional_json(file.absolute_payload_path);
    return json;
}

} // namespace quarnel::readers::apps
