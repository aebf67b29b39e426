/*
 * Turns the SQLite photo library of a backup into one report of counts, albums, duplicate groups
 * and camera models, and that report into JSON. The two entry points locate and open the database,
 * then both hand it to read_photo_intelligence_report, which picks the asset table and runs one
 * query after another. A LibrarySchema shared by these steps caches which columns exist and so
 * decides what a query may name; what is absent goes into `missing`. Rows pass through
 * for_each_row and typed readers, so a bad value costs a figure or a row, not the report.
 */
#include "readers/photos/photo_statistics.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "core/ascii_text.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <sqlite3.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view faces_sql = "SELECT count(*) FROM ZDETECTEDFACE;";
constexpr std::string_view camera_models_sql = "SELECT DISTINCT ZCAMERAMODEL FROM ZEXTENDEDATTRIBUTES WHERE "
                                               "ZCAMERAMODEL IS NOT NULL ORDER BY ZCAMERAMODEL ASC;";

std::optional<std::int64_t> integer_at(const core::Statement& statement, int column)
{
    // SQLite would convert a NULL to 0 when asked for an int64, so the stored type is checked
    // first. This keeps an unknown figure from turning into zero.
    if (statement.column_type(column) != SQLITE_INTEGER) return std::nullopt;
    return statement.int64(column);
}

