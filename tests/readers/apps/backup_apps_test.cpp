// The apps of a backup and the files of an app's domain, read from backups
// generated from backups.json beside this file.
#include "build_paths.h"
#include "generated_backups_suite.h"
#include "readers/apps/backup_apps.h"
#include "test_registries.h"

#include "backupgen.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <set>

using namespace quarnel;
using namespace quarnel::readers::apps;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// The 1x1 PNG of backups.json, in Base64 (Python's base64 module).
constexpr const char* icon_url
    = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4"
      "nGP438DwHwAGgAJ/EEwb4QAAAABJRU5ErkJggg==";

// The class passes itself to its base as template argument, so the base can reach the static
// description_file() without an instance. The tests then ask for a generated backup by its folder
// name through backup().
class BackupApps : public qt::GeneratedBackupsSuite<BackupApps> {
public:
    static std::string description_file() { return "tests/readers/apps/backups.json"; }
};

// Keeps the order of the reader's list, which the first test checks by position, and goes through
// to_json so that the comparison covers the values as they are sent out.
Json apps_json(const std::vector<BackupApp>& apps)
{
    Json list = Json::array();
    for (const auto& app : apps)
        list.push_back(to_json(app));
    return list;
}

// As the commands ask: the folder opened as it lies.
backup::format::OpenedBackup as_it_lies(const fs::path& folder)
{
    // The open has to succeed even for a missing folder or an encrypted index: the failure tests
    // below expect those errors from the readers, as a Result, and not from this step.
    return QZ_MUST(backup::format::OpenedBackup::open(
        folder, qt::test_sessions(), backup::format::BackupReading::AsItLies));
}

Result<std::vector<BackupApp>> apps_in(const fs::path& folder)
{
    return read_backup_apps(as_it_lies(folder));
}

Result<std::vector<AppSandboxFile>> sandbox_files_in(const fs::path& folder, std::string_view bundle_id)
{
    return read_app_sandbox_files(as_it_lies(folder), bundle_id);
}

// Returns the first match, or null when there is none. The pointer goes into the list passed in,
// so it is valid only while that list lives unchanged. Each element must have a "bundleId" key,
// because the const operator[] of nlohmann's JSON does not allow a missing one.
const Json* find_app(const Json& list, const std::string& bundle_id)
{
    for (const auto& app : list)
        if (app["bundleId"] == bundle_id) return &app;
    return nullptr;
}

