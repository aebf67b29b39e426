// Thumbnails for the photo grid, served from a cache folder of this user's
// own: a photo of a backup or of a connected device is decoded once, fitted
// into 400 x 400 and stored as a JPEG named by its cache key; later requests
// read the file back. The folder is private (mode 0700, owned by this user,
// no link on the way; a folder of this user's of another mode is made 0700
// again, a link or a stranger's folder refused and logged once), pruned by
// age and total size on every 64th request
// of the process, and emptied by the cache commands ("thumbnails"). A
// thumbnail gets its name only by a rename, so a reader sees either no file
// or a whole one. Runs on the blocking pool; requests may overlap freely
// (two process-wide atomic counters, no lock).
#pragma once

#include "backup/format/opened_backup.h"
#include "core/result.h"
#include "device/pairing/pairing.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::photos {

inline constexpr std::uint64_t thumbnail_prune_every = 64;
inline constexpr std::chrono::seconds thumbnail_max_age { 604800 };
// Pruning starts above the limit and deletes the oldest files down to the target.
inline constexpr std::uint64_t thumbnail_cache_limit = 262144000;
inline constexpr std::uint64_t thumbnail_cache_target = 131072000;
// A device file larger than this is not read for a thumbnail.
inline constexpr std::uint64_t max_live_thumbnail_source_bytes = 256ull * 1024 * 1024;

inline constexpr std::string_view thumbnail_failed = "Could not generate thumbnail";

// The cache folder: "quarnel/thumbnails" in this user's cache folder; none
// without a home folder (there is no shared fallback).
std::optional<std::filesystem::path> thumbnail_cache_dir();

// One file of a pruning pass.
struct ThumbnailCacheEntry {
    std::string name;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    std::uint64_t size = 0;
};

// Oldest first (seconds, then nanoseconds); equal times keep their order.
void sort_cache_entries_by_mtime(std::vector<ThumbnailCacheEntry>& entries);

// One pass over the regular files of the folder (deleting through the
// deletion guard): files older than 7 days go; when the files that remain
// add up to more than the limit, the oldest of them go until they add up to
// the target at most. A file exactly 7 days old stays, as does one dated in
// the future.
void prune_thumbnail_cache(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

struct ThumbnailRequest {
    std::string file_id; // a backup file ID, or "live:" and a device path
    std::optional<std::string> backup_path; // blank counts as none
    std::optional<std::string> device_udid; // blank counts as none for the key and pairing
    device::pairing::DeviceLink link = device::pairing::DeviceLink::Usb;
};

// "Cihazdan görsel okunamadı: {}".
std::string device_image_read_error(std::string_view cause);

// "data:image/jpeg;base64," and the thumbnail file. Fails with "Invalid live
// media path", "Source file not found in backup manifest", "Resolved backup
// source file does not exist on disk", "Cannot read source file metadata:
// {}", "No valid backup or device source provided for thumbnail", "AFC
// bağlantısı açılamadı: {}", device_image_read_error, thumbnail_failed, or
// ensure_paired's text unchanged. A cached live thumbnail is answered
// without contacting the device.
// A backup file is found through `backup`, the request's backup opened as it
// lies (BackupReading::AsItLies; null when the request names none); a
// device's pairing is confirmed through `pairing`.
Result<std::string> generate_thumbnail_blocking(const ThumbnailRequest& request,
    const backup::format::OpenedBackup* backup, device::pairing::PairedDeviceCache& pairing);

} // namespace quarnel::readers::photos
