// The index of a backup read with its log: rows that SQLite committed only
// into "Manifest.db-wal" count in the comparison as they do in the audit, so
// that the two reports of one backup agree.
#include "analysis/comparison/compare_backups.h"
#include "analysis/integrity/backup_audit.h"
#include "comparison_fixtures.h"
#include "index_log.h"
#include "test_registries.h"
#include "tree_listing.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::analysis::comparison;
using namespace comparison_test;
using nlohmann::json;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

TEST(ComparisonIndexLog, CountsTheRowsOfTheLogAsTheAuditDoes)
{
    GeneratedTree tree({ backup_desc("older", older_date, files_named({ "a", "b" })),
        backup_desc("newer", newer_date, files_named({ "a", "b" })) });
    auto newer = tree.path("newer");
    qt::add_row_in_log(newer, tree.root() / "work");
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

    // Once the log goes, its rows are no longer counted.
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