std::optional<std::uint64_t> count_at(const core::Statement& statement, int column)
{
    auto value = integer_at(statement, column);
    // A negative count is unreadable: cast to unsigned, -1 would become 18446744073709551615.
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::optional<std::string> text_at(const core::Statement& statement, int column)
{
    auto text = statement.text_if_text(column);
    // Bytes that are not valid UTF-8 count as no text at all, so callers skip the row.
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// Runs a statement and hands each row to `read`, which gives false for a
// row it cannot read (skipped). A statement that cannot be prepared gives
// nothing; a step error ends the rows.
template<typename Read> void for_each_row(sqlite3* db, std::string_view sql, Read read)
{
    auto statement = core::Statement::prepare(db, sql);
    // The caller hears nothing of the failure; its figure or list keeps its initial value.
    if (!statement) return;
    for (;;) {
        auto row = statement->step();
        // An error and the end of the rows look the same from here, and rows already handed over
        // stay in the report.
        if (!row || !*row) return;
        (void)read(*statement);
    }
}

// Z_<n><suffix> with n one or more digits.
bool is_numbered_name(std::string_view name, std::string_view suffix)
{
    // The length test demands at least one digit: "Z_ASSETS" has 8 characters, exactly 2 + 6, and
    // is refused here, since all_of would accept an empty run of digits.
    if (!name.starts_with("Z_") || !name.ends_with(suffix) || name.size() <= 2 + suffix.size()) return false;
    auto digits = name.substr(2, name.size() - 2 - suffix.size());
    return std::all_of(digits.begin(), digits.end(), core::is_ascii_digit);
}

// The tables and columns of the library at hand, read once: the model of
// iOS 14 and later keeps its assets in ZASSET, earlier ones in ZGENERICASSET;
// columns came and went between versions.
class LibrarySchema {
public:
    explicit LibrarySchema(sqlite3* db)
        : m_db(db)
    {
    }

    // The columns of `table`; none for a table the library lacks (or whose
    // columns cannot be read).
    const core::ColumnSet& columns(const std::string& table)
    {
        auto found = m_columns.find(table);
        if (found != m_columns.end()) return found->second;
        auto read = core::table_columns(m_db, table);
        // A failed read is cached as an empty set too, so it is not tried again and callers treat
        // the table as absent. Only the first error text is kept.
        if (!read && !m_error) m_error = read.error().text();
        return m_columns.emplace(table, read ? std::move(*read) : core::ColumnSet {}).first->second;
    }
    bool has(const std::string& table, std::string_view column) { return columns(table).contains(column); }
    // The first failure to read a table's columns.
    const std::optional<std::string>& error() const { return m_error; }

private:
    // Borrowed: the caller keeps the connection open while the schema is in use.
    sqlite3* m_db;
    std::optional<std::string> m_error;
    // Map nodes do not move on insertion, so a reference that columns() gave out stays valid while
    // further tables are added.
    std::map<std::string, core::ColumnSet, std::less<>> m_columns;
};

struct AlbumLinkTable {
    std::string table; // Z_<n>ASSETS
    std::string album_column; // Z_<n>ALBUMS
    std::string asset_column; // Z_<m>ASSETS
};

// The entity numbers the library's model gives its entities, by name.
std::map<std::string, std::int64_t, std::less<>> entity_numbers(sqlite3* db, LibrarySchema& schema)
{
    std::map<std::string, std::int64_t, std::less<>> numbers;
    // Without these columns the map stays empty, and find_album_link_table has to go by table and
    // column names alone.
    if (!schema.has("Z_PRIMARYKEY", "Z_ENT") || !schema.has("Z_PRIMARYKEY", "Z_NAME")) return numbers;
    for_each_row(db, "SELECT Z_ENT, Z_NAME FROM Z_PRIMARYKEY;", [&](const core::Statement& row) {
        auto number = integer_at(row, 0);
        auto name = text_at(row, 1);
        if (!number || !name) return false;
        // emplace keeps the first number when a name occurs twice.
        numbers.emplace(std::move(*name), *number);
        return true;
    });
    return numbers;
}

// The album-to-asset link table: its name and columns carry the entity
// numbers of the library's model version (Z_26ASSETS with Z_26ALBUMS and
// Z_3ASSETS on one, Z_33ASSETS on a later one, Z_11ASSETS or Z_17ASSETS
// before iOS 14). Where the model names its entities (Z_PRIMARYKEY), the
// table of the "Album" entity is taken, linked to the asset entity; else the
// first table with a Z_<n>ALBUMS column.
std::optional<AlbumLinkTable> find_album_link_table(sqlite3* db, LibrarySchema& schema)
{
    // Filled in text order, so Z_11ASSETS stands before Z_3ASSETS; this order decides which table
    // becomes `first` below.
    std::vector<std::string> tables;
    for_each_row(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;",
        [&](const core::Statement& row) {
            auto name = text_at(row, 0);
            if (!name || !is_numbered_name(*name, "ASSETS")) return false;
            tables.push_back(std::move(*name));
            return true;
        });
    auto entities = entity_numbers(db, schema);
    auto entity = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
        for (auto name : names)
            if (auto found = entities.find(name); found != entities.end())
                return std::to_string(found->second);
        return std::nullopt;
    };
    auto album_entity = entity({ "Album" });
    // Names are tried in the order given, so "Asset" wins over "GenericAsset" when a model lists
    // both.
    auto asset_entity = entity({ "Asset", "GenericAsset" });
    std::optional<AlbumLinkTable> first;
    for (const auto& table : tables) {
        // The 8 is "Z_" plus "ASSETS": "Z_26ASSETS" has 10 characters, which leaves the 2 of "26".
        std::string number = table.substr(2, table.size() - 8);
        std::string album_column = "Z_" + number + "ALBUMS";
        const auto& columns = schema.columns(table);
        // The album column carries the number of its table; a table without it is no album link
        // and is passed over.
        if (!columns.contains(album_column)) continue;
        std::optional<std::string> asset_column;
        // The model's own asset number comes first. A column that merely fits the pattern is taken
        // only when that number is unknown or the table lacks its column.
        if (asset_entity && columns.contains("Z_" + *asset_entity + "ASSETS"))
            asset_column = "Z_" + *asset_entity + "ASSETS";
        for (const auto& column : columns)
            if (!asset_column && is_numbered_name(column, "ASSETS") && !column.starts_with("Z_FOK_"))
                asset_column = column;
        if (!asset_column) continue;
        AlbumLinkTable link { table, std::move(album_column), std::move(*asset_column) };
        // A match with the album entity ends the search, even when an earlier table is already
        // held in `first`.
        if (album_entity && number == *album_entity) return link;
        if (!first) first = std::move(link);
    }
    return first;
}

// The eight totals of the assets, each from its column where the library
// has it: a column it lacks leaves its figure unknown (and named in
// `missing`), never zero. The library stores -180 in ZLATITUDE for an asset
// without a location.
void read_totals(
    sqlite3* db, LibrarySchema& schema, const std::string& assets, PhotoIntelligenceReport& report)
{
    // One figure: where its value goes, the column it depends on (empty for none) and the SQL that
    // computes it.
    struct Total {
        std::optional<std::uint64_t>* target;
        std::string_view column;
        std::string expression;
    };
    // An entry's position is also the index of its result column, so building the statement and
    // reading the row must walk this array in the same order. sum() over no rows is NULL and
    // COALESCE makes that 0: an empty asset table gives known zeros, unlike an absent column.
    const Total totals[] = {
        { &report.total_assets, {}, "count(*)" },
        { &report.photo_count, "ZKIND", "COALESCE(sum(CASE WHEN ZKIND = 0 THEN 1 ELSE 0 END), 0)" },
        { &report.video_count, "ZKIND", "COALESCE(sum(CASE WHEN ZKIND = 1 THEN 1 ELSE 0 END), 0)" },
        { &report.live_photo_count, "ZKINDSUBTYPE",
            "COALESCE(sum(CASE WHEN ZKINDSUBTYPE = 2 THEN 1 ELSE 0 END), 0)" },
        { &report.favorites_count, "ZFAVORITE", "COALESCE(sum(ZFAVORITE), 0)" },
        { &report.hidden_count, "ZHIDDEN", "COALESCE(sum(ZHIDDEN), 0)" },
        { &report.trashed_count, "ZTRASHEDSTATE", "COALESCE(sum(ZTRASHEDSTATE), 0)" },
        { &report.gps_tagged_count, "ZLATITUDE",
            "COALESCE(sum(CASE WHEN ZLATITUDE IS NOT NULL AND ZLATITUDE <> -180 THEN 1 ELSE 0 END), 0)" },
    };
    std::string select;
    for (const auto& total : totals) {
        bool present = total.column.empty() || schema.has(assets, total.column);
        if (!present) {
            auto name = fmt::format("{}.{}", assets, total.column);
            // ZKIND serves two totals, so without this search "ZASSET.ZKIND" would be listed
            // twice.
            if (std::find(report.missing.begin(), report.missing.end(), name) == report.missing.end())
                report.missing.push_back(std::move(name));
        }
        select += select.empty() ? "SELECT " : ", ";
        // NULL holds the place of an absent column, so later figures keep their index. Without
        // ZFAVORITE the value at index 4 is NULL, which count_at makes unknown, and ZHIDDEN is
        // still read at index 5.
        select += present ? total.expression : "NULL";
    }
    bool read = false;
    // One statement gives all these totals: if it fails, they all stay unknown, and nothing is
    // added to `missing` for that.
    for_each_row(db, fmt::format("{} FROM {};", select, assets), [&](const core::Statement& row) {
        if (read) return false;
        for (int column = 0; column < static_cast<int>(std::size(totals)); ++column)
            *totals[column].target = count_at(row, column);
        read = true;
        return true;
    });
}

std::vector<std::string> split_file_names(std::string_view joined)
{
    std::vector<std::string> names;
    for (;;) {
        auto comma = joined.find(',');
        // On the last part `comma` is npos and substr takes all that is left. "A.JPG, B.JPG"
        // splits at index 5, and trimming removes the space before "B.JPG". An empty text gives
        // one empty name, not an empty list.
        names.emplace_back(core::trim_white_space(joined.substr(0, comma)));
        if (comma == std::string_view::npos) return names;
        joined.remove_prefix(comma + 1);
    }
}

// The first of `columns` that `table` lacks, as "TABLE.COLUMN", or the
// table alone when it is not there at all.
std::optional<std::string> first_missing(
    LibrarySchema& schema, const std::string& table, std::initializer_list<std::string_view> columns)
{
    // A table has at least one column, so an empty set means that it is absent or could not be
    // read. Called with no columns, the function therefore asks for the table alone.
    if (schema.columns(table).empty()) return table;
    for (auto column : columns)
        if (!schema.has(table, column)) return fmt::format("{}.{}", table, column);
    return std::nullopt;
}

} // namespace

