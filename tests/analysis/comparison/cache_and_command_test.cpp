// What stays between calls: the fingerprints kept while each stored file stays
// the same, the provisional mark of a folder under a running backup, a
// panic while reading; and the command through the real dispatcher.
#include "analysis/comparison/compare_backups.h"
#include "backup/direct/direct_backup_job.h"
#include "command_call.h"
#include "comparison_fixtures.h"
#include "platform/process.h"
#include "shell/headless/headless_application.h"
#include "test_registries.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace quarnel;
using namespace quarnel::analysis::comparison;
using namespace comparison_test;
using nlohmann::json;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

// Older: a, b, c; newer (in `newer_folder`): b, c changed, d.
GeneratedTree small_pair(const std::string& newer_folder = "newer")
{
    json newer = files_named({ "b", "d" });
    newer.push_back({ { "domain", "HomeDomain" }, { "path", "Library/c" }, { "content", "c, changed" } });
    return GeneratedTree({ backup_desc("older", older_date, files_named({ "a", "b", "c" })),
        backup_desc(newer_folder, newer_date, newer) });
}

// A running direct backup whose target is `target`: a live process recorded
// in the job slot, cleared and ended when the guard goes.
class RunningBackup {
public:
    RunningBackup(backup::direct::DirectBackupState& state, const fs::path& target)
        : m_state(state)
    {
        m_child = QZ_MUST(platform::start_child({ .program = "/bin/sleep", .args = { "30" } }));
        auto guard = m_state.slot.mutex.lock();
        m_generation = backup::direct::register_job(m_state, guard,
            { .target_dir = target.string(),
                .control = std::make_shared<backup::direct::JobControl>(),
                .engine = m_child.process });
    }
    ~RunningBackup()
    {
        backup::direct::clear_job_of_generation(m_state, m_generation);
        (void)m_child.process->send_signal(SIGKILL);
        (void)m_child.process->wait_child();
    }

private:
    backup::direct::DirectBackupState& m_state;
    platform::RunningChild m_child;
    std::uint64_t m_generation = 0;
};

} // namespace

TEST(ComparisonCache, ServesLaterPagesWithoutReadingAgain)
{
    auto tree = small_pair();
    CountingOpener counter;
    ComparisonCache cache;
    auto call = [&](const fs::path& older, const fs::path& newer, std::uint64_t offset) {
        auto page = compare_backups({ older.string(), newer.string(), offset, 1 }, cache,
            quarnel::testing::test_direct_backup(), counter.options());
        EXPECT_TRUE(page) << page.error().text();
        return page ? to_json(*page) : Json();
    };
    call(tree.path("older"), tree.path("newer"), 0);
    // The stored files of the keys in both backups (b and c), each read once;
    // a file only one backup lists is not told apart by its content.
    EXPECT_EQ(*counter.opened, 4);
    EXPECT_EQ(cache.size(), 4u);

    // The same pair, named through a trailing slash: compared again from the
    // fingerprints kept.
    auto second = call(tree.path("older"), tree.path("newer").string() + "/", 1);
    EXPECT_EQ(*counter.opened, 4);
    EXPECT_EQ(second["itemsTotal"], 3);
    EXPECT_EQ(second["items"][0]["relativePath"], "Library/c");

    // A rewritten index lists the same files: nothing read.
    auto index = tree.path("newer") / "Manifest.db";
    quarnel::testing::write_file(index.string() + ".new", quarnel::testing::read_file(index));
    fs::rename(index.string() + ".new", index);
    call(tree.path("older"), tree.path("newer"), 2);
    EXPECT_EQ(*counter.opened, 4);

    // A stored file rewritten in place, with its old size and modification
    // time put back, is read again: its change time moved.
    const auto* c = tree.backup("newer").find_file("HomeDomain", "Library/c");
    ASSERT_NE(c, nullptr);
    struct stat before { };
    ASSERT_EQ(::stat(c->stored_path.c_str(), &before), 0);
    quarnel::testing::write_file(c->stored_path, "C, changed");
    struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, c->stored_path.c_str(), times, 0), 0);
    auto rewritten = call(tree.path("older"), tree.path("newer"), 1);
    EXPECT_EQ(*counter.opened, 5);
    EXPECT_EQ(rewritten["items"][0]["relativePath"], "Library/c");
    EXPECT_EQ(rewritten["items"][0]["contentStatus"], "different");
}

TEST(CompareBackups, MarksAFolderUnderARunningBackupProvisional)
{
    auto tree = small_pair("writing/newer");
    CountingOpener counter;
    ComparisonCache cache;
    backup::direct::DirectBackupState backups;
    auto call = [&] {
        auto page = compare_backups({ tree.path("older").string(), tree.path("writing/newer").string() },
            cache, backups, counter.options());
        EXPECT_TRUE(page) << page.error().text();
        return page ? to_json(*page) : Json();
    };
    {
        RunningBackup running(backups, tree.root() / "writing");
        auto page = call();
        EXPECT_EQ(page["isProvisional"], true);
        EXPECT_EQ(page["provisionalReason"],
            "A backup job is actively writing one of these snapshots; results may change.");
        EXPECT_EQ(page["itemsTotal"], 3); // compared all the same
        // Nothing of a folder being written is kept.
        call();
        EXPECT_EQ(*counter.opened, 8);
        EXPECT_EQ(cache.size(), 0u);
    }
    {
        // A backup running elsewhere marks nothing.
        fs::create_directories(tree.root() / "elsewhere");
        RunningBackup running(backups, tree.root() / "elsewhere");
        auto page = call();
        EXPECT_EQ(page["isProvisional"], false);
        EXPECT_TRUE(page["provisionalReason"].is_null());
    }
}

