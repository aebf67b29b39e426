// The index of a backup read with its log: rows that SQLite committed only
// into "Manifest.db-wal" count in the comparison as they do in the audit, so
// that the two reports of one backup agree.
#include "analysis/comparison/compare_backups.h"
#include "analysis/integrity/backup_audit.h"
#include "comparison_fixtures.h"
#include "test_registries.h"
#include "tree_listing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::analysis::comparison;
using namespace comparison_test;
using nlohmann::json;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

json home_files(std::initializer_list<const char*> names)
{
    json files = json::array();
    for (const char* name : names)
        files.push_back(
            { { "domain", "HomeDomain" }, { "path", std::string("Library/") + name }, { "content", name } });
    return files;
}

// Adds one file row to the folder's index, written only into a "-wal" log
// beside it, as SQLite leaves it while a connection is open.
void add_row_in_log(const fs::path& folder, const fs::path& work)
{
    fs::create_directories(work);
    fs::copy_file(folder / "Manifest.db", work / "Manifest.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((work / "Manifest.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO Files VALUES "
            "('00000000000000000000000000000000000000ff', 'HomeDomain', 'Library/only-in-log', 1, NULL);",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    fs::copy_file(work / "Manifest.db", folder / "Manifest.db", fs::copy_options::overwrite_existing);
    fs::copy_file(work / "Manifest.db-wal", folder / "Manifest.db-wal");
    sqlite3_close(db);
}

} // namespace

TEST(ComparisonIndexLog, CountsTheRowsOfTheLogAsTheAuditDoes)
{
    GeneratedTree tree({ backup_desc("older", older_date, home_files({ "a", "b" })),
        backup_desc("newer", newer_date, home_files({ "a", "b" })) });
    auto newer = tree.path("newer");
    add_row_in_log(newer, tree.root() / "work");
    auto before = qt::tree_listing(newer);

    ComparisonCache cache;
    auto compare = [&] {
        return compare_backups(
            { tree.path("older").string(), newer.string() }, cache, qt::test_direct_backup(), {});
    };
    auto page = compare();
    ASSERT_TRUE(page) << page.error().text();
    auto record = to_json(*page);
    EXPECT_EQ(record["newerFiles"], 3);
    EXPECT_EQ(record["addedFiles"], 1);
    ASSERT_EQ(record["items"].size(), 1u);
    EXPECT_EQ(record["items"][0]["relativePath"], "Library/only-in-log");

    auto audit = analysis::integrity::audit_backup_folder(newer, std::nullopt);
    ASSERT_TRUE(audit) << audit.error().text();
    EXPECT_EQ(audit->checked_files, record["newerFiles"].get<std::uint64_t>());
    EXPECT_EQ(qt::tree_listing(newer), before); // nothing written into the backup

    // Once the log goes, the kept comparison is not offered again.
    fs::remove(newer / "Manifest.db-wal");
    page = compare();
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(to_json(*page)["newerFiles"], 2);

    // A log that is a link makes the index unsafe.
    fs::create_symlink(tree.root() / "work/Manifest.db-wal", newer / "Manifest.db-wal");
    page = compare();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text(), "Unsafe backup index / Güvenli olmayan yedek indeksi");
}
