// Pruning generated raw backups into extracted archives, and the WhatsApp
// lookup it stands on.
#include "backup/raw/chat_storage_file.h"
#include "backup/raw/prune_raw_backup.h"
#include "test_registries.h"

#include "backupgen.h"
#include "command_call.h"
#include "core/handles.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
using namespace quarnel::core;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The generator's shortest app descriptions. whatsapp_app names no variant, and the tests then
// look its database up as "whatsapp-standard".
const json whatsapp_app = { { "app", "whatsapp" } };
const json sms_app = { { "app", "sms" } };

// Gives each test a home, fake volumes and a headless application of its own. Backups are
// generated under one of the roots, pruned by command, and then judged by three things: the answer
// text, the files left under the home, and the archive manifest looked up by the source path.
class Prune : public ::testing::Test {
protected:
    // Runs after the members are built, so the application already exists when the variable is
    // set; a test may send commands only from here on.
    void SetUp() override
    {
        m_volumes.write();
        m_home.set_env("QUARNEL_VOLUME_ROOT", m_volumes.root().string());
    }

    // Both roots hold backups that may be pruned. The archives folder is a sibling of app_root,
    // not inside it, so an archive never lies below a backup root.
    fs::path system_root() const { return m_home.data_home() / "MobileSync/Backup"; }
    fs::path app_root() const { return m_home.data_home() / "Quarnel/Backups"; }
    fs::path archives() const { return m_home.data_home() / "Quarnel/ExtractedDatabases"; }

    // One backup at root/folder with these apps.
    qt::GeneratedBackup generate(
        const fs::path& root, const std::string& folder, json apps, json extra = json::object())
    {
        // The extra keys are merged last and replace equal ones, so a caller can override even
        // "folder" or "apps".
        json desc = { { "folder", folder }, { "apps", std::move(apps) } };
        desc.update(extra);
        auto made = qt::generate_backups(desc, root);
        EXPECT_TRUE(made) << made.error();
        // EXPECT_TRUE does not leave the function, so a failed generation must not reach
        // made->backups; the caller gets an empty backup and the test is already marked as failed.
        return made ? made->backups.front() : qt::GeneratedBackup {};
    }

    // Goes through the named command, so the tests see the same answer text a caller would. The
    // path is passed on as spelled, including a trailing slash.
    qt::Reply prune(const fs::path& path)
    {
        return qt::call(m_app, "prune_raw_backup", { { "backupPath", path.string() } });
    }
    // Asks by the source path and not by the archive's folder name. That works after the raw
    // backup is gone and tells apart the archives of two backups with the same name; the answer is
    // null when there is none.
    qt::Reply archive_of(const fs::path& path)
    {
        return qt::call(m_app, "read_extracted_archive_manifest", { { "sourceBackupPath", path.string() } });
    }

    // Order matters: m_volumes takes its folder from m_home, so m_home must be declared, and thus
    // constructed, first.
    qt::TempHome m_home;
    FakeVolumes m_volumes { m_home.root() / "volumes" };
    std::shared_ptr<HeadlessApplication> m_app = std::make_shared<HeadlessApplication>();
};

// The sizes of the database's stored files, and the IDs of the files kept with it.
struct StoredFiles {
    std::uint64_t bytes = 0;
    std::vector<std::string> ids;
};
// Gathers the database's ID and its companions' IDs, then looks each up among the backup's files.
// A file that is listed but not stored adds neither bytes nor an ID, so ids.size() tells how many
// copies to expect.
StoredFiles stored_files_of(const qt::GeneratedBackup& backup, const qt::GeneratedDatabase& database)
{
    StoredFiles files;
    std::vector<std::string> ids { database.file_id };
    for (const auto& [suffix, id] : database.companion_ids)
        ids.push_back(id);
    for (const auto& id : ids)
        for (const auto& file : backup.files)
            if (file.file_id == id && file.stored) {
                files.bytes += file.stored_size;
                files.ids.push_back(id);
            }
    return files;
}

// Returns -1 on failure, which no COUNT(*) can give, so a missing or broken database fails the
// caller's comparison.
std::int64_t count_rows(const fs::path& db_path, const std::string& domain)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle is taken over before anything is checked, because SQLite usually hands one out
    // even when opening fails. The failure then shows as a statement that cannot be prepared.
    SqliteDb db(raw);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM Files WHERE domain = ?1", -1, &statement, nullptr);
    // Declared after db, so it is destroyed first: a statement has to be finalized before its
    // connection closes.
    SqliteStmt owned(statement);
    if (!statement) return -1;
    sqlite3_bind_text(statement, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(statement, 0);
}

