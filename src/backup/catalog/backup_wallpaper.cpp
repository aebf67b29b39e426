/*
 * Finds the wallpaper of a device in its local backups and returns it as a data URL, and reads the
 * device's product type from the same folders. `device_backup_folders` collects the candidates;
 * `find_backup_wallpaper` then goes from an index row to the stored file, and `picture_of` turns
 * its bytes into the URL. A failed step moves on to the next query or folder, so callers get a
 * result or none, without a reason. Nothing is cached: each call searches the disk again.
 */
#include "backup/catalog/backup_wallpaper.h"

#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "device/services/wallpaper/cpbitmap.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <span>
#include <string_view>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::wallpaper";
// A full-screen bitmap of the largest tablets is about 50 MB.
constexpr std::size_t max_backup_wallpaper_bytes = 96 << 20;
constexpr std::size_t max_info_plist_bytes = 4 << 20;

// The places a backup keeps its wallpapers, best first.
constexpr std::string_view backup_wallpaper_queries[] = {
    "SELECT fileID, relativePath FROM Files WHERE domain='HomeDomain' AND "
    "relativePath='Library/SpringBoard/LockBackground.cpbitmap' LIMIT 1;",
    "SELECT fileID, relativePath FROM Files WHERE domain='HomeDomain' AND "
    "relativePath='Library/SpringBoard/HomeBackground.cpbitmap' LIMIT 1;",
    "SELECT fileID, relativePath FROM Files WHERE domain='HomeDomain' AND relativePath LIKE "
    "'%LockBackgroundThumbnail.jpg%' LIMIT 1;",
    "SELECT fileID, relativePath FROM Files WHERE domain='HomeDomain' AND relativePath LIKE "
    "'Library/Wallpaper/%' AND (relativePath LIKE '%.jpg' OR relativePath LIKE '%.png') LIMIT 1;",
};

// The span borrows the string's storage, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The picture of one stored file, by the type its relative path names.
std::optional<std::string> picture_of(const std::string& bytes, const std::string& relative_path)
{
    // The raw bitmap has to be decoded and becomes a PNG; JPEG and PNG files below are embedded
    // byte for byte. The path's ending decides the type, and the content of those two is not
    // checked.
    if (relative_path.ends_with(".cpbitmap")) {
        auto png = device::services::wallpaper::decode_cpbitmap(bytes_of(bytes));
        if (!png) return std::nullopt;
        log::info(log_target, "Extracted and decoded cpbitmap wallpaper from backup: {}", relative_path);
        return core::data_url("image/png", *png);
    }
    if (relative_path.ends_with(".jpg") || relative_path.ends_with(".jpeg")) {
        log::info(log_target, "Extracted JPEG wallpaper from backup: {}", relative_path);
        return core::data_url("image/jpeg", bytes_of(bytes));
    }
    if (relative_path.ends_with(".png")) {
        log::info(log_target, "Extracted PNG wallpaper from backup: {}", relative_path);
        return core::data_url("image/png", bytes_of(bytes));
    }
    // Reached when the path has none of the endings above, for example when text follows ".jpg",
    // which the thumbnail query's pattern allows. The caller then tries its next query.
    return std::nullopt;
}

// Tests just for the presence of the index file; whether it can be opened shows later, in
// `find_backup_wallpaper`.
bool holds_index(const fs::path& folder)
{
    return platform::file_status(folder / layout::index_file).has_value();
}

// Returns the identifier as stored, not the display name that `read_backup_summary` puts into its
// summary.
std::optional<std::string> product_type_of(const fs::path& folder)
{
    auto bytes = platform::read_regular(folder / layout::info_file, max_info_plist_bytes);
    if (!bytes) return std::nullopt;
    auto plist = core::decode_plist(std::string_view(*bytes));
    if (!plist || !plist->as_dict()) return std::nullopt;
    const core::PlistValue* type = plist->as_dict()->find("Product Type");
    if (!type || !type->as_string()) return std::nullopt;
    return *type->as_string();
}

} // namespace

std::optional<std::string> find_backup_wallpaper(const fs::path& backup_folder)
{
    auto index = format::open_plain_index(backup_folder);
    if (!index) return std::nullopt;
    // The order of the queries is the order of preference. Each looks at a single row, so when
    // that row's file cannot be read or decoded, the search goes on with the next query and not
    // with another match of the same one.
    for (auto sql : backup_wallpaper_queries) {
        auto statement = core::Statement::prepare(index->get(), sql);
        if (!statement) continue;
        auto row = statement->step();
        // The first test covers a failed step, the second a query that ran but matched nothing.
        if (!row || !*row) continue;
        auto file_id = statement->text_if_text(0);
        auto relative_path = statement->text_if_text(1);
        if (!file_id || !relative_path) continue;
        // The index names a file by its id, not by its location; this call maps the id to the
        // stored file's path in the backup folder.
        auto stored = format::plain_backup_file_path(backup_folder, *file_id);
        if (!stored) continue;
        auto bytes = platform::read_regular(*stored, max_backup_wallpaper_bytes);
        if (!bytes) continue;
        if (auto picture = picture_of(*bytes, *relative_path)) return picture;
    }
    return std::nullopt;
}

// Looks for folders named `udid` directly under a root and one level further down: Backups/udid,
// then Backups/x/udid. The application's root comes before the system's, and both callers depend
// on this order.
std::vector<fs::path> device_backup_folders(std::string_view udid)
{
    std::vector<fs::path> folders;
    if (!platform::home_dir()) return folders;
    std::vector<fs::path> roots;
    if (auto support = platform::app_support_dir()) roots.push_back(*support / "Backups");
    if (auto system = platform::system_backup_dir()) roots.push_back(*system);
    for (const auto& root : roots) {
        if (holds_index(root / udid)) folders.push_back(root / udid);
        // An unreadable root adds no nested folders, but a direct match found just above is kept.
        auto entries = platform::list_folder(root);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            fs::path folder = root / entry.name;
            auto status = platform::file_status(folder);
            if (!status || !status->is_directory()) continue;
            if (holds_index(folder / udid)) folders.push_back(folder / udid);
        }
    }
    return folders;
}

// The loop does not stop at the first hit: each readable type replaces the one before, so the last
// folder that has one decides.
std::optional<std::string> device_backups_product_type(std::string_view udid)
{
    std::optional<std::string> product_type;
    for (const auto& folder : device_backup_folders(udid))
        if (auto type = product_type_of(folder)) product_type = std::move(type);
    return product_type;
}

// Here the first folder with a usable picture wins, so a wallpaper under the application's root is
// preferred to one under the system's.
std::optional<std::string> device_backups_wallpaper(std::string_view udid)
{
    for (const auto& folder : device_backup_folders(udid))
        if (auto picture = find_backup_wallpaper(folder)) return picture;
    return std::nullopt;
}

} // namespace quarnel::backup::catalog
