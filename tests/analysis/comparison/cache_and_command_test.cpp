// What stays between calls: the fingerprints kept while each stored file stays
// the same, the provisional mark of a folder under a running backup, a
// panic while reading; and the command through the real dispatcher.
#include "analysis/comparison/compare_backups.h"
#include "backup/direct/direct_backup_job.h"
#include "command_call.h"
#include "commands/analysis_runs.h"
#include "comparison_fixtures.h"
#include "platform/process.h"
#include "shell/headless/headless_application.h"
#include "test_registries.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <openssl/evp.h>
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

// Older: 100 files; newer: the same and 500 added (bulk rows without stored files).
GeneratedTree wide_pair()
{
    json older_files = json::array();
    for (int i = 0; i < 100; ++i)
        older_files.push_back({ { "domain", "HomeDomain" }, { "path", fmt::format("Library/f{:03}", i) },
            { "content", fmt::format("file {}", i) } });
    json newer = backup_desc("newer", newer_date, older_files,
        { { "bulk", { { "count", 500 }, { "domain", "CameraRollDomain" }, { "store", false } } } });
    return GeneratedTree({ backup_desc("older", older_date, older_files), newer });
}

TEST(CompareBackups, ReportsItsProgressAndStopsWhenAsked)
{
    auto tree = wide_pair();
    ComparisonCache cache;
    std::mutex seen_mutex;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    quarnel::runtime::WorkProgress watched(
        [&](std::uint64_t done, std::optional<std::uint64_t> total) {
            std::lock_guard lock(seen_mutex);
            seen.emplace_back(done, total);
        },
        std::chrono::milliseconds(0));
    IndexLoadOptions options;
    options.readers = 2;
    options.progress = &watched;
    ComparisonRequest request { tree.path("older").string(), tree.path("newer").string() };
    auto page = compare_backups(request, cache, quarnel::testing::test_direct_backup(), options);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(to_json(*page)["addedFiles"], 500);
    ASSERT_FALSE(seen.empty());
    // Both indexes' rows: 100 + 600, every one of them examined.
    EXPECT_EQ(seen.front().second, std::optional<std::uint64_t>(700));
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t { 700 }, std::optional<std::uint64_t>(700)));

    quarnel::runtime::WorkProgress* stopping = nullptr;
    quarnel::runtime::WorkProgress halted(
        [&](std::uint64_t done, std::optional<std::uint64_t>) {
            if (done >= 350) stopping->cancel();
        },
        std::chrono::milliseconds(0));
    stopping = &halted;
    options.progress = &halted;
    ComparisonCache fresh;
    auto stopped = compare_backups(request, fresh, quarnel::testing::test_direct_backup(), options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "CANCELLED");
    EXPECT_GE(halted.done(), 350u);
    EXPECT_LT(halted.done(), 700u);
}

TEST(CompareBackupsCommand, ARunReportsEventsAndIsStoppedByItsId)
{
    auto tree = small_pair();
    std::mutex events_mutex;
    std::vector<json> events;
    auto app = std::make_shared<shell::headless::HeadlessApplication>(
        std::vector<std::string> {}, [&](std::string_view name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            if (name == "analysis-progress") events.push_back(json::parse(payload.dump()));
        });
    json pair = { { "olderBackupPath", tree.path("older").string() },
        { "newerBackupPath", tree.path("newer").string() } };

    ASSERT_TRUE(qt::call(app, "compare_backups", pair).ok);
    EXPECT_TRUE(events.empty()) << "a call without a run ID reports nothing";

    json watched = pair;
    watched["runId"] = "compare-1";
    ASSERT_TRUE(qt::call(app, "compare_backups", watched).ok);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({ { "runId", "compare-1" }, { "checkedFiles", 6 }, { "totalFiles", 6 } }));

    // A stop that comes before its run: the run stops at once.
    EXPECT_EQ(
        qt::call_command(app, "cancel_analysis", { { "runId", "compare-2" } }), json({ { "ok", false } }));
    watched["runId"] = "compare-2";
    EXPECT_EQ(qt::call_command(app, "compare_backups", watched), json({ { "err", "CANCELLED" } }));
    // Its stop was used up; the same ID runs to the end next time.
    EXPECT_TRUE(qt::call(app, "compare_backups", watched).ok);
    EXPECT_EQ(app->services().analysis_runs().running(), 0u);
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