TEST_F(BackupApps, JoinsInfoPlistAndIndex)
{
    // Covers both sources at once. Apps without files in the index keep a count and size of 0, and
    // rows versioned "Sistem/Dahili" take their name from the bundle id: the part after the last
    // dot, so "com.apple.Maps" becomes "Maps". With nothing after the dot, as in "org.example.",
    // or no dot at all, the whole id is the name.
    auto apps = apps_in(backup("apps").path);
    ASSERT_TRUE(apps) << apps.error().text();
    Json list = apps_json(*apps);
    // Sizes are what the index records for each file (folders 0, a link its
    // target's length), not the length of the metadata records.
    const Json expected = Json::parse(R"([
      {"bundleId": "com.example.icon", "name": "İkon", "version": "2.3", "artist": "Örnek Yazılım",
       "genre": "Verimlilik", "iconDataUrl": "ICON", "fileCount": 6, "totalSizeBytes": 1500,
       "hasSharedDocuments": true, "source": "Backup"},
      {"bundleId": "com.example.zero", "name": "Sıfır", "version": "1.0", "artist": null, "genre": null,
       "iconDataUrl": "data:image/png;base64,iVBORw0KGgo=", "fileCount": 0, "totalSizeBytes": 0,
       "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "com.example.big", "name": "Büyük", "version": "10.1", "artist": null, "genre": null,
       "iconDataUrl": null, "fileCount": 5, "totalSizeBytes": 100000, "hasSharedDocuments": false,
       "source": "Backup"},
      {"bundleId": "com.apple.Maps", "name": "Maps", "version": "Sistem/Dahili", "artist": null,
       "genre": "Sistem Uygulaması", "iconDataUrl": null, "fileCount": 4, "totalSizeBytes": 300,
       "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "com.example.sandbox", "name": "com.example.sandbox", "version": "1.0", "artist": null,
       "genre": null, "iconDataUrl": null, "fileCount": 13, "totalSizeBytes": 31,
       "hasSharedDocuments": true, "source": "Backup"},
      {"bundleId": "org.example.", "name": "org.example.", "version": "Sistem/Dahili", "artist": null,
       "genre": "Sistem Uygulaması", "iconDataUrl": null, "fileCount": 2, "totalSizeBytes": 20,
       "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "", "name": "", "version": "Sistem/Dahili", "artist": null, "genre": "Sistem Uygulaması",
       "iconDataUrl": null, "fileCount": 3, "totalSizeBytes": 10, "hasSharedDocuments": false,
       "source": "Backup"},
      {"bundleId": "com.example.meta", "name": "meta", "version": "Sistem/Dahili", "artist": null,
       "genre": "Sistem Uygulaması", "iconDataUrl": null, "fileCount": 5, "totalSizeBytes": 5,
       "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "nodots", "name": "nodots", "version": "Sistem/Dahili", "artist": null,
       "genre": "Sistem Uygulaması", "iconDataUrl": null, "fileCount": 3, "totalSizeBytes": 2,
       "hasSharedDocuments": true, "source": "Backup"}
    ])");
    // Equal in both sort keys, these five may come in any order, after the rest.
    const Json unsized = Json::parse(R"([
      {"bundleId": "com.example.emptyname", "name": "", "version": "1.0", "artist": null, "genre": null,
       "iconDataUrl": null, "fileCount": 0, "totalSizeBytes": 0, "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "com.example.display", "name": "Görünen", "version": "1.0", "artist": null, "genre": "",
       "iconDataUrl": null, "fileCount": 0, "totalSizeBytes": 0, "hasSharedDocuments": false, "source": "Backup"},
      {"bundleId": "com.example.badmeta", "name": "com.example.badmeta", "version": "1.0", "artist": null,
       "genre": null, "iconDataUrl": null, "fileCount": 0, "totalSizeBytes": 0, "hasSharedDocuments": false,
       "source": "Backup"},
      {"bundleId": "com.example.shorticon", "name": "com.example.shorticon", "version": "1.0", "artist": null,
       "genre": null, "iconDataUrl": null, "fileCount": 0, "totalSizeBytes": 0, "hasSharedDocuments": false,
       "source": "Backup"},
      {"bundleId": "com.example.notdict", "name": "com.example.notdict", "version": "1.0", "artist": null,
       "genre": null, "iconDataUrl": null, "fileCount": 0, "totalSizeBytes": 0, "hasSharedDocuments": false,
       "source": "Backup"}
    ])");
    // Nine ordered rows and five unordered ones make 14. Checking the total first catches an
    // unexpected extra app and keeps the indexing below within the list.
    ASSERT_EQ(list.size(), expected.size() + unsized.size()) << list.dump(1);
    // Position matters here. Apps with an icon come first, then larger totals before smaller ones:
    // the icon app (1500) and the zero app (0) both stand before the big one (100000), which has
    // no icon. Among those without an icon the totals then fall from 100000 through 300, 31, 20,
    // 10 and 5 to 2.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Json want = expected[i];
        // "ICON" is a placeholder that keeps the long data URL out of the JSON above. The other
        // icon, of com.example.zero, is written out there and stays as it is.
        if (want["iconDataUrl"] == "ICON") want["iconDataUrl"] = icon_url;
        SCOPED_TRACE(want["bundleId"].get<std::string>());
        EXPECT_EQ(list[i], want);
    }
    // Looked up by id, since ties have no fixed order. As the first nine places and the total are
    // already checked, finding these five also shows that they fill the last five places.
    for (const auto& want : unsized) {
        SCOPED_TRACE(want["bundleId"].get<std::string>());
        const Json* got = find_app(list, want["bundleId"]);
        // Stops the test before the null pointer would be dereferenced below.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, want);
    }
    // Neither a lower-case "appdomain-" nor a group container is an app.
    EXPECT_EQ(find_app(list, "lower.case"), nullptr);
    EXPECT_EQ(find_app(list, "group.com.example.icon"), nullptr);
}

TEST_F(BackupApps, KeysInThePagesOrder)
{
    // A backup without an index still lists its apps, with counts of 0. The sandbox reader treats
    // the same backup as a failure, as the last test shows.
    auto apps = apps_in(backup("no-index").path);
    ASSERT_TRUE(apps) << apps.error().text();
    ASSERT_EQ(apps->size(), 1u);
    // nlohmann's ordered_json keeps insertion order; the dump shows it.
    EXPECT_EQ(to_json(apps->front()).dump(),
        R"({"bundleId":"com.example.only","name":"Tek","version":"1.2","artist":null,"genre":null,)"
        R"("iconDataUrl":null,"fileCount":0,"totalSizeBytes":0,"hasSharedDocuments":false,"source":"Backup"})");
}

