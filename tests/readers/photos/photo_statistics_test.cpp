// The photo library statistics of generated Photos.sqlite databases: the
// library the generator writes by default, libraries of other model
// versions, of other schemas and sizes, plain and encrypted backups.
#include "readers/photos/photo_statistics.h"
#include "test_registries.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/unlock_backup.h"
#include "support/backupgen.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::photos;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Lays the given settings over a "photos" app, so an empty object yields the generator's default
// library and a test names only what it changes. The argument is copied, and "app" is set last so
// that it holds whatever the settings contain.
nlohmann::json library_backup(const nlohmann::json& library)
{
    nlohmann::json app = library;
    app["app"] = "photos";
    return { { "apps", nlohmann::json::array({ app }) } };
}

// The duplicate groups with their names sorted: SQLite does not define the
// order of a group's concatenation.
nlohmann::json duplicates_sorted(Json report)
{
    // The report keeps its keys in order; reading its text back as plain json makes the later
    // comparison independent of that order.
    nlohmann::json groups = nlohmann::json::parse(report["duplicates"].dump());
    for (auto& group : groups)
        std::sort(group["filenames"].begin(), group["filenames"].end());
    // The groups are put in order of their hash as well, so a comparison of this result says
    // nothing about the order in which the report lists them.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a["hash"].template get<std::string>() < b["hash"].template get<std::string>();
    });
    return groups;
}

// The report as the command makes it: from the opened backup, or from the
// folder whose opening failed.
Result<PhotoIntelligenceReport> intelligence_of(const fs::path& folder)
{
    auto opened = backup::format::OpenedBackup::open(folder, qt::test_sessions());
    // The folder goes along with the error because a failed opening need not be the end: the
    // library may still be found in the folder, as in the NoIndex case below. For a locked backup
    // the error comes back to the caller.
    if (!opened) return photo_intelligence_unopened(folder, opened.error());
    return photo_intelligence_worker(*opened);
}

// The reports of several backups made by one run of the generator, in the
// order of `descs`: starting it once per backup cost more than making most of
// these libraries.
std::vector<Result<PhotoIntelligenceReport>> reports_of(
    const std::vector<nlohmann::json>& descs, const fs::path& out)
{
    nlohmann::json tree = { { "backups", nlohmann::json::array() } };
    for (std::size_t i = 0; i < descs.size(); ++i) {
        auto backup = descs[i];
        // The folder names, backup0, backup1 and so on, keep the backups of one run apart.
        backup["folder"] = fmt::format("backup{}", i);
        tree["backups"].push_back(std::move(backup));
    }
    auto generated = qt::generate_backups(tree, out);
    // This throws because the function returns a value and an ASSERT macro works only in one that
    // returns void. GoogleTest reports the exception as a failure of the running test.
    if (!generated) throw std::runtime_error(generated.error());
    // A failed report is stored like any other, so the results still line up with `descs` and a
    // test can expect some of them to fail.
    std::vector<Result<PhotoIntelligenceReport>> reports;
    for (const auto& backup : generated->backups)
        reports.push_back(intelligence_of(backup.path));
    return reports;
}

Result<PhotoIntelligenceReport> report_of(const nlohmann::json& desc, const fs::path& out)
{
    // One description gives one report and a failed generation throws, so there is a first element
    // to move out.
    return std::move(reports_of({ desc }, out).front());
}

} // namespace

