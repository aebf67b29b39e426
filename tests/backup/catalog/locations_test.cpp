#include "backup/catalog/backup_locations.h"

#include "backup_builder.h"
#include "temp_home.h"

#include <atomic>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup::catalog;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

fs::path locations_file(const qt::TempHome& home)
{
    return home.data_home() / "Quarnel/backup_locations.json";
}

std::vector<std::string> as_texts(const std::vector<fs::path>& paths)
{
    std::vector<std::string> texts;
    for (const auto& path : paths)
        texts.push_back(path.string());
    return texts;
}

ino_t inode_of(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

} // namespace

TEST(BackupLocations, FileLayoutIsExact)
{
    qt::TempHome home;
    fs::path first = home.root() / "Yedekler/Çalışma";
    fs::path second = home.root() / "disk two";
    fs::create_directories(first);
    fs::create_directories(second);
    ASSERT_TRUE(append_backup_location(first));
    ASSERT_TRUE(append_backup_location(second));

    std::string expected
        = "{\n  \"locations\": [\n    \"" + first.string() + "\",\n    \"" + second.string() + "\"\n  ]\n}";
    EXPECT_EQ(qt::read_file(locations_file(home)), expected);

    ASSERT_TRUE(unregister_backup_location(first));
    ASSERT_TRUE(unregister_backup_location(second));
    EXPECT_EQ(qt::read_file(locations_file(home)), "{\n  \"locations\": []\n}");
}

TEST(BackupLocations, EntryTexts)
{
    qt::TempHome home;
    fs::path real = home.root() / "real";
    fs::path link = home.root() / "link";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    fs::path later = home.root() / "later";

    // A link stores its target; the real path afterwards adds nothing.
    ASSERT_TRUE(append_backup_location(link));
    ASSERT_TRUE(append_backup_location(real));
    // A missing folder is stored as given, relative or not, and another text
    // for it is another entry.
    ASSERT_TRUE(append_backup_location(later));
    ASSERT_TRUE(append_backup_location(later.string() + "/"));
    ASSERT_TRUE(append_backup_location("relative/missing"));
    // Once it exists both texts resolve to the first entry: nothing is added.
    fs::create_directories(later);
    ASSERT_TRUE(append_backup_location(later));
    ASSERT_TRUE(append_backup_location(later.string() + "/"));

    auto config = detail::parse_backup_locations(qt::read_file(locations_file(home)));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->locations,
        (std::vector<std::string> {
            real.string(), later.string(), later.string() + "/", "relative/missing" }));
}

TEST(BackupLocations, AppendingTwiceLeavesTheFileAlone)
{
    qt::TempHome home;
    fs::path folder = home.root() / "a";
    fs::create_directories(folder);
    ASSERT_TRUE(append_backup_location(folder));
    auto before = inode_of(locations_file(home));
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(append_backup_location(folder));
    // Every write replaces the file, so an untouched file keeps its inode.
    EXPECT_EQ(inode_of(locations_file(home)), before);
}

TEST(BackupLocations, ReadingSkipsMissingFolders)
{
    qt::TempHome home;
    fs::path a = home.root() / "a";
    fs::path b = home.root() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    ASSERT_TRUE(append_backup_location(a));
    ASSERT_TRUE(append_backup_location(b));
    fs::rename(a, home.root() / "unmounted");
    EXPECT_EQ(as_texts(read_backup_locations()), (std::vector<std::string> { b.string() }));
    fs::rename(home.root() / "unmounted", a);
    EXPECT_EQ(as_texts(read_backup_locations()), (std::vector<std::string> { a.string(), b.string() }));
    // Skipped entries stay in the file.
    EXPECT_EQ(detail::parse_backup_locations(qt::read_file(locations_file(home)))->locations.size(), 2u);
}

TEST(BackupLocations, UnregisterMatchesTheEntryText)
{
    qt::TempHome home;
    fs::path kept = home.root() / "kept";
    fs::path gone = home.root() / "gone";
    fs::create_directories(kept);
    fs::create_directories(gone);

    // Without a file nothing is written.
    ASSERT_TRUE(unregister_backup_location(kept));
    EXPECT_FALSE(fs::exists(locations_file(home)));

    ASSERT_TRUE(append_backup_location(kept));
    ASSERT_TRUE(append_backup_location(gone));
    fs::remove(gone);
    // A path that no longer resolves matches only as stored.
    ASSERT_TRUE(unregister_backup_location(gone.string() + "/"));
    EXPECT_EQ(detail::parse_backup_locations(qt::read_file(locations_file(home)))->locations.size(), 2u);
    ASSERT_TRUE(unregister_backup_location(gone));
    EXPECT_EQ(
        qt::read_file(locations_file(home)), "{\n  \"locations\": [\n    \"" + kept.string() + "\"\n  ]\n}");

    // Through a link to the registered folder, it resolves to the entry.
    fs::create_directory_symlink(kept, home.root() / "via");
    ASSERT_TRUE(unregister_backup_location(home.root() / "via"));
    EXPECT_EQ(qt::read_file(locations_file(home)), "{\n  \"locations\": []\n}");
}

