// The files of a connected device as the user browses them without a backup:
// a walk of the device's media folders over its file conduit ("com.apple.afc"),
// filtered by a text and answered in pages of the same records as a backup's
// listing, and the export of one listed file to a place the user chooses.
//
// Device files are told apart from backup files by their IDs, "live:" and the
// live path: the path below the conduit's root, a root folder name and then
// "/" and a name per level. Every entry's domain is "iPhone Media".
//
// Both operations first make sure that this computer is paired with the
// device when a UDID is given, and every call opens its own conduit
// connection and closes it before it answers; nothing is kept between calls.
// An export streams the file into a temporary file beside the chosen one and
// puts it under the chosen name only once every byte the device reported has
// arrived: a broken transfer never leaves a partial file under that name, and
// a file is never held whole in memory.
#pragma once

#include "backup/files/backup_file_records.h"
#include "core/result.h"
#include "device/afc/afc_client.h"
#include "device/pairing/pairing.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {
class Dialogs;
} // namespace quarnel::platform

namespace quarnel::backup::files {

inline constexpr std::string_view live_file_id_prefix = "live:";
inline constexpr std::string_view live_media_domain = "iPhone Media";

// The walk's bounds: the folders it starts from, in order (level 1), the
// levels it lists, the entries it collects, and the folders it queues for
// each next level; a listing page's size.
inline constexpr std::string_view live_root_folders[]
    = { "DCIM", "Downloads", "Books", "Recordings", "PhotoData", "PublicStaging", "iTunes_Control" };
inline constexpr int live_walk_levels = 3;
inline constexpr std::size_t live_walk_max_entries = 5000;
inline constexpr std::size_t live_walk_max_queued_folders = 350;
inline constexpr std::size_t live_page_size = 200;

// The failure texts of this module's own checks.
inline constexpr std::string_view live_connection_failure = "Canlı dosya bağlantısı başlatılamadı: ";
inline constexpr std::string_view invalid_live_path = "Geçersiz canlı dosya yolu / Invalid live file path";
inline constexpr std::string_view invalid_live_file_name = "Geçersiz dosya adı / Invalid filename";

// ensure_paired(udid, link) unless the UDID is blank.
Result<void> pair_unless_blank(
    device::pairing::PairedDeviceCache& pairing, std::string_view udid, device::pairing::DeviceLink link);

// The conduit ("com.apple.afc") of the device `udid` names, or of the first
// attached device for an empty UDID; the failures of the device list, of
// choose_device_id and of open_service_connection unchanged.
Result<device::afc::AfcClient> open_live_conduit(std::string_view udid);

// True when `path` is a live path the walk may list and an export may read:
// not empty, not starting with "/", no "/"-separated segment that is exactly
// "..", and no line feed, carriage return or double quote.
bool validate_live_path(std::string_view path);

// True when the folded name or relative path of `entry` contains
// `folded_query` (already folded with core::search_fold); an empty query matches
// every entry.
bool live_entry_matches(std::string_view folded_query, const BackupFileEntry& entry);

// The value of a "st_size" attribute: an optional "+" and then decimal
// digits only, within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_live_size(std::string_view text);

// What a walk collected, in walk order, and whether it stopped at a limit.
struct LiveWalk {
    std::vector<BackupFileEntry> entries;
    bool truncated = false;
};

// The page of `walk` for a query: the entries that live_entry_matches keeps
// (the query lower-cased here), sorted by relative path in byte order, after
// skipping `offset`, at most 200; `truncated` is the walk's.
BackupFilePage page_live_entries(LiveWalk walk, std::string_view query, std::uint32_t offset);

// The listing. When `udid` is not blank, ensure_paired(udid, link) first, its
// coded failure unchanged; then the device (the first attached one for an
// empty UDID) and its conduit, whose failures come as "Canlı dosya bağlantısı
// başlatılamadı: " and their text. The walk lists the root folders and two
// levels below them, breadth first: a folder that cannot be listed is
// skipped; an entry whose path is no valid live path is skipped; an entry
// whose attributes cannot be read counts as a file of unknown size; folders
// are queued (at most 350 a level, beyond that `truncated`), everything else
// is an entry, and the 5000th entry ends the walk with `truncated`. Then
// page_live_entries. Blocks on the device for the whole walk, with one
// attribute query per entry: run it on the blocking pool.
Result<BackupFilePage> walk_live_files(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view query, std::uint32_t offset);

// walk_live_files under the command's name.
Result<BackupFilePage> list_live_files(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view query, std::uint32_t offset);

// Copies the live file at `live_path` from the device to `destination`. The
// file is streamed into a new temporary file in the destination's folder
// (mode 0666 less the file-creation mask), flushed to disk, and renamed to
// `destination`, replacing a file there, only when the byte count equals the
// device's "st_size" for a regular file (a link's size is its target's name,
// so a link's content is taken as the device ends it). On any failure the
// temporary file is removed and `destination` is untouched. Failures: the
// device-link texts unchanged (device not found, conduit, attributes, open,
// read), "Dosya aktarımı eksik kaldı / File transfer incomplete: {} of {}
// bytes" (received, reported), the OS error text for the destination.
// Where the destination's file system refuses the name, the file goes to
// its portable name beside it, replacing nothing
// (AtomicFile::create_for_export); `written`, when given, tells the path.
// Blocking: the blocking pool.
Result<std::uint64_t> download_live_file(std::string_view udid, std::string_view live_path,
    const std::filesystem::path& destination, std::filesystem::path* written = nullptr);

// The export of a "live:" file ID: ensure_paired (when the UDID is not blank;
// its failure unchanged), then the ID's checks
// ("Geçersiz canlı dosya yolu / Invalid live file path" for a missing prefix
// or an invalid live path, "Geçersiz dosya adı / Invalid filename" when the
// path has no file name), all before any dialog; then the save dialog
// suggesting the file name ("CANCELLED" when closed), waited for on the
// calling thread (the dialog itself runs on the main thread); then
// download_live_file. Answers the path written (lossy UTF-8). Blocks on the
// device and the file system: the blocking pool. The dialog's buttons speak
// `language` (none: the toolkit's).
Result<std::string> export_live_file(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view file_id, platform::Dialogs& dialogs,
    const std::optional<std::string>& language);

} // namespace quarnel::backup::files