TEST(CompareBackups, APanicWhileReadingInterruptsTheComparison)
{
    auto tree = small_pair();
    // The panic is raised on a reader thread of the load: the calling thread
    // holds its first file until a reader has panicked.
    auto caller = std::this_thread::get_id();
    auto raised = std::make_shared<std::atomic<bool>>(false);
    IndexLoadOptions options { .readers = 3, .opener = [=](const fs::path& path) -> Result<core::UniqueFd> {
                                  if (std::this_thread::get_id() != caller) {
                                      raised->store(true);
                                      quarnel::panic("the disk went away");
                                  }
                                  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                                  while (!raised->load() && std::chrono::steady_clock::now() < deadline)
                                      std::this_thread::yield();
                                  return open_stored_file(path);
                              } };
    ComparisonCache cache;
    auto page = compare_backups({ tree.path("older").string(), tree.path("newer").string() }, cache,
        quarnel::testing::test_direct_backup(), options);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text(), "Backup comparison interrupted: the disk went away");
}

TEST(CompareBackupsCommand, DecodesItsArgumentsAndAnswersTheRecord)
{
    auto tree = small_pair();
    auto app = std::make_shared<shell::headless::HeadlessApplication>(std::vector<std::string> {});
    json pair = { { "olderBackupPath", tree.path("older").string() },
        { "newerBackupPath", tree.path("newer").string() } };
    struct Case {
        const char* name;
        json extra;
        const char* error; // empty: answered
        std::uint64_t offset;
        std::uint64_t limit;
    };
    const Case cases[] = {
        { "Defaults", json::object(), "", 0, 5000 },
        { "NullsAreDefaults", { { "offset", nullptr }, { "limit", nullptr } }, "", 0, 5000 },
        { "GivenPage", { { "offset", 2 }, { "limit", 0 } }, "", 2, 0 },
        { "NegativeOffset", { { "offset", -1 } }, "invalid args `offset` for command `compare_backups`", 0,
            0 },
        { "FractionalLimit", { { "limit", 1.5 } }, "invalid args `limit` for command `compare_backups`", 0,
            0 },
        { "MissingNewer", { { "newerBackupPath", nullptr } }, "newerBackupPath", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json payload = pair;
        payload.update(c.extra);
        auto answer = qt::call(app, "compare_backups", payload);
        if (*c.error) {
            EXPECT_FALSE(answer.ok);
            EXPECT_NE(answer.text.find(c.error), std::string::npos) << answer.text;
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.text;
        auto result = answer.value();
        EXPECT_EQ(result["pageOffset"], c.offset);
        EXPECT_EQ(result["pageLimit"], c.limit);
        EXPECT_EQ(result["itemsTotal"], 3);
        EXPECT_EQ(result["items"].size(),
            std::min<std::uint64_t>(c.limit, 3 - std::min<std::uint64_t>(c.offset, 3)));
    }
}

// A comparison must not outlive the files it describes: once the older
// backup's stored copy of a file the newer one lacks is removed, the next call
// no longer offers that copy as recoverable.
TEST(ComparisonCache, ComparesAgainOnceAStoredFileIsRemoved)
{
    auto tree = small_pair();
    CountingOpener counter;
    ComparisonCache cache;
    auto call = [&] {
        auto page = compare_backups({ tree.path("older").string(), tree.path("newer").string() }, cache,
            quarnel::testing::test_direct_backup(), counter.options());
        EXPECT_TRUE(page) << page.error().text();
        return page ? to_json(*page) : Json();
    };
    auto missing_item = [](const Json& page) {
        for (const auto& item : page["items"])
            if (item["kind"] == "missing") return item;
        return Json();
    };
    auto first = call();
    ASSERT_EQ(missing_item(first)["relativePath"], "Library/a");
    EXPECT_EQ(missing_item(first)["recoverability"], "verifiedCopy");
    EXPECT_EQ(first["recoverableBytes"], 1);

    const auto* a = tree.backup("older").find_file("HomeDomain", "Library/a");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(fs::remove(a->stored_path));

    auto second = call();
    auto item = missing_item(second);
    EXPECT_EQ(item["recoverable"], false);
    EXPECT_EQ(item["recoverability"], "candidate");
    EXPECT_EQ(second["recoverableBytes"], 0);
    EXPECT_EQ(second["categories"][0]["recoverableBytes"], 0);

    // Unchanged files since: the same answer from the fingerprints kept, nothing read.
    int opened = *counter.opened;
    auto third = call();
    EXPECT_EQ(*counter.opened, opened);
    third.erase("comparedAt");
    second.erase("comparedAt");
    EXPECT_EQ(third, second);
}
