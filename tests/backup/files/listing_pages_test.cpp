// The pages of a listing cut from a kept order: every page of a large index
// must be exactly the page that SQLite's OFFSET statement gives, and an index
// that is replaced must never be listed in the order of the one before.
#include "backup/files/backup_files.h"
#include "backup/files/listing_order.h"
#include "backup_files_support.h"
#include "core/sqlite.h"
#include "temp_home.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace quarnel;
using namespace quarnel::backup_files_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* statement_sql
    = "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1 AND relativePath != '' AND "
      "(instr(lower(relativePath), lower(?1)) > 0 OR instr(lower(domain), lower(?1)) > 0) "
      "ORDER BY domain, relativePath, fileID LIMIT 200 OFFSET ?2";

using Row = std::tuple<std::string, std::string, std::string>; // fileID, domain, relativePath

std::vector<Row> statement_page(sqlite3* db, const std::string& query, std::uint32_t offset)
{
    auto statement = QZ_MUST(core::Statement::prepare(db, statement_sql));
    QZ_MUST(statement.bind(1, query));
    QZ_MUST(statement.bind(2, static_cast<std::int64_t>(offset)));
    std::vector<Row> rows;
    while (QZ_MUST(statement.step()))
        rows.emplace_back(statement.text(0), statement.text(1), statement.text(2));
    return rows;
}

std::vector<Row> rows_of(const backup::files::BackupFilePage& page)
{
    std::vector<Row> rows;
    for (const auto& entry : page.files)
        rows.emplace_back(entry.file_id, entry.domain, entry.relative_path);
    return rows;
}

// 30,000 photos of one domain, and files of other domains whose order against
// them turns on case, on a shared relative path, and on directory rows.
nlohmann::json pages_backup(const std::string& folder, int photos, const std::string& other_domain)
{
    nlohmann::json files = nlohmann::json::array();
    for (const char* path : { "Library/SMS/sms.db", "Library/Info.plist", "library/info.plist", "Zed" })
        files.push_back({ { "domain", "HomeDomain" }, { "path", path }, { "content", path } });
    files.push_back({ { "domain", other_domain }, { "path", "Library/Info.plist" }, { "content", "app" } });
    files.push_back({ { "domain", "HomeDomain" }, { "path", "Library/SMS" }, { "flags", 2 } });
    files.push_back({ { "domain", "cameraRollDomain" }, { "path", "Media/DCIM/img_000001.jpg" },
        { "content", "lower case" } });
    return { { "folder", folder }, { "files", files },
        { "bulk", { { "count", photos }, { "store", false } } } };
}

} // namespace