TEST(PhotoStatistics, ReportsTheGeneratedLibrary)
{
    // Five assets: four photos (one a live photo) and a video; one favourite,
    // one hidden, one trashed; two located, three at the -180 of "no
    // location"; three faces; the models "iPhone 12" with and without
    // surrounding spaces and "iPhone 15 Pro"; the albums Tatil (3 assets),
    // Aile (1), one without a title and an empty one; two pairs of duplicates.
    qt::TempHome home;
    auto report = report_of(library_backup(nlohmann::json::object()), home.root() / "gen");
    ASSERT_TRUE(report) << report.error().text();
    auto json = to_json(*report);
    // The duplicates are put in from the report itself, since their names have no fixed order;
    // they are checked separately below. The rest is compared as text, key order included. The
    // untitled and the empty album are absent, the two spellings of "iPhone 12" have become one,
    // and the three assets at -180 do not count as located.
    EXPECT_EQ(json.dump(),
        Json({ { "totalAssets", 5 }, { "photoCount", 4 }, { "videoCount", 1 }, { "livePhotoCount", 1 },
                 { "favoritesCount", 1 }, { "hiddenCount", 1 }, { "trashedCount", 1 },
                 { "gpsTaggedCount", 2 }, { "detectedFacesCount", 3 },
                 { "albums",
                     Json::array({ Json({ { "title", "Tatil" }, { "kind", 2 }, { "assetCount", 3 } }),
                         Json({ { "title", "Aile" }, { "kind", 2 }, { "assetCount", 1 } }) }) },
                 { "duplicates", json["duplicates"] },
                 { "cameraModels", Json::array({ "iPhone 12", "iPhone 15 Pro" }) },
                 { "missing", Json::array() } })
            .dump());
    // Files are paired by their hash alone: IMG_0001.HEIC and IMG_0003.PNG form a group although
    // name and type differ.
    EXPECT_EQ(duplicates_sorted(json), nlohmann::json::parse(R"([
            {"hash": "H1", "filenames": ["IMG_0001.HEIC", "IMG_0003.PNG"], "fileSize": 3000, "count": 2},
            {"hash": "H2", "filenames": ["IMG_0002 2.JPG", "IMG_0002.JPG"], "fileSize": 1200, "count": 2}])"));
}

