#include "readers/photos/thumbnails.h"

#include "backup/deletion/deletion_guard.h"
#include "backup/files/live_files.h"
#include "backup/format/stored_content.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files/modes.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "readers/photos/photo_names.h"
#include "readers/photos/thumbnail_image.h"
#include "readers/photos/thumbnail_key.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> thumbnail_request_counter { 0 };

// Our own finished files are a few tens of kilobytes; anything far larger
// in the folder is not ours to send.
constexpr std::size_t max_cached_thumbnail_bytes = 16 * 1024 * 1024;

bool counts(const std::optional<std::string>& text)
{
    return text && !core::is_blank(*text);
}

constexpr std::string_view log_target = "quarnel_lib::photos";

// The cache folder, made private (its parents with default permissions); a
// folder of this user's that others may enter is made private again. None
// when there is no home folder or what stands there is a link or not this
// user's folder: that is logged once a process, not at every photo.
std::optional<fs::path> open_cache_dir()
{
    static std::atomic<bool> refusal_logged { false };
    auto folder = thumbnail_cache_dir();
    if (!folder) return std::nullopt;
    (void)platform::make_folders(folder->parent_path());
    auto made = platform::make_or_repair_private_dir(*folder);
    if (!made) {
        if (!refusal_logged.exchange(true))
            core::log::warn(log_target, "Küçük resim önbelleği kullanılamıyor: {}", made.error().text());
        return std::nullopt;
    }
    return made->path();
}

std::string data_url(std::string_view jpeg)
{
    return core::data_url("image/jpeg", std::as_bytes(std::span(jpeg.data(), jpeg.size())));
}

std::optional<std::string> cached_thumbnail(const fs::path& file)
{
    auto bytes = platform::read_regular(file, max_cached_thumbnail_bytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(*bytes);
}

// Where the pixels come from, once the request is checked.
struct Source {
    ThumbnailKeyParts key;
    std::optional<fs::path> backup_file; // none: the live device path in key.version, or `encrypted`
    // A file of an unlocked encrypted backup, decrypted into memory only when
    // no thumbnail of it is cached: never into a copy of its own.
    std::optional<backup::format::StoredContent> encrypted;
};

Result<Source> choose_source(const ThumbnailRequest& request, const backup::format::OpenedBackup* backup)
{
    const std::string& id = request.file_id;
    if (id.size() >= 5 && id.starts_with(live_photo_id_prefix)) {
        std::string path = id.substr(live_photo_id_prefix.size());
        if (path.find_first_of("\n\r\"") != std::string::npos) return fail("Invalid live media path");
        std::string origin = fmt::format(
            "live:{}", counts(request.device_udid) ? *request.device_udid : std::string("live_default"));
        return Source { { std::move(origin), "live_stream", id, std::move(path) }, std::nullopt };
    }
    if (!counts(request.backup_path) || !backup)
        return fail("No valid backup or device source provided for thumbnail");
    const std::string& backup_path = *request.backup_path;
    if (backup->encrypted()) {
        // A locked backup has no file to show, as it always answered.
        if (!backup->session()) return fail("Source file not found in backup manifest");
        // Keyed by the stored file's own facts, which stand for its content.
        auto content = QZ_TRY(backup::format::StoredContent::open(*backup, id));
        if (!content) return fail("Source file not found in backup manifest");
        const auto& status = content->stored_status();
        std::int64_t seconds = std::max<std::int64_t>(status.modified_seconds, 0);
        return Source { { backup_path, backup_container_name(backup_path), id,
                            fmt::format("size={}_mtime={}_encrypted", status.size, seconds) },
            std::nullopt, std::move(*content) };
    }
    auto resolved = QZ_TRY(backup->resolve_file(id));
    if (!resolved) return fail("Source file not found in backup manifest");
    if (!platform::file_status(*resolved)) return fail("Resolved backup source file does not exist on disk");
    auto status = platform::file_status(*resolved);
    if (!status) return platform::fail_os(status.error(), "Cannot read source file metadata: ");
    std::int64_t seconds = std::max<std::int64_t>(status->modified_seconds, 0);
    return Source { { backup_path, backup_container_name(backup_path), id,
                        fmt::format("size={}_mtime={}", status->size, seconds) },
        std::move(*resolved), std::nullopt };
}

// A decrypted picture in memory, given up as early as the device's (read_live_image).
Result<std::vector<std::byte>> read_encrypted_image(backup::format::StoredContent& content)
{
    std::vector<std::byte> bytes;
    bool refused = false;
    auto read = content.pour([&](std::span<const std::byte> piece) -> platform::SysResult<void> {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        if (bytes.size() > max_live_thumbnail_source_bytes
            || (bytes.size() >= 12 && !is_decodable_image(bytes))) {
            refused = true;
            return platform::sys_failure("read", {}, EFBIG);
        }
        return {};
    });
    if (refused || (read && !is_decodable_image(bytes))) return fail(std::string(thumbnail_failed));
    if (!read) return std::unexpected(std::move(read.error()));
    return bytes;
}

// The device file in memory. A file that does not begin like a picture the
// decoder takes (PNG, JPEG, HEIF),
// or grows past the bound, is given up early: no thumbnail could come of it
// (a video would otherwise be read whole).
Result<std::vector<std::byte>> read_live_image(std::string_view udid, std::string_view path)
{
    auto client = backup::files::open_live_conduit(udid);
    if (!client) return fail(client.error().prefixed("AFC bağlantısı açılamadı: "));
    std::vector<std::byte> bytes;
    bool refused = false;
    auto read
        = device::afc::afc_read_file_to(*client, path, [&](std::span<const std::byte> chunk) -> Result<void> {
              bytes.insert(bytes.end(), chunk.begin(), chunk.end());
              bool judged = bytes.size() >= 12;
              if (bytes.size() > max_live_thumbnail_source_bytes || (judged && !is_decodable_image(bytes))) {
                  refused = true;
                  return fail(std::string(thumbnail_failed));
              }
              return {};
          });
    if (refused || (read && !is_decodable_image(bytes))) return fail(std::string(thumbnail_failed));
    if (!read) return fail(device_image_read_error(read.error().text()));
    return bytes;
}

// Writes the thumbnail under a temporary name beside its final one and
// renames it into place (a cache: no flush), and answers it. A cache that
// cannot be written costs only the caching: the thumbnail made is answered
// all the same.
Result<std::string> store_and_answer(const std::optional<fs::path>& finished, const std::string& jpeg)
{
    if (!finished) return data_url(jpeg);
    auto stored = platform::write_file_atomically(*finished, jpeg, 0600, platform::AtomicFile::Flush::No);
    if (!stored) {
        static std::atomic<bool> failure_logged { false };
        if (!failure_logged.exchange(true))
            core::log::warn(log_target, "Küçük resim önbelleğe yazılamadı: {}", stored.error().text());
    }
    return data_url(jpeg);
}

} // namespace

