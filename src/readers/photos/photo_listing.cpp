#include "readers/photos/photo_listing.h"

#include "backup/files/live_files.h"
#include "backup/format/backup_sqlite.h"
#include "backup/format/file_metadata.h"
#include "core/byte_counts.h"
#include "core/json_text.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "readers/photos/photo_names.h"
#include "readers/photos/store_folders.h"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <tbb/task_group.h>

namespace quarnel::readers::photos {

namespace {

constexpr std::string_view camera_roll_query = "SELECT fileID, relativePath FROM Files WHERE domain = "
                                               "'CameraRollDomain' AND relativePath LIKE 'Media/DCIM/%' "
                                               "ORDER BY relativePath DESC";
// The same with the size each file's record holds, which an encrypted
// backup's listing shows: measured before the sort, which then carries a
// number instead of the record.
constexpr const char* recorded_size_function = "quarnel_recorded_size";
constexpr std::string_view encrypted_camera_roll_query
    = "SELECT fileID, relativePath, quarnel_recorded_size(file) FROM Files WHERE domain = "
      "'CameraRollDomain' AND relativePath LIKE 'Media/DCIM/%' "
      "ORDER BY relativePath DESC";
constexpr std::string_view device_media_failure = "Cihaz medya bağlantısı başlatılamadı: ";

BackupPhoto make_photo(
    std::string file_id, std::string_view name, std::string relative_path, std::uint64_t size)
{
    std::string extension(extension_of(relative_path).value_or(""));
    BackupPhoto photo;
    photo.file_id = std::move(file_id);
    photo.filename = core::utf8_lossy(name);
    photo.file_size = size;
    photo.formatted_size = core::format_size(size);
    photo.media_type = std::string(media_kind_for_extension(extension));
    photo.extension = core::utf8_lossy(upper_case_full(extension));
    photo.relative_path = core::utf8_lossy(relative_path);
    return photo;
}

std::optional<std::string_view> info_value(const device::afc::AfcFileInfo& info, std::string_view key)
{
    auto found = info.find(std::string(key));
    if (found == info.end()) return std::nullopt;
    return found->second;
}

// The device's answer decides what is missing: a status reply for "DCIM"
// (a device without the folder) gives no photos, one for a camera folder
// skips it, one for an entry leaves it without attributes. A failure to read
// the device (a time-out, an I/O error) fails the walk: a device that stops
// answering has not said it holds no photos.
Result<std::vector<BackupPhoto>> walk_dcim(device::afc::AfcClient& client)
{
    std::vector<BackupPhoto> photos;
    auto top = QZ_TRY(device::afc::afc_list_directory_of(client, "DCIM"));
    if (!top) return photos;
    std::vector<std::string> folders;
    for (auto& name : *top)
        if (is_dcim_folder_name(name)) folders.push_back(std::move(name));
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const auto& folder : folders) {
        auto entries = QZ_TRY(device::afc::afc_list_directory_of(client, "DCIM/" + folder));
        if (!entries) continue;
        for (const auto& name : *entries) {
            if (name.starts_with('.')) continue;
            std::string path = fmt::format("DCIM/{}/{}", folder, name);
            auto info = QZ_TRY(device::afc::afc_file_info_of(client, path));
            if (info && info_value(*info, "st_ifmt") == "S_IFDIR") continue;
            std::uint64_t size = 0;
            if (info)
                if (auto text = info_value(*info, "st_size"))
                    size = backup::files::parse_live_size(*text).value_or(0);
            photos.push_back(make_photo(std::string(live_photo_id_prefix) + path, name, path, size));
            // The relative path is taken from the path, the name as listed.
            photos.back().filename = core::utf8_lossy(name);
        }
    }
    return photos;
}

} // namespace

Json to_json(const BackupPhoto& photo)
{
    Json json = Json::object();
    json["fileId"] = photo.file_id;
    json["filename"] = photo.filename;
    json["relativePath"] = photo.relative_path;
    json["fileSize"] = photo.file_size;
    json["formattedSize"] = photo.formatted_size;
    json["mediaType"] = photo.media_type;
    json["extension"] = photo.extension;
    return json;
}

Json to_json(const std::vector<BackupPhoto>& photos)
{
    Json list = Json::array();
    for (const auto& photo : photos)
        list.push_back(to_json(photo));
    return list;
}