TEST(PhotoStatistics, LibrariesOfOtherVersionsSchemasAndSizes)
{
    qt::TempHome home;
    // 850 plain photos, 50 photos of subtype 2 (live photos) and 100 videos, 1000 assets in all.
    auto many = nlohmann::json::array({ { { "kind", 0 }, { "repeat", 850 } },
        { { "kind", 0 }, { "subtype", 2 }, { "repeat", 50 } }, { { "kind", 1 }, { "repeat", 100 } } });
    // The group sizes run 2, 3, 4, 2 and so on with i, ten groups of each, so the largest groups
    // are spread over the table and do not stand first.
    auto thirty_groups = nlohmann::json::array();
    for (int i = 0; i < 30; ++i)
        thirty_groups.push_back({ { "filename", fmt::format("IMG_{:04d}.JPG", i) },
            { "hash", fmt::format("G{:02d}", i) }, { "repeat", 2 + i % 3 } });
    // The check runs only on a report that succeeded. It returns void, as the ASSERT macros inside
    // need, and such an ASSERT leaves the check alone, not the loop over the cases.
    struct Case {
        const char* name;
        nlohmann::json library;
        std::function<void(const PhotoIntelligenceReport&)> check;
    };
    const Case cases[] = {
        { "OlderModelLinkTable", { { "linkTable", { { "albums", 26 }, { "assets", 3 } } } },
            [](const PhotoIntelligenceReport& r) {
                // The link table carries the number 26 here instead of the default 28. The same
                // albums must come out, so the table cannot be looked up under one fixed name.
                ASSERT_EQ(r.albums.size(), 2u);
                EXPECT_EQ(r.albums[0].title, "Tatil");
                EXPECT_EQ(r.albums[0].asset_count, 3u);
            } },
        { "NoLinkTable", { { "omitTables", nlohmann::json::array({ "Z_28ASSETS" }) } },
            [](const PhotoIntelligenceReport& r) {
                // Without the table the album list is empty, and only the entry in `missing` tells
                // this from a library that has no albums. The name is given with <n> because the
                // number depends on the model.
                EXPECT_TRUE(r.albums.empty());
                EXPECT_EQ(r.missing, std::vector<std::string> { "Z_<n>ASSETS" });
                EXPECT_EQ(r.total_assets, 5u);
            } },
        // A column the library lacks leaves its own figure unknown, never 0.
        { "NoTrashedColumn",
            { { "omitColumns", { { "ZASSET", nlohmann::json::array({ "ZTRASHEDSTATE" }) } } } },
            [](const PhotoIntelligenceReport& r) {
                EXPECT_EQ(r.trashed_count, std::nullopt);
                EXPECT_EQ(r.missing, std::vector<std::string> { "ZASSET.ZTRASHEDSTATE" });
                // The other figures are those of the default library: one missing column must not
                // make a query fail that does not need it.
                EXPECT_EQ(r.total_assets, 5u);
                EXPECT_EQ(r.photo_count, 4u);
                EXPECT_EQ(r.gps_tagged_count, 2u);
                EXPECT_EQ(r.detected_faces_count, 3u);
                EXPECT_EQ(r.camera_models.size(), 2u);
                EXPECT_EQ(r.albums.size(), 2u);
                EXPECT_EQ(r.duplicates.size(), 2u);
            } },
        { "Empty", { { "assets", nlohmann::json::array() }, { "faces", 0 } },
            [](const PhotoIntelligenceReport& r) {
                // Here the tables exist and hold no rows, so the figures are a known 0 and not
                // nullopt.
                EXPECT_EQ(r.total_assets, 0u);
                EXPECT_EQ(r.favorites_count, 0u);
                EXPECT_TRUE(r.duplicates.empty());
                EXPECT_TRUE(r.camera_models.empty());
            } },
        { "ThousandAssets", { { "assets", many } },
            [](const PhotoIntelligenceReport& r) {
                // Live photos count as photos too: 850 + 50 gives 900, and the 50 are told once
                // more on their own.
                EXPECT_EQ(r.total_assets, 1000u);
                EXPECT_EQ(r.photo_count, 900u);
                EXPECT_EQ(r.video_count, 100u);
                EXPECT_EQ(r.live_photo_count, 50u);
                EXPECT_EQ(r.gps_tagged_count, 0u);
            } },
        { "ThirtyDuplicateGroups", { { "assets", thirty_groups }, { "albums", nlohmann::json::array() } },
            [](const PhotoIntelligenceReport& r) {
                // The list stops at 25 of the thirty groups, taken from the largest down. Entry 19
                // is the last group of 3, and entry 24 the last one kept.
                ASSERT_EQ(r.duplicates.size(), 25u);
                // Ten groups of 4, ten of 3, then five of the ten of 2.
                EXPECT_EQ(r.duplicates[0].count, 4u);
                EXPECT_EQ(r.duplicates[19].count, 3u);
                EXPECT_EQ(r.duplicates[24].count, 2u);
                EXPECT_EQ(r.duplicates[0].filenames.size(), 4u);
            } },
        { "LocationsNullAndSentinel",
            { { "assets",
                { { { "latitude", 0.0 }, { "longitude", 0.0 } },
                    { { "values", { { "ZLATITUDE", nullptr } } } }, nlohmann::json::object() } } },
            [](const PhotoIntelligenceReport& r) {
                // Latitude 0 and longitude 0 are a real place and count. A null latitude does not,
                // nor does the third asset, which keeps the generator's "no location".
                EXPECT_EQ(r.total_assets, 3u);
                EXPECT_EQ(r.gps_tagged_count, 1u);
            } },
        { "RowsOnlyInTheLog", { { "assets", { { { "kind", 1 } }, { { "kind", 1 }, { "wal", true } } } } },
            [](const PhotoIntelligenceReport& r) {
                // One of the two videos is only in SQLite's write-ahead log. Reading the database
                // file without its log would give 1.
                EXPECT_EQ(r.total_assets, 2u);
                EXPECT_EQ(r.video_count, 2u);
            } },
        { "TextWhereANumberBelongs",
            { { "assets", { { { "favorite", "yes" } }, nlohmann::json::object() } } },
            [](const PhotoIntelligenceReport& r) {
                // A text among the favourite values makes the whole figure unknown instead of
                // counting as 0 or 1, while the other figures stand.
                EXPECT_EQ(r.favorites_count, std::nullopt);
                EXPECT_EQ(r.total_assets, 2u);
                EXPECT_EQ(r.detected_faces_count, 3u);
            } },
        // The library of iOS 13 and earlier: the assets in ZGENERICASSET,
        // without ZFAVORITE and ZLATITUDE; the album link table numbered
        // Z_17ASSETS by that model, beside another table of the same form
        // that the model's entity names tell apart.
        { "Ios13Library",
            { { "assetTable", "ZGENERICASSET" },
                { "omitColumns",
                    { { "ZGENERICASSET",
                        nlohmann::json::array({ "ZFAVORITE", "ZLATITUDE", "ZLONGITUDE" }) } } },
                { "linkTable", { { "albums", 17 }, { "assets", 30 } } },
                { "entities", { { 30, "Asset" }, { 17, "Album" }, { 11, "FetchingAlbum" } } },
                { "extraSchema",
                    nlohmann::json::array(
                        { "CREATE TABLE Z_11ASSETS (Z_11ALBUMS INTEGER, Z_30ASSETS INTEGER, "
                          "Z_FOK_30ASSETS INTEGER)" }) } },
            [](const PhotoIntelligenceReport& r) {
                EXPECT_EQ(r.total_assets, 5u);
                EXPECT_EQ(r.photo_count, 4u);
                EXPECT_EQ(r.video_count, 1u);
                EXPECT_EQ(r.live_photo_count, 1u);
                EXPECT_EQ(r.favorites_count, std::nullopt);
                EXPECT_EQ(r.hidden_count, 1u);
                EXPECT_EQ(r.trashed_count, 1u);
                EXPECT_EQ(r.gps_tagged_count, std::nullopt);
                EXPECT_EQ(r.detected_faces_count, 3u);
                // The extra table Z_11ASSETS has the form of a link table but no rows, so choosing
                // it would leave the albums empty. The entity list gives 17 to Album and 11 to
                // FetchingAlbum, which decides for Z_17ASSETS.
                ASSERT_EQ(r.albums.size(), 2u);
                EXPECT_EQ(r.albums[0].title, "Tatil");
                EXPECT_EQ(r.albums[0].asset_count, 3u);
                EXPECT_EQ(r.duplicates.size(), 2u);
                EXPECT_EQ(r.camera_models.size(), 2u);
                // The names carry the asset table actually found. Latitude and longitude are both
                // omitted, but the location is reported once, by its latitude column.
                EXPECT_EQ(r.missing,
                    (std::vector<std::string> { "ZGENERICASSET.ZFAVORITE", "ZGENERICASSET.ZLATITUDE" }));
                // An unknown figure must not turn into 0 on its way to the JSON.
                auto json = to_json(r);
                EXPECT_TRUE(json["favoritesCount"].is_null());
                EXPECT_TRUE(json["gpsTaggedCount"].is_null());
            } },
        // Without faces, camera models or duplicate hashes (older models),
        // those parts are named as missing, the rest stands.
        { "OlderAttributes",
            { { "omitTables", nlohmann::json::array({ "ZDETECTEDFACE", "ZEXTENDEDATTRIBUTES" }) },
                { "omitColumns",
                    { { "ZADDITIONALASSETATTRIBUTES",
                        nlohmann::json::array({ "ZORIGINALSTABLEHASH" }) } } } },
            [](const PhotoIntelligenceReport& r) {
                // The face count can be unknown, but the two lists can only be empty. For them
                // `missing` is what separates "not recorded" from "none found".
                EXPECT_EQ(r.detected_faces_count, std::nullopt);
                EXPECT_TRUE(r.camera_models.empty());
                EXPECT_TRUE(r.duplicates.empty());
                EXPECT_EQ(r.missing,
                    (std::vector<std::string> { "ZDETECTEDFACE", "ZEXTENDEDATTRIBUTES",
                        "ZADDITIONALASSETATTRIBUTES.ZORIGINALSTABLEHASH" }));
                EXPECT_EQ(r.total_assets, 5u);
                EXPECT_EQ(r.albums.size(), 2u);
            } },
    };
    std::vector<nlohmann::json> descs;
    for (const auto& c : cases)
        descs.push_back(library_backup(c.library));
    auto reports = reports_of(descs, home.root() / "gen");
    // The reports are matched to the cases by index alone, so the counts must agree before the
    // loop reads them in pairs.
    ASSERT_EQ(reports.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& report = reports[i];
        ASSERT_TRUE(report) << report.error().text();
        cases[i].check(*report);
    }
}

