#include "backup/catalog/backup_wallpaper.h"

#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "device/services/wallpaper/cpbitmap.h"
#include "platform/files/regular_files.h"

#include <span>
#include <string_view>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::wallpaper";
// A full-screen bitmap of the largest tablets is about 50 MB.
constexpr std::size_t max_backup_wallpaper_bytes = 96 << 20;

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

std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The picture of one stored file, by the type its relative path names.
std::optional<std::string> picture_of(const std::string& bytes, const std::string& relative_path)
{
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
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_backup_wallpaper(const fs::path& backup_folder)
{
    auto index = format::open_plain_index(backup_folder);
    if (!index) return std::nullopt;
    for (auto sql : backup_wallpaper_queries) {
        auto statement = core::Statement::prepare(index->get(), sql);
        if (!statement) continue;
        auto row = statement->step();
        if (!row || !*row) continue;
        auto file_id = statement->text_if_text(0);
        auto relative_path = statement->text_if_text(1);
        if (!file_id || !relative_path) continue;
        auto stored = format::plain_backup_file_path(backup_folder, *file_id);
        if (!stored) continue;
        auto bytes = platform::read_regular_file(*stored, max_backup_wallpaper_bytes);
        if (!bytes) continue;
        if (auto picture = picture_of(*bytes, *relative_path)) return picture;
    }
    return std::nullopt;
}

} // namespace quarnel::backup::catalog