Result<PhotoIntelligenceReport> read_photo_intelligence_report(sqlite3* db)
{
    LibrarySchema schema(db);
    std::string assets = "ZASSET";
    // A schema that cannot be read (not a database, a damaged first page) is
    // no library at all.
    if (schema.columns(assets).empty() && schema.error())
        return backup::format::fail_store_read(
            fmt::format("{}{}", photos_library_unreadable, *schema.error()), "photos");
    // An empty set without an error means that ZASSET is simply not there, so the older table is
    // tried.
    if (schema.columns(assets).empty()) assets = "ZGENERICASSET";
    if (schema.columns(assets).empty())
        return backup::format::fail_store_read(
            std::string(photos_library_unreadable) + "no such table: ZASSET or ZGENERICASSET", "photos");

    PhotoIntelligenceReport report;
    // `missing` fills in the order of these steps, totals first, so moving a step changes the
    // order of its entries.
    read_totals(db, schema, assets, report);

    if (auto missing = first_missing(schema, "ZDETECTEDFACE", {}))
        report.missing.push_back(std::move(*missing));
    else
        for_each_row(db, faces_sql, [&](const core::Statement& row) {
            report.detected_faces_count = count_at(row, 0);
            return report.detected_faces_count.has_value();
        });

    if (auto missing = first_missing(schema, "ZEXTENDEDATTRIBUTES", { "ZCAMERAMODEL" }))
        report.missing.push_back(std::move(*missing));
    else
        for_each_row(db, camera_models_sql, [&](const core::Statement& row) {
            auto model = text_at(row, 0);
            if (!model) return false;
            // DISTINCT compares the raw values, so "X1" and "X1 " arrive as two rows; after
            // trimming, the second is found in the list and dropped. Values of white space alone
            // are dropped as well.
            std::string trimmed(core::trim_white_space(*model));
            if (!trimmed.empty()
                && std::find(report.camera_models.begin(), report.camera_models.end(), trimmed)
                    == report.camera_models.end())
                report.camera_models.push_back(std::move(trimmed));
            return true;
        });

    auto link = find_album_link_table(db, schema);
    // The album table is checked before the link table, so when both are absent only the album
    // table is named.
    if (auto missing = first_missing(schema, "ZGENERICALBUM", { "Z_PK", "ZTITLE", "ZKIND" }))
        report.missing.push_back(std::move(*missing));
    else if (!link)
        report.missing.emplace_back("Z_<n>ASSETS");
    else {
        // The inner join drops albums that have no link row, and grouping by Z_PK keeps two albums
        // with the same title apart. Table and column names cannot be bound as parameters, so they
        // are put into the text, quoted.
        auto sql
            = fmt::format("SELECT a.ZTITLE, a.ZKIND, count(l.\"{2}\") FROM ZGENERICALBUM a JOIN \"{0}\" l "
                          "ON a.Z_PK = l.\"{1}\" WHERE a.ZTITLE IS NOT NULL GROUP BY a.Z_PK ORDER BY "
                          "count(l.\"{2}\") DESC;",
                link->table, link->album_column, link->asset_column);
        for_each_row(db, sql, [&](const core::Statement& row) {
            auto title = text_at(row, 0);
            auto kind = integer_at(row, 1);
            auto count = count_at(row, 2);
            // One unreadable value drops the whole album, and `missing` does not record it.
            if (!title || !kind || !count) return false;
            report.albums.push_back({ std::move(*title), *kind, *count });
            return true;
        });
    }

    auto missing_duplicates = first_missing(
        schema, "ZADDITIONALASSETATTRIBUTES", { "ZASSET", "ZORIGINALSTABLEHASH", "ZORIGINALFILESIZE" });
    // Looked at only when the attributes are complete, so at most one entry names what the
    // duplicates lack.
    if (!missing_duplicates) missing_duplicates = first_missing(schema, assets, { "Z_PK", "ZFILENAME" });
    if (missing_duplicates)
        report.missing.push_back(std::move(*missing_duplicates));
    else {
        // Photos with the same hash form a group, and HAVING drops single ones. The largest groups
        // come first, so LIMIT cuts off the smaller ones. A NULL file size becomes 0, since
        // count_at would otherwise refuse the row.
        auto sql = fmt::format(
            "SELECT attr.ZORIGINALSTABLEHASH, coalesce(attr.ZORIGINALFILESIZE, 0), count(*), "
            "group_concat(a.ZFILENAME, ', ') FROM ZADDITIONALASSETATTRIBUTES attr JOIN {} a ON a.Z_PK = "
            "attr.ZASSET WHERE attr.ZORIGINALSTABLEHASH IS NOT NULL GROUP BY attr.ZORIGINALSTABLEHASH HAVING "
            "count(*) > 1 ORDER BY count(*) DESC LIMIT {};",
            assets, max_duplicate_groups);
        for_each_row(db, sql, [&](const core::Statement& row) {
            auto hash = text_at(row, 0);
            auto size = count_at(row, 1);
            auto count = count_at(row, 2);
            // group_concat passes over NULL names and gives NULL when a group has no other. Such a
            // group is kept without file names, while joined text that is not valid UTF-8 loses
            // its row. `count` still includes unnamed photos: three photos, one of them with a
            // NULL name, give a count of 3.
            std::optional<std::string> names
                = row.is_null(3) ? std::optional<std::string>("") : text_at(row, 3);
            if (!hash || !size || !count || !names) return false;
            DuplicatePhotoGroup group { std::move(*hash), {}, *size, *count };
            // split_file_names would turn the empty text into one empty name, so a NULL leaves the
            // list empty.
            if (!row.is_null(3)) group.filenames = split_file_names(*names);
            report.duplicates.push_back(std::move(group));
            return true;
        });
    }
    return report;
}