TEST(PhotoStatistics, OpensEncryptedBackupsAndFailsWithoutALibrary)
{
    qt::TempHome home;
    auto desc = library_backup(nlohmann::json::object());
    desc["encryption"] = { { "password", "test-password" } };
    auto generated = qt::generate_backups(desc, home.root() / "enc");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    // No session is registered yet. The report must pass on the notice that the backup is locked
    // and not claim that it holds no photo library.
    auto locked = intelligence_of(backup.path);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text(), backup::format::locked_backup_notice);

    auto session = backup::format::create_unlocked_session(backup.path, "test-password");
    ASSERT_TRUE(session) << session.error().text();
    qt::test_sessions().register_session(backup.path, *session);
    auto unlocked = intelligence_of(backup.path);
    // The session is removed before the result is asserted, so a failed assertion cannot leave it
    // behind for other tests. The report holds its own values and can be read afterwards.
    qt::test_sessions().remove_session(backup.path);
    ASSERT_TRUE(unlocked) << unlocked.error().text();
    EXPECT_EQ(unlocked->total_assets, 5u);
    EXPECT_EQ(unlocked->albums.size(), 2u);

    // Without an index row, or without an index at all, the library is found
    // under its standard file ID.
    auto no_index = library_backup(nlohmann::json::object());
    // Manifest.db is the backup's index. A file ID is the SHA-1 of domain and path, so
    // Photos.sqlite has the same ID in each backup and can be looked for without the index.
    no_index["omit"] = nlohmann::json::array({ "Manifest.db" });
    struct Case {
        const char* name;
        nlohmann::json desc;
        bool found;
    };
    // The first two hold the default library with a broken way to it; the next two hold none, once
    // with an index and once without. The last has a library that can be opened but not counted.
    const Case cases[] = {
        { "NoIndexRow", library_backup({ { "row", false } }), true },
        { "NoIndex", no_index, true },
        { "NoLibrary", { { "apps", nlohmann::json::array({ { { "app", "cameraroll" } } }) } }, false },
        { "NoIndexNoLibrary", { { "omit", nlohmann::json::array({ "Manifest.db" }) } }, false },
        // A library without an asset table of either generation says so.
        { "NoAssetTable", library_backup({ { "omitTables", nlohmann::json::array({ "ZASSET" }) } }), false },
    };
    std::vector<nlohmann::json> descs;
    for (const auto& c : cases)
        descs.push_back(c.desc);
    auto reports = reports_of(descs, home.root() / "other");
    ASSERT_EQ(reports.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& report = reports[i];
        if (c.found) {
            ASSERT_TRUE(report) << report.error().text();
            // Five is the size of the default library, which shows that the file found by its ID
            // was really read.
            EXPECT_EQ(report->total_assets, 5u);
        } else {
            ASSERT_FALSE(report);
            // Two failures are told apart: a library that is not there gives the same text with or
            // without an index, while one that lacks its asset table is called unreadable, with
            // both table names that were looked for.
            EXPECT_EQ(report.error().text(),
                std::string_view(c.name) == "NoAssetTable"
                    ? std::string(photos_library_unreadable) + "no such table: ZASSET or ZGENERICASSET"
                    : std::string(photos_library_missing));
        }
    }
}
