// Saving selected photos and videos into a folder on this computer: backup
// files copied out of the backup (the decrypted copies of an unlocked one),
// device files streamed over the file conduit, each by worker threads of the
// run. Every file is written under a ".partial" name created exclusively and
// gets its final name only when every byte has arrived and is flushed to
// disk; a final name never replaces a file (the rename refuses to, and the
// next unique name is taken). One flush covers a whole batch, and, when the
// caller says more batches follow, the batches of several calls: the flush
// of the file system costs about as much for 25 files as for thousands. Every file keeps its date: the
// "LastModified" the backup's index records, or the device's "st_mtime",
// set on the partial file before it is renamed into place. A backup ID is
// looked up in the index on its own, so one call of a batched export costs
// its batch, not the camera roll. Runs on the blocking pool; device files
// are read by workers it starts, backup files copied on the process's thread
// pool (oneTBB), and all of its work ends before it returns.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/export_report.h"
#include "core/json.h"
#include "core/result.h"
#include "device/pairing/pairing.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::photos {

// JSON keys exportedCount, succeededCount, failedCount, skippedCount,
// totalBytes, exportPath, failedFileIds, in this order; then failures (why
// each failed id failed) and renamedFiles (the files the destination took
// only under a portable name), core/export_report.h.
struct PhotoExportResult {
    std::uint64_t exported_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t total_bytes = 0;
    std::string export_path;
    std::vector<std::string> failed_file_ids;
    core::ExportReport report;
};

Json to_json(const PhotoExportResult& result);

// Download workers: at most 4, at most 2 over the network; copy workers: 4.
inline constexpr std::size_t max_download_workers = 4;
inline constexpr std::size_t max_network_download_workers = 2;
inline constexpr std::size_t max_copy_workers = 4;

struct PhotoExportRequest {
    std::vector<std::string> file_ids; // backup file IDs and "live:" ids, mixed
    std::filesystem::path output_dir;
    std::optional<std::string> device_udid;
    device::pairing::DeviceLink link = device::pairing::DeviceLink::Usb;
    std::optional<std::string> reuse_export_dir; // blank counts as none
    // More calls into the same folder follow: this call's complete files
    // wait to be flushed and placed by a later one (see export_photos_worker).
    bool more_batches = false;
    std::size_t copy_workers = max_copy_workers; // fewer only to measure the workers' gain
};

// The run. The export folder is the reuse folder, or the output folder and
// "Photos_Export_%Y%m%d_%H%M%S" (local time), made with its parents. Device
// files reserve their names first; with a UDID that is not blank the device
// is paired first (its failure text ends the run). A backup file must be in
// the backup's camera roll (a row of "CameraRollDomain" under "Media/DCIM/"
// whose file resolves), found by one indexed lookup of its ID. A failed id
// is listed in failedFileIds (device files, then backup files, each in the
// order given, then files whose rename failed). A file is counted exported
// by the call that places it: with more_batches a call's complete files
// wait and count in neither (unless its folder's files have waited more
// than two seconds, or eight times as long as the folder's last flush took
// when that is longer: then it places them all); the next call without it,
// even one of no ids, flushes once and places and counts every file
// waiting for that folder with its own. Fails only with "Failed to create
// photos export folder: {}" or ensure_paired's text. Backup files are read
// from `backup` (none: every backup file fails); the device's pairing is
// confirmed through `pairing`.
Result<PhotoExportResult> export_photos_worker(const PhotoExportRequest& request,
    const backup::format::OpenedBackup* backup, device::pairing::PairedDeviceCache& pairing);

// The clash tag of an id: a device path with "/" made "_", or a backup file
// ID, cut to 8 or 4 bytes at a character boundary ("file" for a shorter ID).
std::string clash_tag_for(std::string_view file_id);

// The destination for `name` in `folder`, reserved in `taken`: the name
// itself, then stem_tag.ext (a non-empty tag, on the first clash), then
// stem_2.ext, stem_3.ext... A name clashes when it is taken in this run, or
// when the folder holds it or its ".partial" file.
std::filesystem::path unique_export_name(const std::filesystem::path& folder, std::string_view name,
    std::set<std::string>& taken, std::string_view clash_tag);

// Flushes and places the complete files that calls with more_batches left
// waiting, of every folder. For the application's quit: an export cut off
// between its calls leaves no complete photo under a partial name.
void place_waiting_exports();

// IMG_0001.HEIC gives IMG_0001.HEIC.partial, NOTE gives NOTE..partial.
std::filesystem::path partial_path_for(const std::filesystem::path& destination);

#if QUARNEL_TEST_HOOKS
// From the `count`th on, a device export's worker threads are refused as if
// the system could make no more (SIZE_MAX: none refused). Tests only.
void allow_started_workers_for_test(std::size_t count);
#endif

} // namespace quarnel::readers::photos