TEST_F(BackupApps, SourcesThatFailOrAreMissing)
{
    // Info.plist and the index fail differently. An unparsable Info.plist still leaves the app
    // found through the index, while an index that is there but cannot be queried fails the whole
    // listing.
    struct Case {
        const char* name;
        fs::path folder;
        std::string error; // empty: succeeds with `ids`
        std::set<std::string> ids;
    };
    // Never created, so the reader meets a folder that does not exist. The path is kept in a
    // variable because the expected message repeats it.
    const fs::path missing = s_home->root() / "gen" / "no such backup";
    const Case cases[] = {
        { "InfoPlistUnparsable", backup("bad-info").path, "", { "com.example.app" } },
        { "EncryptedIndex", backup("encrypted").path,
            "Manifest.db AppDomain sorgulanamadı: file is not a database", {} },
        { "IndexWithoutFileColumn", backup("no-file").path,
            "Manifest.db AppDomain sorgulanamadı: no such column: file", {} },
        { "MissingFolder", missing, "Yedekleme klasörü bulunamadı: " + missing.string(), {} },
        // A path that is a file: its metadata reads, and it holds nothing.
        { "PathIsAFile", backup("apps").path / "Info.plist", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto apps = apps_in(c.folder);
        if (!c.error.empty()) {
            ASSERT_FALSE(apps);
            // The whole text is compared: the reader's own prefix followed by SQLite's message, so
            // a change to either shows up here.
            EXPECT_EQ(apps.error().text(), c.error);
            // An index that opens but cannot be read is the index's failure.
            EXPECT_EQ(
                apps.error().is(ErrorCode::StoreUnreadable), c.error.starts_with("Manifest.db AppDomain"));
            // A failed Result holds no list, so the checks on ids below must be skipped.
            continue;
        }
        ASSERT_TRUE(apps) << apps.error().text();
        // Collected into a set because this test asks which apps are found, not in which order.
        std::set<std::string> ids;
        for (const auto& app : *apps)
            ids.insert(app.bundle_id);
        EXPECT_EQ(ids, c.ids);
    }
}

// Without the flags column only the documents mark is lost.
TEST_F(BackupApps, IndexWithoutFlagsKeepsCounts)
{
    auto apps = apps_in(backup("no-flags").path);
    ASSERT_TRUE(apps) << apps.error().text();
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ(apps->front().file_count, 3u);
    EXPECT_EQ(apps->front().total_size_bytes, 3u);
    // The mark falls back to false instead of failing the query. A missing file column is not
    // forgiven in this way, and neither is a missing flags column when the sandbox files are read.
    EXPECT_FALSE(apps->front().has_shared_documents);
}

TEST_F(BackupApps, SandboxFilesWithTheirStoredCopies)
{
    const auto& generated = backup("apps");
    auto files = sandbox_files_in(generated.path, "com.example.sandbox");
    ASSERT_TRUE(files) << files.error().text();

    // Gives the expected payload as JSON: null if the generator stored no copy, otherwise the
    // canonical path. fs::canonical resolves links, so the comparison also holds when the
    // temporary home is reached through one, and it throws if the copy is not on disk.
    auto stored = [&](const char* relative_path) -> Json {
        const auto* file = generated.find_file("AppDomain-com.example.sandbox", relative_path);
        if (!file || file->stored_path.empty()) return nullptr;
        return fs::canonical(file->stored_path).string();
    };
    // The result of find_file is used without a null check, so each path asked for here must be
    // described in backups.json, including "" for the domain itself. In the nested layout the
    // first two characters of the id name the sub-folder: an id starting "ab12" lies at
    // "ab/ab12...", in the flat layout directly in the backup folder.
    auto id = [&](const char* relative_path) {
        return generated.find_file("AppDomain-com.example.sandbox", relative_path)->file_id;
    };
    // The payload is a Json value, so that one field can hold either a path or null.
    struct Row {
        const char* path;
        std::uint64_t size;
        bool directory;
        Json payload;
    };
    // Binary order: upper case before lower case, "Ç" (UTF-8 C3 87) after both.
    const Row rows[] = {
        { "", 0, true, nullptr },
        { "Documents", 0, true, nullptr },
        { "Documents/Zed.txt", 1, false, stored("Documents/Zed.txt") },
        // Stored in both layouts: the sub-folder's copy wins.
        { "Documents/both.txt", 4, false,
            fs::canonical(generated.path / id("Documents/both.txt").substr(0, 2) / id("Documents/both.txt"))
                .string() },
        { "Documents/flat.txt", 5, false,
            (fs::canonical(generated.path) / id("Documents/flat.txt")).string() },
        { "Documents/nested.txt", 6, false, stored("Documents/nested.txt") },
        { "Documents/Çalışma.txt", 2, false, stored("Documents/Çalışma.txt") },
        { "Library", 0, true, nullptr },
        // "../apps/<id of flat.txt>" joined to the folder names that stored file.
        { "Library/dots.bin", 1, false, nullptr },
        { "Library/missing.bin", 9, false, nullptr },
        // Stored as a link to a file outside the backup.
        { "Library/outside.bin", 1, false, nullptr },
        { "Library/short.bin", 1, false, nullptr },
        { "Library/slash.bin", 1, false, nullptr },
    };
    // The 13 rows, folders included, and their sizes, which add up to 31, are the same fileCount
    // and totalSizeBytes that the app list reports for this app. A change to one table needs the
    // same change in the other.
    ASSERT_EQ(files->size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.path);
        const auto& file = (*files)[i];
        EXPECT_EQ(file.relative_path, row.path);
        // Compared for the odd rows too: an entry whose stored copy cannot be used is still listed
        // with its id and recorded size.
        EXPECT_EQ(file.file_id, id(row.path));
        EXPECT_EQ(file.size_bytes, row.size);
        EXPECT_EQ(file.is_directory, row.directory);
        // Null for folders, for a copy that is not there, and for one that would be reached
        // outside the backup's own layout. Library/missing.bin, for example, keeps its size of 9
        // but has no payload.
        EXPECT_EQ(to_json(file)["absolutePayloadPath"], row.payload);
    }
    // Since the backup folder is itself named "apps", "../apps" leads back into it. The file that
    // Library/dots.bin points at does exist, so its null payload above cannot be put down to a
    // missing file.
    EXPECT_TRUE(fs::is_regular_file(generated.path / "../apps" / id("Documents/flat.txt")));
    // The first row is the domain's own folder, with an empty relative path. Its dump fixes the
    // order of the keys as well as their values.
    EXPECT_EQ(to_json(files->front()).dump(),
        R"({"relativePath":"","fileId":")" + id("")
            + R"(","sizeBytes":0,"isDirectory":true,)"
              R"("absolutePayloadPath":null})");
}