namespace {

// The open library: through the index and open_backup_sqlite (companions
// applied), or a file found under the standard ID opened in place.
struct OpenLibrary {
    // Set when the library was opened through the index; otherwise `in_place` holds the
    // connection.
    std::optional<backup::format::BackupSqliteHandle> handle;
    core::SqliteDb in_place;
    // The pointer is valid only while this object lives, so callers hold the OpenLibrary until the
    // report is complete.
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
    // A failed lookup, an unlisted file and an ID that resolves to nothing all lead to the
    // standard ID below. Once the listed file is found, a failure to open it is returned and the
    // standard ID is not tried.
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
    // Checked before the store is looked at, so a locked backup keeps its own notice instead of a
    // missing or unreadable library.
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
    using core::optional_json;
    // An unknown figure becomes null here. The lists have no such state: an empty one can also
    // mean that its source is absent, which only `missing` tells.
    json["totalAssets"] = optional_json(report.total_assets);
    json["photoCount"] = optional_json(report.photo_count);
    json["videoCount"] = optional_json(report.video_count);
    json["livePhotoCount"] = optional_json(report.live_photo_count);
    json["favoritesCount"] = optional_json(report.favorites_count);
    json["hiddenCount"] = optional_json(report.hidden_count);
    json["trashedCount"] = optional_json(report.trashed_count);
    json["gpsTaggedCount"] = optional_json(report.gps_tagged_count);
    json["detectedFacesCount"] = optional_json(report.detected_faces_count);
    json["albums"] = std::move(albums);
    json["duplicates"] = std::move(duplicates);
    json["cameraModels"] = report.camera_models;
    json["missing"] = report.missing;
    return json;
}

} // namespace quarnel::readers::photos
