#include "readers/photos/photo_statistics.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "core/ascii_text.h"
#include "core/sqlite.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

#include <algorithm>
#include <fmt/format.h>
#include <sqlite3.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

// Totals; the library stores -180 in ZLATITUDE for an asset without a location.
constexpr std::string_view totals_sql
    = "SELECT count(*), coalesce(sum(CASE WHEN ZKIND = 0 THEN 1 ELSE 0 END), 0), "
      "coalesce(sum(CASE WHEN ZKIND = 1 THEN 1 ELSE 0 END), 0), "
      "coalesce(sum(CASE WHEN ZKINDSUBTYPE = 2 THEN 1 ELSE 0 END), 0), coalesce(sum(ZFAVORITE), 0), "
      "coalesce(sum(ZHIDDEN), 0), coalesce(sum(ZTRASHEDSTATE), 0), "
      "coalesce(sum(CASE WHEN ZLATITUDE IS NOT NULL AND ZLATITUDE <> -180 THEN 1 ELSE 0 END), 0) "
      "FROM ZASSET;";
constexpr std::string_view faces_sql = "SELECT count(*) FROM ZDETECTEDFACE;";
constexpr std::string_view camera_models_sql = "SELECT DISTINCT ZCAMERAMODEL FROM ZEXTENDEDATTRIBUTES WHERE "
                                               "ZCAMERAMODEL IS NOT NULL ORDER BY ZCAMERAMODEL ASC;";
constexpr std::string_view duplicates_sql
    = "SELECT attr.ZORIGINALSTABLEHASH, coalesce(attr.ZORIGINALFILESIZE, 0), count(*), "
      "group_concat(a.ZFILENAME, ', ') FROM ZADDITIONALASSETATTRIBUTES attr JOIN ZASSET a ON a.Z_PK = "
      "attr.ZASSET WHERE attr.ZORIGINALSTABLEHASH IS NOT NULL GROUP BY attr.ZORIGINALSTABLEHASH HAVING "
      "count(*) > 1 ORDER BY count(*) DESC LIMIT 25;";

std::optional<std::int64_t> integer_at(const core::Statement& statement, int column)
{
    if (statement.column_type(column) != SQLITE_INTEGER) return std::nullopt;
    return statement.int64(column);
}

