// The photos and videos of a camera roll, from a backup's index or from the
// "DCIM" folders of a connected device over its file conduit. A backup file
// is named by its index file ID, a device file by "live:" and its device path
// ("live:DCIM/100APPLE/IMG_0001.HEIC"); the thumbnails and the export take
// these ids back. Backups and the device are only read. Every function blocks
// on the database, the file system or the device: the blocking pool.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"
#include "device/pairing/pairing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::photos {

// One listed file; JSON keys fileId, filename, relativePath, fileSize,
// formattedSize, mediaType, extension, in this order.
struct BackupPhoto {
    std::string file_id;
    std::string filename;
    std::string relative_path;
    std::uint64_t file_size = 0;
    std::string formatted_size;
    std::string media_type; // "photo", "video" or "other"
    std::string extension; // upper-cased, without the dot; "" when none
};

Json to_json(const BackupPhoto& photo);
Json to_json(const std::vector<BackupPhoto>& photos);
// The compact text of to_json(photos), written straight: a camera roll of
// tens of thousands of files costs a Json object of each several times over.
std::string to_json_text(const std::vector<BackupPhoto>& photos);

// Every index row of "CameraRollDomain" under "Media/DCIM/" whose file
// resolves, in descending relative-path order; the size is the resolved
// file's (0 when it cannot be read). Rows that cannot be read as text or do
// not resolve are left out; a failure while stepping ends the list there.
// Fails with "Query prepare failed: {}" or "Query failed: {}", both
// STORE_UNREADABLE with the store "manifest".
Result<std::vector<BackupPhoto>> list_camera_roll_files(const backup::format::OpenedBackup& backup);
// The same list as to_json_text writes it, each part of it written as its
// files are looked at.
Result<std::string> camera_roll_json_text(const backup::format::OpenedBackup& backup);

// The device source (a command with a backup path that is not blank lists
// the backup's camera roll instead): ensure_paired when the UDID is not blank
// (its text unchanged), the conduit of the device (the first one for no
// UDID; failures "Cihaz medya bağlantısı başlatılamadı: {}"), then the DCIM
// folders that is_dcim_folder_name keeps, in descending byte order, and in
// each the entries in the device's order: names beginning with "." and
// sub-folders are left out; a folder that cannot be listed is skipped; an
// entry without attributes has size 0. No "DCIM" (the device answers that
// it cannot list it) gives an empty list; a failure to read the device (a
// time-out, an I/O error, on any folder or entry) fails the list with the
// transport's failure, its code kept.
Result<std::vector<BackupPhoto>> list_device_dcim_photos(std::optional<std::string_view> udid,
    device::pairing::DeviceLink link, device::pairing::PairedDeviceCache& pairing);

} // namespace quarnel::readers::photos