std::optional<fs::path> thumbnail_cache_dir()
{
    auto caches = platform::caches_dir();
    if (!caches) return std::nullopt;
    return *caches / "quarnel" / "thumbnails";
}

void sort_cache_entries_by_mtime(std::vector<ThumbnailCacheEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::pair(a.mtime_seconds, a.mtime_nanoseconds)
            < std::pair(b.mtime_seconds, b.mtime_nanoseconds);
    });
}

void prune_thumbnail_cache(const fs::path& folder, std::chrono::system_clock::time_point now)
{
    auto guarded = backup::deletion::CacheFolder::open(folder, std::nullopt);
    if (!guarded) return;
    const std::int64_t now_ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t max_age_ns = std::chrono::nanoseconds(thumbnail_max_age).count();
    std::vector<ThumbnailCacheEntry> entries;
    std::uint64_t total = 0;
    for (const auto& file : guarded->files()) {
        ThumbnailCacheEntry entry { file.name, file.info.modified_seconds, file.info.modified_nanoseconds,
            file.info.size };
        // Seconds as a 64-bit count of nanoseconds reach the year 2262.
        std::int64_t mtime_ns = entry.mtime_seconds * 1'000'000'000 + entry.mtime_nanoseconds;
        bool old = now_ns - mtime_ns > max_age_ns;
        if (old && guarded->remove_file(file.name)) continue;
        // What the age rule removed no longer counts towards the size.
        total += entry.size;
        if (!old) entries.push_back(std::move(entry));
    }
    if (total <= thumbnail_cache_limit) return;
    sort_cache_entries_by_mtime(entries);
    for (const auto& entry : entries) {
        if (total <= thumbnail_cache_target) return;
        if (guarded->remove_file(entry.name)) total -= std::min(total, entry.size);
    }
}

std::string device_image_read_error(std::string_view cause)
{
    return fmt::format("Cihazdan görsel okunamadı: {}", cause);
}

Result<std::string> generate_thumbnail_blocking(const ThumbnailRequest& request,
    const backup::format::OpenedBackup* backup, device::pairing::PairedDeviceCache& pairing)
{
    auto cache = open_cache_dir();
    if (thumbnail_request_counter.fetch_add(1) % thumbnail_prune_every == 0 && cache)
        prune_thumbnail_cache(*cache, std::chrono::system_clock::now());

    Source source = QZ_TRY(choose_source(request, backup));
    std::optional<fs::path> finished;
    if (cache) finished = *cache / fmt::format("{}.jpg", thumbnail_cache_key(source.key));
    if (finished)
        if (auto cached = cached_thumbnail(*finished)) return data_url(*cached);

    Result<std::string> rendered;
    if (source.backup_file) {
        rendered = render_thumbnail(*source.backup_file);
    } else if (source.encrypted) {
        auto bytes = QZ_TRY(read_encrypted_image(*source.encrypted));
        rendered = render_thumbnail(std::span<const std::byte>(bytes));
    } else {
        if (counts(request.device_udid))
            QZ_TRY_VOID(device::pairing::ensure_paired(pairing, *request.device_udid, request.link));
        auto bytes = QZ_TRY(read_live_image(request.device_udid.value_or(""), source.key.version));
        rendered = render_thumbnail(std::span<const std::byte>(bytes));
    }
    if (!rendered) return fail(std::string(thumbnail_failed));
    return store_and_answer(finished, *rendered);
}

} // namespace quarnel::readers::photos