std::optional<std::uint64_t> count_at(const core::Statement& statement, int column)
{
    auto value = integer_at(statement, column);
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::optional<std::string> text_at(const core::Statement& statement, int column)
{
    auto text = statement.text_if_text(column);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// Runs a statement and hands each row to `read`, which gives false for a
// row it cannot read (skipped). A statement that cannot be prepared gives
// nothing; a step error ends the rows.
template<typename Read> void for_each_row(sqlite3* db, std::string_view sql, Read read)
{
    auto statement = core::Statement::prepare(db, sql);
    if (!statement) return;
    for (;;) {
        auto row = statement->step();
        if (!row || !*row) return;
        (void)read(*statement);
    }
}

// Z_<n><suffix> with n one or more digits.
bool is_numbered_name(std::string_view name, std::string_view suffix)
{
    if (!name.starts_with("Z_") || !name.ends_with(suffix) || name.size() <= 2 + suffix.size()) return false;
    auto digits = name.substr(2, name.size() - 2 - suffix.size());
    return std::all_of(digits.begin(), digits.end(), core::is_ascii_digit);
}

struct AlbumLinkTable {
    std::string table; // Z_<n>ASSETS
    std::string album_column; // Z_<n>ALBUMS
    std::string asset_column; // Z_<m>ASSETS
};

// The album-to-asset link table: its name and columns carry the entity
// numbers of the library's model version (Z_26ASSETS with Z_26ALBUMS and
// Z_3ASSETS on one, Z_33ASSETS on a later one).
std::optional<AlbumLinkTable> find_album_link_table(sqlite3* db)
{
    std::vector<std::string> tables;
    for_each_row(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;",
        [&](const core::Statement& row) {
            auto name = text_at(row, 0);
            if (!name || !is_numbered_name(*name, "ASSETS")) return false;
            tables.push_back(std::move(*name));
            return true;
        });
    for (const auto& table : tables) {
        std::string album_column = table.substr(0, table.size() - 6) + "ALBUMS";
        std::optional<std::string> asset_column;
        bool has_album_column = false;
        // The name is checked above: "Z_", digits and "ASSETS" only.
        for_each_row(db, fmt::format("PRAGMA table_info(\"{}\");", table), [&](const core::Statement& row) {
            auto column = text_at(row, 1);
            if (!column) return false;
            if (*column == album_column) has_album_column = true;
            if (is_numbered_name(*column, "ASSETS") && !asset_column) asset_column = *column;
            return true;
        });
        if (has_album_column && asset_column)
            return AlbumLinkTable { table, std::move(album_column), std::move(*asset_column) };
    }
    return std::nullopt;
}

void read_totals(sqlite3* db, PhotoIntelligenceReport& report)
{
    std::uint64_t* targets[] = { &report.total_assets, &report.photo_count, &report.video_count,
        &report.live_photo_count, &report.favorites_count, &report.hidden_count, &report.trashed_count,
        &report.gps_tagged_count };
    bool read = false;
    for_each_row(db, totals_sql, [&](const core::Statement& row) {
        if (read) return false;
        std::uint64_t values[std::size(targets)] = {};
        for (int column = 0; column < static_cast<int>(std::size(targets)); ++column) {
            auto value = count_at(row, column);
            if (!value) return false;
            values[column] = *value;
        }
        for (std::size_t i = 0; i < std::size(targets); ++i)
            *targets[i] = values[i];
        read = true;
        return true;
    });
}

std::vector<std::string> split_file_names(std::string_view joined)
{
    std::vector<std::string> names;
    for (;;) {
        auto comma = joined.find(',');
        names.emplace_back(core::trim_white_space(joined.substr(0, comma)));
        if (comma == std::string_view::npos) return names;
        joined.remove_prefix(comma + 1);
    }
}

} // namespace

PhotoIntelligenceReport read_photo_intelligence_report(sqlite3* db)
{
    PhotoIntelligenceReport report;
    read_totals(db, report);
    for_each_row(db, faces_sql, [&](const core::Statement& row) {
        auto faces = count_at(row, 0);
        if (faces) report.detected_faces_count = *faces;
        return faces.has_value();
    });
    for_each_row(db, camera_models_sql, [&](const core::Statement& row) {
        auto model = text_at(row, 0);
        if (!model) return false;
        std::string trimmed(core::trim_white_space(*model));
        if (!trimmed.empty()
            && std::find(report.camera_models.begin(), report.camera_models.end(), trimmed)
                == report.camera_models.end())
            report.camera_models.push_back(std::move(trimmed));
        return true;
    });
    if (auto link = find_album_link_table(db)) {
        auto sql
            = fmt::format("SELECT a.ZTITLE, a.ZKIND, count(l.\"{2}\") FROM ZGENERICALBUM a JOIN \"{0}\" l "
                          "ON a.Z_PK = l.\"{1}\" WHERE a.ZTITLE IS NOT NULL GROUP BY a.Z_PK ORDER BY "
                          "count(l.\"{2}\") DESC;",
                link->table, link->album_column, link->asset_column);
        for_each_row(db, sql, [&](const core::Statement& row) {
            auto title = text_at(row, 0);
            auto kind = integer_at(row, 1);
            auto count = count_at(row, 2);
            if (!title || !kind || !count) return false;
            report.albums.push_back({ std::move(*title), *kind, *count });
            return true;
        });
    }
    for_each_row(db, duplicates_sql, [&](const core::Statement& row) {
        auto hash = text_at(row, 0);
        auto size = count_at(row, 1);
        auto count = count_at(row, 2);
        std::optional<std::string> names = row.is_null(3) ? std::optional<std::string>("") : text_at(row, 3);
        if (!hash || !size || !count || !names) return false;
        DuplicatePhotoGroup group { std::move(*hash), {}, *size, *count };
        if (!row.is_null(3)) group.filenames = split_file_names(*names);
        report.duplicates.push_back(std::move(group));
        return true;
    });
    return report;
}

namespace {

// The open library: through the index and open_backup_sqlite (companions
// applied), or a file found under the standard ID opened in place.
struct OpenLibrary {
    std::optional<backup::format::BackupSqliteHandle> handle;
    core::SqliteDb in_place;
    sqlite3* db() const { return handle ? handle->db() : in_place.get(); }
};

Result<OpenLibrary> open_in_place(const std::optional<fs::path>& file)
{
    if (!file)
        return fail_as(ErrorCode::StoreMissing, std::string(photos_library_missing),
            { { "store", "photos" }, { "file", "Photos.sqlite" } });
    return OpenLibrary { std::nullopt, QZ_TRY(core::open_sqlite_immutable(*file)) };
}

Result<OpenLibrary> open_library(const backup::format::OpenedBackup& backup)
{
    auto indexed = backup::format::find_file_id(backup.index(), photos_library_domain, photos_library_path);
    if (indexed && *indexed && backup.resolve(**indexed)) {
        auto handle
            = QZ_TRY(backup::format::open_backup_sqlite(backup, photos_library_domain, photos_library_path));
        return OpenLibrary { std::move(handle), {} };
    }
    return open_in_place(backup.resolve(photos_library_file_id));
}

} // namespace

Result<PhotoIntelligenceReport> photo_intelligence_worker(const backup::format::OpenedBackup& backup)
{
    auto library = QZ_TRY(open_library(backup));
    return read_photo_intelligence_report(library.db());
}

Result<PhotoIntelligenceReport> photo_intelligence_unopened(
    const fs::path& backup_folder, const backup::format::BackupOpenFailure& failure)
{
    if (failure.locked()) return fail(failure);
    // No readable index: the store under the standard ID may still hold it.
    auto library = QZ_TRY(
        open_in_place(backup::format::plain_backup_file_path(backup_folder, photos_library_file_id)));
    return read_photo_intelligence_report(library.db());
}

Json to_json(const PhotoIntelligenceReport& report)
{
    Json albums = Json::array();
    for (const auto& album : report.albums) {
        Json json = Json::object();
        json["title"] = album.title;
        json["kind"] = album.kind;
        json["assetCount"] = album.asset_count;
        albums.push_back(std::move(json));
    }
    Json duplicates = Json::array();
    for (const auto& group : report.duplicates) {
        Json json = Json::object();
        json["hash"] = group.hash;
        json["filenames"] = group.filenames;
        json["fileSize"] = group.file_size;
        json["count"] = group.count;
        duplicates.push_back(std::move(json));
    }
    Json json = Json::object();
    json["totalAssets"] = report.total_assets;
    json["photoCount"] = report.photo_count;
    json["videoCount"] = report.video_count;
    json["livePhotoCount"] = report.live_photo_count;
    json["favoritesCount"] = report.favorites_count;
    json["hiddenCount"] = report.hidden_count;
    json["trashedCount"] = report.trashed_count;
    json["gpsTaggedCount"] = report.gps_tagged_count;
    json["detectedFacesCount"] = report.detected_faces_count;
    json["albums"] = std::move(albums);
    json["duplicates"] = std::move(duplicates);
    json["cameraModels"] = report.camera_models;
    return json;
}

} // namespace quarnel::readers::photos