namespace {

// The photos' objects, comma-separated, after `text`.
void append_photo_objects(std::string& text, const std::vector<BackupPhoto>& photos)
{
    bool first = true;
    for (const auto& photo : photos) {
        if (!first) text += ',';
        first = false;
        core::JsonObjectText(text)
            .field("fileId", photo.file_id)
            .field("filename", photo.filename)
            .field("relativePath", photo.relative_path)
            .field("fileSize", photo.file_size)
            .field("formattedSize", photo.formatted_size)
            .field("mediaType", photo.media_type)
            .field("extension", photo.extension);
    }
}

} // namespace

std::string to_json_text(const std::vector<BackupPhoto>& photos)
{
    std::string text = "[";
    append_photo_objects(text, photos);
    text += ']';
    return text;
}

namespace {

// One row of the listing's statement, before its file is looked at: with
// the size the index records, for an encrypted backup.
struct IndexRow {
    std::string file_id;
    std::string relative_path;
    std::optional<std::uint64_t> recorded_size; // of an encrypted backup's row
};

// The stored files' sizes: one lstat each from its store folder where the
// resolution would stat the same file three times (see StoreFolders). In an
// encrypted backup the size is the one the file's own index record holds
// (the decrypted length, as the file listing shows it), so that a listing
// never decrypts a photo to measure it; only a row without a recorded size
// is decrypted, and that one alone. Any thread.
class StoredFileSizes {
public:
    explicit StoredFileSizes(const backup::format::OpenedBackup& backup)
        : m_backup(backup)
        , m_folders(backup)
    {
    }

