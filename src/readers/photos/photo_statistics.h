// Figures about a backup's photo library, read from its "Photos.sqlite":
// how many assets of which kind, favourites, hidden, trashed and located
// ones, detected faces, the camera models, the albums by size and groups of
// duplicate photos. Each figure comes from its own statement over the
// columns the library's version has; one it cannot give is unknown (null,
// and what is missing named), never zero, and the others stand. The library is opened like
// every app database of a backup: an unlocked encrypted backup's decrypted
// copy, with its "-wal" log applied when the backup holds one. Blocks on the
// database: the blocking pool.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::photos {

inline constexpr std::string_view photos_library_domain = "CameraRollDomain";
inline constexpr std::string_view photos_library_path = "Media/PhotoData/Photos.sqlite";
// The file ID of that domain and path, used when the index does not list it.
inline constexpr std::string_view photos_library_file_id = "12b144c0bd44f2b3dffd9186d3f9c05b917cee25";
inline constexpr std::string_view photos_library_missing = "Photos.sqlite veri tabanı yedeklemede bulunamadı";
inline constexpr std::string_view photos_library_unreadable = "Photos.sqlite okunamadı: ";
inline constexpr std::size_t max_duplicate_groups = 25;

// JSON keys title, kind, assetCount.
struct PhotoAlbumSummary {
    std::string title;
    std::int64_t kind = 0;
    std::uint64_t asset_count = 0;
};

// JSON keys hash, filenames, fileSize, count.
struct DuplicatePhotoGroup {
    std::string hash;
    std::vector<std::string> filenames;
    std::uint64_t file_size = 0;
    std::uint64_t count = 0;
};

// JSON keys totalAssets, photoCount, videoCount, livePhotoCount,
// favoritesCount, hiddenCount, trashedCount, gpsTaggedCount,
// detectedFacesCount, albums, duplicates, cameraModels, missing. A figure
// the library cannot give (its version lacks the column or table, or the
// value is unreadable) is null, never 0.
struct PhotoIntelligenceReport {
    std::optional<std::uint64_t> total_assets;
    std::optional<std::uint64_t> photo_count;
    std::optional<std::uint64_t> video_count;
    std::optional<std::uint64_t> live_photo_count;
    std::optional<std::uint64_t> favorites_count;
    std::optional<std::uint64_t> hidden_count;
    std::optional<std::uint64_t> trashed_count;
    std::optional<std::uint64_t> gps_tagged_count;
    std::optional<std::uint64_t> detected_faces_count;
    std::vector<PhotoAlbumSummary> albums;
    std::vector<DuplicatePhotoGroup> duplicates;
    std::vector<std::string> camera_models;
    // What the library lacks, so that a figure or list is not known: a table
    // ("ZDETECTEDFACE"), a column ("ZGENERICASSET.ZFAVORITE"), or
    // "Z_<n>ASSETS" for the album link table; in the report's order.
    std::vector<std::string> missing;
};

Json to_json(const PhotoIntelligenceReport& report);

// The report of the library on `db`, in the form its model version has:
// the assets in ZASSET (iOS 14 and later) or ZGENERICASSET (before), each
// figure from its column where the library has it. Located assets are
// those whose latitude is neither NULL nor the -180 the library stores for
// "no location". The album link table is found by its columns and the
// model's entity numbers. Fails with photos_library_unreadable and what is
// missing when there is no asset table, or its schema cannot be read.
Result<PhotoIntelligenceReport> read_photo_intelligence_report(sqlite3* db);

// Opens the backup's library and reads it. Fails with
// photos_library_missing when neither the index nor the store under its
// standard file ID holds it, or with the texts of opening the database.
Result<PhotoIntelligenceReport> photo_intelligence_worker(const backup::format::OpenedBackup& backup);

// The same for a folder whose opening failed with `failure`: the
// locked-backup notice of an encrypted backup that is not unlocked is
// answered as it is; without a readable index, the store under the library's
// standard file ID is read in place (photos_library_missing when it is not
// there).
Result<PhotoIntelligenceReport> photo_intelligence_unopened(
    const std::filesystem::path& backup_folder, const backup::format::BackupOpenFailure& failure);

} // namespace quarnel::readers::photos
