// Backups kept open across calls: served again while the folder is
// unchanged, opened again when it changed, dropped when it went away, was
// closed, deleted or pushed out by newer ones.
#include "backup/format/opened_backup_cache.h"
#include "backup/format/unlock_backup.h"
#include "core/sqlite.h"
#include "generated_backups.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace quarnel;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using backup::format::OpenedBackupCache;

namespace {

// A plain backup of its own, which a test may change.
fs::path copy_of_plain(const fs::path& root, const std::string& name)
{
    fs::path folder = root / name;
    fs::copy(generated("plain").path, folder, fs::copy_options::recursive);
    return folder;
}

void append(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << bytes;
}

std::shared_ptr<const backup::format::OpenedBackup> must_open(
    OpenedBackupCache& cache, const fs::path& folder, const backup::crypto::UnlockedSessionRegistry& registry)
{
    auto opened = cache.open(folder, registry);
    if (!opened) throw std::runtime_error(opened.error().text());
    return *opened;
}

} // namespace

TEST(OpenedBackupCache, ServesAnUnchangedFolderAndReopensAChangedOne)
{
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry registry;
    struct Case {
        const char* name;
        // What happens to the folder between two calls; none leaves it.
        void (*change)(const fs::path& folder);
        bool reopened;
    };
    const Case cases[] = {
        { "Unchanged", [](const fs::path&) {}, false },
        { "IndexReplaced",
            [](const fs::path& folder) {
                fs::copy_file(folder / "Manifest.db", folder / "Manifest.db.new");
                fs::rename(folder / "Manifest.db.new", folder / "Manifest.db");
            },
            true },
        { "InfoPlistWritten", [](const fs::path& folder) { append(folder / "Info.plist", "\n"); }, true },
        { "ManifestPlistWritten", [](const fs::path& folder) { append(folder / "Manifest.plist", "\n"); },
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedBackupCache cache;
        fs::path folder = copy_of_plain(home.root(), c.name);
        auto first = must_open(cache, folder, registry);
        EXPECT_EQ(first->folder(), folder);
        c.change(folder);
        auto second = must_open(cache, folder, registry);
        EXPECT_EQ(second != first, c.reopened);
        EXPECT_EQ(cache.size(), 1u);
        // The index read is the folder's as it is now.
        auto statement = core::Statement::prepare(second->index(), "SELECT count(*) FROM Files");
        ASSERT_TRUE(statement);
        EXPECT_TRUE(statement->step().value_or(false));
    }
}

TEST(OpenedBackupCache, DropsWhatNoLongerOpensOrIsForgotten)
{
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry registry;
    OpenedBackupCache cache;

    fs::path removed = copy_of_plain(home.root(), "removed");
    auto held = must_open(cache, removed, registry);
    fs::remove_all(removed);
    auto reopened = cache.open(removed, registry);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().reason, backup::format::BackupOpenReason::NoIndex);
    EXPECT_EQ(cache.size(), 0u);
    // A call that holds it still reads it.
    EXPECT_TRUE(core::Statement::prepare(held->index(), "SELECT count(*) FROM Files"));

    // Forgotten by another spelling of the folder, or by a folder above it.
    fs::path kept = copy_of_plain(home.root(), "kept");
    fs::create_directory_symlink(kept, home.root() / "link");
    auto first = must_open(cache, kept, registry);
    cache.forget(home.root() / "link");
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_NE(must_open(cache, kept, registry), first);
    cache.forget(home.root() / "");
    EXPECT_EQ(cache.size(), 0u);
}

TEST(OpenedBackupCache, KeepsTheMostRecentlyUsed)
{
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry registry;
    OpenedBackupCache cache;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i <= OpenedBackupCache::max_kept; ++i)
        folders.push_back(copy_of_plain(home.root(), "b" + std::to_string(i)));
    auto oldest = must_open(cache, folders[0], registry);
    auto second = must_open(cache, folders[1], registry);
    for (std::size_t i = 2; i < OpenedBackupCache::max_kept; ++i)
        must_open(cache, folders[i], registry);
    EXPECT_EQ(must_open(cache, folders[0], registry), oldest); // now the most recent
    must_open(cache, folders.back(), registry);
    EXPECT_EQ(cache.size(), OpenedBackupCache::max_kept);
    EXPECT_EQ(must_open(cache, folders[0], registry), oldest);
    EXPECT_NE(must_open(cache, folders[1], registry), second); // the one pushed out
}

TEST(OpenedBackupCache, AnEncryptedBackupIsTheOneOfItsSession)
{
    qt::TempHome home;
    const auto& encrypted = generated("pw");
    auto unlock = [&](const char* scratch) {
        fs::create_directory(home.root() / scratch);
        auto session = backup::format::create_unlocked_session(encrypted.path, "pw", home.root() / scratch);
        if (!session) throw std::runtime_error(session.error().text());
        return *session;
    };
    backup::crypto::UnlockedSessionRegistry registry;
    OpenedBackupCache cache;
    auto session = unlock("one");
    registry.register_session(encrypted.path, session);
    auto first = must_open(cache, encrypted.path, registry);
    EXPECT_EQ(first->session(), session);
    EXPECT_EQ(must_open(cache, encrypted.path, registry), first);

    // A newer unlock of the folder opens it with the newer session.
    auto newer = unlock("two");
    registry.register_session(encrypted.path, newer);
    auto second = must_open(cache, encrypted.path, registry);
    EXPECT_EQ(second->session(), newer);

    // Closed: locked again, and the kept one no longer holds the session.
    registry.remove_session(encrypted.path);
    auto locked = cache.open(encrypted.path, registry);
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().locked());
    EXPECT_EQ(cache.size(), 0u);
    second.reset();
    first.reset();
    EXPECT_EQ(newer.use_count(), 1);
}

// Calls on many threads share the kept backup and run statements on its
// index side by side.
TEST(OpenedBackupCache, CallsShareItFromManyThreads)
{
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry registry;
    OpenedBackupCache cache;
    fs::path folder = copy_of_plain(home.root(), "shared");
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int call = 0; call < 50; ++call) {
                auto opened = cache.open(folder, registry);
                if (!opened) {
                    ++failures;
                    continue;
                }
                auto statement = core::Statement::prepare((*opened)->index(), "SELECT fileID FROM Files");
                if (!statement) {
                    ++failures;
                    continue;
                }
                while (statement->step().value_or(false)) { }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cache.size(), 1u);
}