    // None when the file is not there; a failure when it is there and cannot
    // be looked at or read; else its size.
    Result<std::optional<std::uint64_t>> size_of(const IndexRow& row)
    {
        if (auto status = m_folders.plain_status(row.file_id)) return status->size;
        if (m_backup.encrypted())
            if (auto recorded = row.recorded_size) {
                // One stat from its store folder; the careful lookup only for
                // a file not found there.
                if (m_folders.stored_status(row.file_id)) return recorded;
                auto stored = QZ_TRY(m_backup.find_stored(row.file_id));
                if (!stored) return std::optional<std::uint64_t>();
                return recorded;
            }
        auto resolved = QZ_TRY(m_backup.resolve_file(row.file_id));
        if (!resolved) return std::optional<std::uint64_t>();
        auto status = platform::file_status(*resolved);
        if (!status)
            return platform::fail_os(
                status.error(), fmt::format("{}: ", core::path_to_utf8_lossy(*resolved)));
        return status->size;
    }

private:
    const backup::format::OpenedBackup& m_backup;
    StoreFolders m_folders;
};

// Rows handed on together: a stat each is most of a row's cost, so the
// chunks are measured side by side while the statement goes on.
constexpr std::size_t rows_a_chunk = 512;

// The photos of `rows` whose files are there, in their order; the first
// file that is there and cannot be read fails the chunk.
Result<std::vector<BackupPhoto>> photos_of(const std::vector<IndexRow>& rows, StoredFileSizes& sizes)
{
    std::vector<BackupPhoto> photos;
    photos.reserve(rows.size());
    for (const auto& row : rows) {
        auto size = sizes.size_of(row);
        if (!size)
            return backup::format::fail_store_read(
                fmt::format("Kamera rulosundaki dosya okunamadı: {}", size.error().text()), "photos");
        if (!*size) continue;
        auto name = file_name_of(row.relative_path);
        photos.push_back(
            make_photo(row.file_id, name ? *name : std::string_view(row.file_id), row.relative_path, **size));
    }
    return photos;
}

// The first failure of the chunks measured side by side.
class FirstFailure {
public:
    void keep(CommandError error)
    {
        std::lock_guard guard(m_lock);
        if (!m_error) m_error = std::move(error);
    }
    Result<void> result()
    {
        std::lock_guard guard(m_lock);
        if (m_error) return std::unexpected(std::move(*m_error));
        return {};
    }

private:
    std::mutex m_lock;
    std::optional<CommandError> m_error; // guarded by m_lock
};

// Steps the camera roll's statement and runs `work(place, rows)` on each
// chunk of rows on the process's pool as they are read, where `place` is
// what `make_place()` answered for the chunk on this thread, in the
// statement's order. Returns once every chunk's work has ended.
template<typename MakePlace, typename Work>
Result<void> each_camera_roll_chunk(
    const backup::format::OpenedBackup& backup, MakePlace make_place, Work work)
{
    if (backup.encrypted()) {
        auto measure = [](std::span<const unsigned char> record) -> std::optional<std::int64_t> {
            auto size = backup::format::recorded_file_size(record);
            if (!size || *size > std::uint64_t(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(*size);
        };
        if (auto defined = core::define_blob_measure(backup.index(), recorded_size_function, measure);
            !defined)
            return backup::format::fail_store_read(
                fmt::format("Query prepare failed: {}", defined.error().text()), "manifest");
    }
    auto statement = core::Statement::prepare(
        backup.index(), backup.encrypted() ? encrypted_camera_roll_query : camera_roll_query);
    if (!statement)
        return backup::format::fail_store_read(
            fmt::format("Query prepare failed: {}", statement.error().text()), "manifest");
    tbb::task_group group;
    std::vector<IndexRow> rows;
    auto hand_on = [&] {
        if (rows.empty()) return;
        group.run([&work, place = make_place(), rows = std::move(rows)] { work(*place, rows); });
        rows = {};
        rows.reserve(rows_a_chunk);
    };
    try {
        bool first = true;
        for (;;) {
            auto row = statement->step();
            if (!row) {
                if (first) {
                    group.wait();
                    return backup::format::fail_store_read(
                        fmt::format("Query failed: {}", row.error().text()), "manifest");
                }
                break;
            }
            first = false;
            if (!*row) break;
            auto file_id = statement->text_if_text(0);
            auto relative_path = statement->text_if_text(1);
            if (!file_id || !relative_path) continue;
            std::optional<std::uint64_t> recorded;
            if (backup.encrypted() && !statement->is_null(2))
                recorded = static_cast<std::uint64_t>(statement->int64(2));
            rows.push_back({ std::move(*file_id), std::move(*relative_path), recorded });
            if (rows.size() == rows_a_chunk) hand_on();
        }
        hand_on();
    } catch (...) {
        group.cancel();
        group.wait();
        throw;
    }
    group.wait();
    return {};
}

} // namespace

Result<std::vector<BackupPhoto>> list_camera_roll_files(const backup::format::OpenedBackup& backup)
{
    StoredFileSizes sizes(backup);
    FirstFailure failure;
    std::deque<std::vector<BackupPhoto>> chunks; // places stay put as chunks are added
    QZ_TRY_VOID(each_camera_roll_chunk(
        backup, [&] { return &chunks.emplace_back(); },
        [&](std::vector<BackupPhoto>& place, const std::vector<IndexRow>& rows) {
            auto photos = photos_of(rows, sizes);
            if (!photos) return failure.keep(std::move(photos.error()));
            place = std::move(*photos);
        }));
    QZ_TRY_VOID(failure.result());
    std::size_t count = 0;
    for (const auto& photos : chunks)
        count += photos.size();
    std::vector<BackupPhoto> photos;
    photos.reserve(count);
    for (auto& chunk : chunks)
        std::move(chunk.begin(), chunk.end(), std::back_inserter(photos));
    return photos;
}

Result<std::string> camera_roll_json_text(const backup::format::OpenedBackup& backup)
{
    StoredFileSizes sizes(backup);
    FirstFailure failure;
    std::deque<std::string> chunks; // each chunk's photos' text, "[" and "]" left off
    QZ_TRY_VOID(each_camera_roll_chunk(
        backup, [&] { return &chunks.emplace_back(); },
        [&](std::string& place, const std::vector<IndexRow>& rows) {
            auto photos = photos_of(rows, sizes);
            if (!photos) return failure.keep(std::move(photos.error()));
            append_photo_objects(place, *photos);
        }));
    QZ_TRY_VOID(failure.result());
    std::size_t size = 2;
    for (const auto& chunk : chunks)
        size += chunk.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (const auto& chunk : chunks) {
        if (chunk.empty()) continue;
        if (text.size() > 1) text += ',';
        text += chunk;
    }
    text += ']';
    return text;
}

Result<std::vector<BackupPhoto>> list_device_dcim_photos(std::optional<std::string_view> udid,
    device::pairing::DeviceLink link, device::pairing::PairedDeviceCache& pairing)
{
    if (udid && !udid->empty()) QZ_TRY_VOID(device::pairing::ensure_paired(pairing, *udid, link));
    auto client = backup::files::open_live_conduit(udid.value_or(""));
    if (!client) return fail(client.error().prefixed(device_media_failure));
    return walk_dcim(*client);
}

} // namespace quarnel::readers::photos