TEST(ListingPages, EveryPageOfALargeIndexIsTheStatementsPage)
{
    qt::TempHome home;
    auto generated = qt::generate_backups(
        { { "backups", { pages_backup("large", 30000, "AppDomain-com.example.app") } } },
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    auto reference = QZ_MUST(core::open_sqlite_immutable(backup.path / "Manifest.db"));
    backup::files::ListingOrderCache orders;

    struct Case {
        const char* query;
        std::uint32_t matches; // rows of the query, for the offsets to walk
    };
    const Case cases[] = {
        { "", 30006 },
        { "IMG_01", 10000 }, // the photos 010000..019999
        { "library", 4 },
        { "no such name", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::uint32_t> offsets { 1, 199, 4294967295u };
        for (std::uint32_t offset = 0; offset <= c.matches + 200; offset += 200)
            offsets.push_back(offset);
        offsets.push_back(c.matches > 0 ? c.matches - 1 : 0);
        std::size_t listed = 0;
        for (auto offset : offsets) {
            SCOPED_TRACE(offset);
            auto want = statement_page(reference.get(), c.query, offset);
            // Each page through its own opening, as each command opens the backup.
            auto page = backup::files::list_backup_files(opened_backup(backup.path), c.query, offset, orders);
            ASSERT_TRUE(page) << page.error().text();
            ASSERT_EQ(rows_of(*page), want);
            EXPECT_FALSE(page->truncated);
            if (offset % 200 == 0) listed += want.size();
        }
        EXPECT_EQ(listed, c.matches);
    }
    EXPECT_EQ(orders.size(), 4u);
}

// Calls that share one opened backup (kept across calls) search its index on
// many threads at once: the search's function is defined on the connection
// once, never again under a running statement.
TEST(ListingPages, SearchesShareOneOpenedBackupFromManyThreads)
{
    qt::TempHome home;
    auto generated = qt::generate_backups(
        { { "backups", { pages_backup("shared", 3000, "AppDomain-com.example.app") } } },
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& folder = generated->backups.front().path;
    auto reference = QZ_MUST(core::open_sqlite_immutable(folder / "Manifest.db"));
    const auto& backup = opened_backup(folder);
    const std::vector<std::string> queries { "IMG_00", "img_001", "library" };
    std::vector<std::vector<Row>> want;
    for (const auto& query : queries)
        want.push_back(statement_page(reference.get(), query, 200));
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int call = 0; call < 20; ++call) {
                std::size_t q = static_cast<std::size_t>(t + call) % queries.size();
                auto page = backup::files::list_backup_files(backup, queries[q], 200);
                if (!page || rows_of(*page) != want[q]) ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ListingPages, AReplacedIndexIsNeverListedInTheOldOrder)
{
    qt::TempHome home;
    auto generated
        = qt::generate_backups({ { "backups",
                                   { pages_backup("first", 500, "AppDomain-com.example.a"),
                                       pages_backup("second", 700, "AppDomain-com.example.b") } } },
            home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& first = generated->backups[0].path;
    const auto& second = generated->backups[1].path;
    backup::files::ListingOrderCache orders;
    auto page_of = [&](std::uint32_t offset) {
        auto page = backup::files::list_backup_files(opened_backup(first), "", offset, orders);
        EXPECT_TRUE(page) << page.error().text();
        return page ? rows_of(*page) : std::vector<Row>();
    };
    page_of(0);
    page_of(400);

    // Another index in its place, under the same name.
    fs::copy_file(second / "Manifest.db", first / "Manifest.db.new");
    fs::rename(first / "Manifest.db.new", first / "Manifest.db");
    auto reference = QZ_MUST(core::open_sqlite_immutable(first / "Manifest.db"));
    for (std::uint32_t offset : { 0u, 400u, 600u }) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(page_of(offset), statement_page(reference.get(), "", offset));
    }
    EXPECT_EQ(orders.size(), 2u);
}

// With a folder and a spawner, as the program runs it: the first page comes
// from SQLite's statement while the order is sorted after the call, and a
// later process (a cache of its own on the same folder) cuts every page from
// the file the first one left, never from a file of another index or query.
TEST(ListingPages, AnOrderSortedAfterTheFirstPageServesLaterProcessesFromItsFile)
{
    qt::TempHome home;
    auto generated
        = qt::generate_backups({ { "backups",
                                   { pages_backup("first", 3000, "AppDomain-com.example.a"),
                                       pages_backup("second", 2000, "AppDomain-com.example.b") } } },
            home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& first = generated->backups[0].path;
    const auto& second = generated->backups[1].path;
    auto folder = home.root() / "orders";
    std::vector<std::thread> later;
    auto spawn = [&](std::function<void()> task) { later.emplace_back(std::move(task)); };
    auto page_of = [](backup::files::ListingOrderCache& orders, const fs::path& backup, const char* query,
                       std::uint32_t offset) {
        auto page = backup::files::list_backup_files(opened_backup(backup), query, offset, orders);
        EXPECT_TRUE(page) << page.error().text();
        return page ? rows_of(*page) : std::vector<Row>();
    };
    {
        auto orders = std::make_shared<backup::files::ListingOrderCache>(4, folder, spawn);
        for (const char* query : { "", "IMG_0001" }) {
            SCOPED_TRACE(query);
            auto reference = QZ_MUST(core::open_sqlite_immutable(first / "Manifest.db"));
            // The first page with the count of all matches, before any order is kept.
            auto page = backup::files::list_backup_files(opened_backup(first), query, 0, *orders);
            ASSERT_TRUE(page) << page.error().text();
            EXPECT_EQ(rows_of(*page), statement_page(reference.get(), query, 0));
            std::uint64_t matches = 0;
            for (std::uint32_t offset = 0;; offset += 200) {
                auto rows = statement_page(reference.get(), query, offset);
                matches += rows.size();
                if (rows.size() < 200) break;
            }
            EXPECT_EQ(page->total_count, std::optional<std::uint64_t>(matches));
            // The page after it waits for the order under way, then is cut from it.
            EXPECT_EQ(page_of(*orders, first, query, 200), statement_page(reference.get(), query, 200));
        }
        orders->finish_builds();
        // Both orders are sorted after their first pages; a search's first
        // page counts its matches for the page's range in the same pass.
        EXPECT_EQ(later.size(), 2u);
        for (auto& thread : later)
            thread.join();
        later.clear();
        EXPECT_EQ(orders->size(), 2u);
    }
    // A later process: nothing in memory, no spawner; every page from the file.
    backup::files::ListingOrderCache next(4, folder);
    auto reference = QZ_MUST(core::open_sqlite_immutable(first / "Manifest.db"));
    for (std::uint32_t offset : { 0u, 200u, 2800u, 3006u, 5000u })
        for (const char* query : { "", "IMG_0001" }) {
            SCOPED_TRACE(fmt::format("{} {}", query, offset));
            auto key_rows = statement_page(reference.get(), query, offset);
            EXPECT_EQ(page_of(next, first, query, offset), key_rows);
        }
    EXPECT_EQ(next.size(), 0u) << "the pages came from the files, not from a sort in this process";

    // Damaged files read as none: every page is the statement's, as with no
    // file (the order is sorted again and its file written anew).
    const std::uint64_t body_at = 64 + 8; // header, and the block table of an order under 4096 rows
    const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
        { "a flipped bit", [&](std::string& b) { b[body_at + 4 * 7] ^= 0x10; } },
        { "swapped row IDs",
            [&](std::string& b) {
                std::swap_ranges(b.begin() + body_at, b.begin() + body_at + 4, b.begin() + body_at + 4);
            } },
        { "random row IDs",
            [&](std::string& b) {
                std::uint32_t seed = 12345;
                for (std::size_t at = body_at; at < b.size(); ++at)
                    b[at] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
            } },
        { "reversed row IDs",
            [&](std::string& b) {
                for (std::size_t i = body_at, j = b.size() - 4; i < j; i += 4, j -= 4)
                    std::swap_ranges(b.begin() + i, b.begin() + i + 4, b.begin() + j);
            } },
        { "an old rule's version", [&](std::string& b) { b[52] = 1; } },
        { "a flipped bit in the count", [&](std::string& b) { b[40] ^= 0x01; } },
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        for (const auto& entry : fs::directory_iterator(folder)) {
            auto bytes = qt::read_file(entry.path());
            damage(bytes);
            qt::write_file(entry.path(), bytes);
        }
        backup::files::ListingOrderCache damaged(4, folder);
        for (std::uint32_t offset : { 0u, 200u, 2800u })
            for (const char* query : { "", "IMG_0001" }) {
                SCOPED_TRACE(fmt::format("{} {}", query, offset));
                EXPECT_EQ(
                    page_of(damaged, first, query, offset), statement_page(reference.get(), query, offset));
            }
        EXPECT_GT(damaged.size(), 0u) << "sorted again, not believed";
    }

    // Another index in the first one's place: its own order, never the file's.
    fs::copy_file(second / "Manifest.db", first / "Manifest.db.new");
    fs::rename(first / "Manifest.db.new", first / "Manifest.db");
    auto replaced = QZ_MUST(core::open_sqlite_immutable(first / "Manifest.db"));
    for (std::uint32_t offset : { 0u, 200u, 1800u })
        EXPECT_EQ(page_of(next, first, "", offset), statement_page(replaced.get(), "", offset));
}

// Keys that are not text sort apart in SQLite's order (a blob after every
// text, though its bytes "AAA" would come first; a number before): the first
// page read in one pass gives way to SQLite's own sort, and the page and its
// total are still the statement's, for the listing and for a search.
TEST(ListingPages, AFirstPageOverKeysThatAreNotTextIsTheStatementsPage)
{
    qt::TempHome home;
    auto generated = qt::generate_backups(
        { { "backups", { pages_backup("mixed", 600, "AppDomain-com.example.a") } } }, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups[0].path;
    {
        auto db = QZ_MUST(core::open_sqlite_for_writing(backup / "Manifest.db"));
        // Read first and last of the table's rows.
        auto rows = fmt::format("INSERT INTO Files (rowid, fileID, domain, relativePath, flags) VALUES "
                                "(-1, '{}', X'414141', 'Media/blob-domain', 1), "
                                "(1000000, '{}', 'zzzDomain', 7, 1)",
            std::string(40, 'a'), std::string(40, 'b'));
        QZ_MUST(core::execute_sql(db.get(), rows.c_str()));
    }
    auto reference = QZ_MUST(core::open_sqlite_immutable(backup / "Manifest.db"));
    std::vector<std::thread> later;
    auto spawn = [&](std::function<void()> task) { later.emplace_back(std::move(task)); };
    for (const char* query : { "", "media" }) {
        SCOPED_TRACE(query);
        auto orders = std::make_shared<backup::files::ListingOrderCache>(4, std::nullopt, spawn);
        auto page = backup::files::list_backup_files(opened_backup(backup), query, 0, *orders);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(rows_of(*page), statement_page(reference.get(), query, 0));
        auto count = QZ_MUST(core::Statement::prepare(reference.get(),
            "SELECT count(*) FROM Files WHERE flags = 1 AND relativePath != '' AND "
            "(instr(lower(relativePath), lower(?1)) > 0 OR instr(lower(domain), lower(?1)) > 0)"));
        QZ_MUST(count.bind(1, std::string(query)));
        ASSERT_TRUE(QZ_MUST(count.step()));
        EXPECT_EQ(page->total_count, std::optional<std::uint64_t>(count.int64(0)));
        orders->finish_builds();
        for (auto& thread : later)
            thread.join();
        later.clear();
    }
}