// Like count_rows, but for a whole table. A table name cannot be a bound parameter, so it is put
// into the SQL as a quoted identifier and must not itself contain a double quote.
std::int64_t count_table_rows(const fs::path& db_path, const std::string& table)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteDb db(raw);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, ("SELECT COUNT(*) FROM \"" + table + "\"").c_str(), -1, &statement, nullptr);
    SqliteStmt owned(statement);
    if (!statement || sqlite3_step(statement) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(statement, 0);
}

} // namespace

TEST_F(Prune, KeepsTheDatabasesThenRemovesTheRawBackup)
{
    auto backup
        = generate(system_root(), "00008110-00000000000000P1", json::array({ whatsapp_app, sms_app }));
    auto answer = prune(backup.path);
    // Asserted, since everything below reads an archive that exists only if the prune succeeded.
    ASSERT_TRUE(answer.ok) << answer.value();
    EXPECT_EQ(answer.value(), "Ham yedek başarıyla temizlendi. Korunan kategoriler: whatsapp, sms.");
    EXPECT_FALSE(fs::exists(backup.path));

    // The folder is gone by now, so the lookup rests on the path string recorded in the manifest.
    auto manifest = archive_of(backup.path);
    ASSERT_TRUE(manifest.ok) << manifest.value();
    EXPECT_EQ(manifest.value()["formatVersion"], 1);
    EXPECT_EQ(manifest.value()["sourceBackupPath"], backup.path.string());
    std::string created_at = manifest.value()["createdAt"];
    // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written out:
    // "05.120+00:00" passes, "05.12+00:00" and "05Z" do not.
    EXPECT_TRUE(std::regex_match(
        created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << created_at;
    json categories = manifest.value()["categories"];
    ASSERT_EQ(categories.size(), 2u);

    fs::path archive = archives() / "00008110-00000000000000P1";
    // Pairs the category's name in the manifest with the generator's name for the same database;
    // they differ for WhatsApp.
    struct Kept {
        const char* name;
        const char* app;
    };
    // Compared with categories[i] by position, so the order here has to be the manifest's.
    const Kept kept[] = { { "whatsapp", "whatsapp-standard" }, { "sms", "sms" } };
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        SCOPED_TRACE(kept[i].name);
        const auto* database = backup.find_database(kept[i].app);
        ASSERT_NE(database, nullptr);
        StoredFiles stored = stored_files_of(backup, *database);
        EXPECT_EQ(stored.ids.size(), 3u); // the database, its "-wal" and its "-shm"
        std::uint64_t copies = 0;
        // The archive keeps the raw store's layout, a file under the first two characters of its
        // ID. file_size throws when a copy is missing, which fails the test.
        for (const auto& id : stored.ids)
            copies += fs::file_size(archive / id.substr(0, 2) / id);
        // The whole object is compared, so an additional or missing field fails too.
        json expected = { { "name", kept[i].name }, { "domain", database->domain },
            { "relativePath", database->relative_path }, { "fileId", database->file_id },
            { "byteSize", copies } };
        EXPECT_EQ(categories[i], expected);
        // Checked against the generator's sizes as well, because a shortened copy would still
        // agree with a byteSize measured from that copy.
        EXPECT_EQ(copies, stored.bytes);
        // The three rows are the database, its "-wal" and its "-shm", matching the three stored
        // files above.
        EXPECT_EQ(count_rows(archive / "Manifest.db", database->domain), 3);
        // The copy opens as the database it was, without its companions applied.
        for (const auto& [table, rows] : database->tables) {
            SCOPED_TRACE(table);
            // SQLite looks for a log at the database's own file name plus "-wal". The archived log
            // lies under its own ID instead, so only rows in the main file are counted.
            EXPECT_EQ(count_table_rows(archive / database->file_id.substr(0, 2) / database->file_id, table),
                rows.rows);
        }
    }
    // Info.plist goes along into the archive, while Manifest.plist does not.
    EXPECT_TRUE(fs::exists(archive / "Info.plist"));
    EXPECT_FALSE(fs::exists(archive / "Manifest.plist"));
}

TEST_F(Prune, RefusesAndKeepsTheRawBackup)
{
    // json::array makes the one-element list explicit; braces around a single json value can be
    // taken as a copy of that value.
    auto no_whatsapp = generate(system_root(), "NOWA", json::array({ sms_app }));
    auto missing_wal = generate(
        system_root(), "NOWAL", { { { "app", "whatsapp" }, { "missingCompanions", { "-wal" } } } });
    auto outside = generate(m_home.root() / "elsewhere", "OUT", json::array({ whatsapp_app }));
    auto running = generate(app_root(), "RUN", json::array({ whatsapp_app }));
    // An empty Info.plist with no Manifest.db beside it: one of the two required files is not
    // enough.
    qt::write_file(system_root() / "not-a-backup/Info.plist", "");
    // The refusal names the missing log by its file ID, which the generator still records although
    // it did not store the file.
    const auto* chat_storage = missing_wal.find_database("whatsapp-standard");
    ASSERT_NE(chat_storage, nullptr);

    // Lives to the end of the test, so every case runs with a backup reported as writing to
    // app_root. Only "RUN" lies below that folder; the other cases must fail for their own
    // reasons.
    RunningBackup job(m_app->services().direct_backup(), app_root().string());
    struct Case {
        const char* name;
        fs::path path;
        std::string answer;
    };
    const Case cases[] = {
        { "Missing", system_root() / "missing", "Belirtilen yedek klasörü bulunamadı." },
        { "NotABackup", system_root() / "not-a-backup",
            "Güvenlik Uyarısı: Bu klasör tamamlanmış bir iOS yedek klasörü gibi görünmüyor (Info.plist ve "
            "Manifest.db birlikte "
            "bulunamadı). Silme iptal edildi." },
        { "NoWhatsApp", no_whatsapp.path,
            "Bu yedekte WhatsApp sohbet veritabanı bulunamadı. Korunacak bir şey olmadığı için ham yedek "
            "SİLİNMEDİ." },
        { "CompanionMissing", missing_wal.path,
            fmt::format(
                "whatsapp: kaynak dosya '{}' çözümlenemedi.", chat_storage->companion_ids.at("-wal")) },
        { "OutsideEveryRoot", outside.path, outside_roots_text },
        { "BeingWritten", running.path, active_backup_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing changes anywhere: no archive folder is left either.
        auto before = qt::tree_listing(m_home.root());
        auto answer = prune(c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(qt::tree_listing(m_home.root()), before);
    }
    // Nothing was described for the refused backups.
    EXPECT_EQ(archive_of(no_whatsapp.path).value(), nullptr);
    // Null is the lookup's answer for a path without an archive.
    EXPECT_EQ(archive_of(outside.path).value(), nullptr);
}

TEST_F(Prune, ASecondBackupOfTheSameNameGetsAnArchiveOfItsOwn)
{
    // Same folder name under two different roots, so only the full source path tells the backups
    // apart.
    auto first = generate(system_root(), "00008110-00000000000000P2", json::array({ whatsapp_app, sms_app }));
    // Other chats, so that a copy of the second's database cannot pass for the first's.
    json other_chats = { { "app", "whatsapp" },
        { "chats",
            json::array({ { { "jid", "905551112233@s.whatsapp.net" }, { "name", "İkinci" },
                { "messages",
                    json::array({ { { "text", "ikinci yedek" }, { "date", 732400000.0 } } }) } } }) } };
    auto second = generate(app_root(), "00008110-00000000000000P2", json::array({ other_chats }));
    // The first prune takes the plain archive name; the second must then find it occupied.
    ASSERT_EQ(
        prune(first.path).value(), "Ham yedek başarıyla temizlendi. Korunan kategoriler: whatsapp, sms.");
    ASSERT_EQ(prune(second.path).value(), "Ham yedek başarıyla temizlendi. Korunan kategoriler: whatsapp.");
    EXPECT_FALSE(fs::exists(second.path));

    auto first_archive = archive_of(first.path).value();
    auto second_archive = archive_of(second.path).value();
    EXPECT_EQ(first_archive["sourceBackupPath"], first.path.string());
    EXPECT_EQ(first_archive["categories"].size(), 2u);
    EXPECT_EQ(second_archive["sourceBackupPath"], second.path.string());
    // The second backup has no SMS database, so two categories against one shows that each lookup
    // reached its own archive.
    EXPECT_EQ(second_archive["categories"].size(), 1u);

    // The first archive's databases are still the first backup's.
    fs::path archive = archives() / "00008110-00000000000000P2";
    for (const char* app : { "whatsapp-standard", "sms" }) {
        SCOPED_TRACE(app);
        const auto* database = first.find_database(app);
        ASSERT_NE(database, nullptr);
        const auto* file = first.find_file(database->domain, database->relative_path);
        ASSERT_NE(file, nullptr);
        // Compared with the hash the generator recorded, since the raw file itself has been
        // deleted.
        auto copy = qt::file_sha256_hex(archive / database->file_id.substr(0, 2) / database->file_id);
        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(*copy, file->sha256);
    }
    // The name already taken gets " (2)" appended.
    EXPECT_TRUE(fs::exists(archives() / "00008110-00000000000000P2 (2)/archive_manifest.json"));
}

TEST_F(Prune, NeverFollowsALinkToTheBackup)
{
    auto backup = generate(app_root(), "00008110-00000000000000P3", json::array({ whatsapp_app }));
    // The backup was generated under app_root, so this root does not exist yet, and a link needs
    // its parent folder.
    fs::create_directories(system_root());
    fs::create_directory_symlink(backup.path, system_root() / "alias");
    // The trailing slash matters: with it the system resolves the link and reports the real folder
    // behind it, so a check for a link has to cope with that spelling too.
    for (const std::string& path :
        { (system_root() / "alias").string(), system_root().string() + "/alias/" }) {
        SCOPED_TRACE(path);
        auto before = qt::tree_listing(m_home.root());
        auto answer = prune(path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), not_a_raw_backup_text);
        EXPECT_EQ(qt::tree_listing(m_home.root()), before);
    }
    // By its own path it is pruned.
    EXPECT_EQ(prune(backup.path).value(), "Ham yedek başarıyla temizlendi. Korunan kategoriler: whatsapp.");
    EXPECT_FALSE(fs::exists(backup.path));
}

TEST(WhatsAppChatStorage, FindsEachAccountByItsOwnDomains)
{
    qt::TempHome home;
    auto made = qt::generate_backups(
        { { "backups",
            { { { "folder", "business-only" },
                  { "apps",
                      { { { "app", "whatsapp" }, { "variant", "business" }, { "container", "app" } } } } },
                { { "folder", "both" }, { "preset", "whatsapp-both" } },
                { { "folder", "none" }, { "apps", json::array({ sms_app }) } } } } },
        home.root() / "backups");
    ASSERT_TRUE(made) << made.error();
    // Canonical on both sides of the later comparison, so a link in the temporary folder's path
    // makes no difference. Folder and app must exist in the description above, as the pointers are
    // used directly.
    auto stored_path = [&](const char* folder, const char* app) {
        const auto* backup = made->find(folder);
        const auto* database = backup->find_database(app);
        return fs::canonical(backup->find_file(database->domain, database->relative_path)->stored_path);
    };
    const char* const messenger = "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı.";
    const char* const business = "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı.";
    const char* const any = "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.";
    struct Case {
        const char* folder;
        std::optional<std::string_view> account;
        const char* found_app; // null: fails with `error`
        const char* error;
    };
    // An unknown account such as "other" is read as the standard one. With no account given, a
    // backup holding just the business app still yields its database, and a failure uses the text
    // that names neither app.
    const Case cases[] = {
        // The business app's container name begins with the standard app's identifier.
        { "business-only", "standard", nullptr, messenger },
        { "business-only", "business", "whatsapp-business", nullptr },
        { "business-only", std::nullopt, "whatsapp-business", nullptr },
        { "both", "standard", "whatsapp-standard", nullptr },
        { "both", "business", "whatsapp-business", nullptr },
        { "both", "other", "whatsapp-standard", nullptr },
        { "none", "standard", nullptr, messenger },
        { "none", "business", nullptr, business },
        { "none", std::nullopt, nullptr, any },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.folder, c.account.value_or("(none)")));
        auto backup = backup::format::OpenedBackup::open(made->find(c.folder)->path, qt::test_sessions());
        ASSERT_TRUE(backup) << backup.error().text();
        // The account text is first turned into an account type, so the table covers that mapping
        // together with the search.
        auto found = backup::raw::locate_whatsapp_chat_storage_file(
            *backup, backup::raw::whatsapp_account_type(c.account));
        if (!c.found_app) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(fs::canonical(*found), stored_path(c.folder, c.found_app));
    }
}