TEST(BackupLocations, UnregisterRewritesAFileInThePrettyForm)
{
    qt::TempHome home;
    qt::write_file(locations_file(home), "{\"locations\":[\"/x\",\"/y\"],\"other\":1}");
    ASSERT_TRUE(unregister_backup_location("/not/registered"));
    EXPECT_EQ(qt::read_file(locations_file(home)), "{\n  \"locations\": [\n    \"/x\",\n    \"/y\"\n  ]\n}");
}

TEST(BackupLocations, UnusableFilesReadAsEmpty)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "NotJson", "locations: /x" },
        { "Truncated", "{\n  \"locations\": [\n    \"/x\",\n    \"/y" },
        { "EmptyObject", "{}" },
        { "Empty", "" },
        { "RootArray", "[\"/x\"]" },
        { "ListNotArray", "{\"locations\": \"/x\"}" },
        { "ListNull", "{\"locations\": null}" },
        { "ElementNotText", "{\"locations\": [\"/x\", 7]}" },
        { "KeyTwice", "{\"locations\": [\"/x\"], \"locations\": [\"/y\"]}" },
        { "InvalidUtf8", "{\"locations\": [\"/x\xff\"]}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        fs::create_directories(home.root() / "x");
        qt::write_file(locations_file(home), c.text);
        EXPECT_FALSE(detail::parse_backup_locations(c.text));
        EXPECT_TRUE(read_backup_locations().empty());
        // The next registration replaces the file with a list of one.
        fs::path fresh = home.root() / "fresh";
        fs::create_directories(fresh);
        ASSERT_TRUE(append_backup_location(fresh));
        EXPECT_EQ(qt::read_file(locations_file(home)),
            "{\n  \"locations\": [\n    \"" + fresh.string() + "\"\n  ]\n}");
    }
    // Other keys and nested "locations" keys do not matter.
    auto nested
        = detail::parse_backup_locations("{\"x\": {\"locations\": 1}, \"locations\": [\"/a\"], \"y\": 2}");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->locations, (std::vector<std::string> { "/a" }));
}

TEST(BackupLocations, WriteFailureNamesTheOsError)
{
    qt::TempHome home;
    // The application folder is a file: neither the folder nor the file can be made.
    qt::write_file(home.data_home() / "Quarnel", "not a folder");
    auto result = append_backup_location(home.root());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Kayıtlı konumlar dosyasına yazılamadı: Not a directory (os error 20)");
    EXPECT_EQ(result.error().code(), ErrorCode::FileWriteFailed);
}

TEST(BackupLocations, ConcurrentRegistrationsKeepEveryEntry)
{
    qt::TempHome home;
    constexpr int threads = 8, per_thread = 25;
    std::vector<std::thread> workers;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                if (!append_backup_location(fmt::format("/registered/{}/{}", t, i))) ++failures;
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    auto config = detail::parse_backup_locations(qt::read_file(locations_file(home)));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->locations.size(), static_cast<std::size_t>(threads * per_thread));
}

// A registering process killed at any moment leaves a whole file: the list as
// it stood after some write, never a part of one.
TEST(BackupLocations, KillDuringWritesNeverLeavesAPartialFile)
{
    qt::TempHome home;
    const fs::path file = locations_file(home);
    // Long entries make every write take a while, widening the window.
    auto entry = [](int i) { return fmt::format("/registered/{:04}/{}", i, std::string(4000, 'x')); };
    std::mt19937 random(20250314);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        fs::remove(file);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                (void)append_backup_location(entry(i));
        }
        // Once the child has written at least once, let it run on for a
        // random while and kill it wherever it is.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        auto text = qt::read_file(file);
        auto config = detail::parse_backup_locations(text);
        ASSERT_TRUE(config) << "partial file of " << text.size() << " bytes";
        ASSERT_FALSE(config->locations.empty());
        for (std::size_t i = 0; i < config->locations.size(); ++i)
            ASSERT_EQ(config->locations[i], entry(static_cast<int>(i)));
        auto rewritten = detail::serialize_backup_locations(*config);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(text, *rewritten);
    }
}