TEST_F(BackupApps, SandboxFailuresAndEmptyDomains)
{
    // Separates two outcomes that are easily confused: a domain without files succeeds with an
    // empty list, while a missing folder or index, or an index that cannot be queried, is an
    // error.
    struct Case {
        const char* name;
        fs::path folder;
        const char* bundle_id;
        std::string error; // empty: an empty list
    };
    const fs::path missing = s_home->root() / "gen" / "no such backup";
    const Case cases[] = {
        { "MissingFolder", missing, "com.example.app", "Yedekleme klasörü bulunamadı: " + missing.string() },
        { "NoIndex", backup("no-index").path, "com.example.only", "Manifest.db bulunamadı" },
        { "EncryptedIndex", backup("encrypted").path, "com.example.enc",
            "Uygulama dosyaları sorgulanamadı: file is not a database" },
        { "IndexWithoutFlags", backup("no-flags").path, "com.example.app",
            "Uygulama dosyaları sorgulanamadı: no such column: flags" },
        // Taken exactly as given, bound as a parameter.
        { "TrailingBlank", backup("apps").path, "com.example.sandbox ", "" },
        { "QuoteInId", backup("apps").path, "x' OR '1'='1", "" },
        { "OnlyInInfoPlist", backup("apps").path, "com.example.zero", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = sandbox_files_in(c.folder, c.bundle_id);
        // The id with a trailing blank finds nothing although com.example.sandbox has 13 files, so
        // ids are not trimmed. The quoted one would match every row if it were pasted into the
        // query text. com.example.zero is a known app that simply has no files.
        if (c.error.empty()) {
            ASSERT_TRUE(files) << files.error().text();
            EXPECT_TRUE(files->empty());
        } else {
            ASSERT_FALSE(files);
            EXPECT_EQ(files.error().text(), c.error);
            // Checked in both directions: failed queries carry StoreUnreadable, while the missing
            // folder and the missing Manifest.db must not, so callers can tell an unreadable index
            // from an absent one.
            EXPECT_EQ(
                files.error().is(ErrorCode::StoreUnreadable), c.error.starts_with("Uygulama dosyaları"));
        }
    }
}

} // namespace