// The fingerprints kept in a file serve a later process (a cache of its own
// reading the same file) as the memory serves later pages; a file that is
// missing, cut short, of another kind or counting more than it holds is
// passed over, and the stored files are read again.
TEST(ComparisonCache, AKeptFileServesALaterProcess)
{
    auto tree = small_pair();
    auto file = tree.home().cache_home() / "quarnel" / "kept" / "comparison-fingerprints.bin";
    CountingOpener counter;
    auto call = [&](ComparisonCache& cache) {
        auto page = compare_backups({ tree.path("older").string(), tree.path("newer").string() }, cache,
            quarnel::testing::test_direct_backup(), counter.options());
        EXPECT_TRUE(page) << page.error().text();
        Json answer = page ? to_json(*page) : Json();
        answer.erase("comparedAt");
        return answer;
    };
    Json first;
    {
        ComparisonCache cache(ComparisonCache::default_capacity, file);
        first = call(cache);
        EXPECT_EQ(*counter.opened, 4);
    }
    ASSERT_TRUE(fs::is_regular_file(file));
    std::string kept = quarnel::testing::read_file(file);
    ASSERT_EQ(kept.size(), 24u + 4 * 56 + 32);
    {
        ComparisonCache later(ComparisonCache::default_capacity, file);
        EXPECT_EQ(call(later), first);
        EXPECT_EQ(*counter.opened, 4);
        EXPECT_EQ(later.size(), 4u);
    }

    // A file with its checksum made anew over what it holds, as a later or
    // earlier version could write it.
    auto resummed = [](std::string bytes) {
        bytes.resize(bytes.size() - 32);
        unsigned char sum[32];
        unsigned length = 0;
        EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
        return bytes.append(reinterpret_cast<const char*>(sum), 32);
    };
    auto changed = [&](std::size_t at, char value, bool sum_again) {
        std::string bytes = kept;
        bytes[at] = value;
        return sum_again ? resummed(bytes) : bytes;
    };
    // Another file's hashes given to the first file's facts (a file whose
    // content differs: two files may hold the same bytes).
    auto hashes_at = [&](std::size_t entry) { return kept.substr(24 + 56 * entry + 40, 16); };
    std::size_t other = 1;
    while (other < 4 && hashes_at(other) == hashes_at(0))
        ++other;
    ASSERT_LT(other, 4u);
    std::string swapped = kept;
    std::swap_ranges(
        swapped.begin() + 24 + 40, swapped.begin() + 24 + 56, swapped.begin() + 24 + 56 * other + 40);
    const std::pair<const char*, std::optional<std::string>> unusable[] = {
        { "missing", std::nullopt },
        { "cut short", kept.substr(0, kept.size() - 1) },
        { "another mark", "QZFPRNT1" + kept.substr(8) },
        { "counting more than it holds", changed(16, 5, true) },
        { "empty", std::string() },
        { "a flipped bit in a hash", changed(24 + 40, static_cast<char>(kept[24 + 40] ^ 0x04), false) },
        { "another file's hashes", swapped },
        { "an old rule's version", changed(8, 0, true) },
        { "a later rule's version", changed(8, 2, true) },
    };
    for (const auto& [what, content] : unusable) {
        SCOPED_TRACE(what);
        fs::remove(file);
        if (content) quarnel::testing::write_file(file, *content);
        int opened = *counter.opened;
        ComparisonCache later(ComparisonCache::default_capacity, file);
        EXPECT_EQ(call(later), first);
        EXPECT_EQ(*counter.opened, opened + 4);
        // What it read is kept for the next one.
        EXPECT_EQ(quarnel::testing::read_file(file).size(), kept.size());
    }

    // A stored file rewritten since the file was written is read again.
    const auto* c = tree.backup("newer").find_file("HomeDomain", "Library/c");
    ASSERT_NE(c, nullptr);
    quarnel::testing::write_file(c->stored_path, "C, changed");
    int opened = *counter.opened;
    ComparisonCache later(ComparisonCache::default_capacity, file);
    auto rewritten = call(later);
    EXPECT_EQ(*counter.opened, opened + 1);
    EXPECT_EQ(rewritten, first);
}
