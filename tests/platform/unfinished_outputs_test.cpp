// The register of the files the program is writing in folders of the user's:
// named, and written down in the process's list, from their creation until
// they are placed or removed; closed at the end, when the clean-up removes
// what it names (through the deletion guard, only the program's own files).
#include "backup/deletion/deletion_guard.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/unfinished_outputs.h"
#include "temp_home.h"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

fs::path own_list()
{
    return *platform::unfinished_output_folder() / fmt::format("{}.list", ::getpid());
}

std::vector<fs::path> listed_paths()
{
    std::vector<fs::path> paths;
    for (const auto& file : platform::read_unfinished_output_list(own_list()))
        paths.push_back(file.path);
    return paths;
}

platform::UnfinishedOutput made(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return { path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino) };
}

} // namespace

TEST(UnfinishedOutputs, NamedFromCreationUntilPlacedOrRemovedThenClosedAtTheEnd)
{
    qt::TempHome home;
    fs::path out = home.root() / "out\nwith a line feed";
    fs::create_directories(out);

    auto file = platform::AtomicFile::create(out / "a.txt", 0644);
    ASSERT_TRUE(file);
    auto partial = platform::ExclusiveFile::create(
        out / "b.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_TRUE(partial);
    EXPECT_EQ(listed_paths(), (std::vector<fs::path> { file->temporary_path(), out / "b.partial" }));

    ASSERT_TRUE(file->write("whole"));
    ASSERT_TRUE(file->commit());
    partial->discard();
    // Nothing unfinished: no list, nor the folders made for it, is left.
    EXPECT_FALSE(fs::exists(own_list()));
    EXPECT_FALSE(fs::exists(own_list().parent_path()));
    EXPECT_EQ(qt::read_file(out / "a.txt"), "whole");

    auto left = platform::AtomicFile::create(out / "c.txt", 0644);
    ASSERT_TRUE(left);
    auto closed
        = platform::close_unfinished_outputs(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->size(), 1u);
    EXPECT_EQ((*closed)[0], made(left->temporary_path()));
    // Closed: no new unfinished file is made.
    auto refused = platform::AtomicFile::create(out / "d.txt", 0644);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_number, ECANCELED);
    EXPECT_TRUE(backup::deletion::remove_unfinished_output((*closed)[0]));
    EXPECT_FALSE(fs::exists(left->temporary_path()));
    platform::remove_unfinished_output_list();
    EXPECT_FALSE(fs::exists(own_list()));
#if QUARNEL_TEST_HOOKS
    platform::reopen_unfinished_outputs();
#endif
}

// Where the file system keeps birth times, the naming's line alone stands for
// a made file (one write a file): a start after the process's end tells the
// file by its birth and removes it; elsewhere the identity follows.
TEST(UnfinishedOutputs, AFileBornAtItsNamingNeedsNoSecondLine)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto partial = platform::ExclusiveFile::create(
        out / "IMG_0001.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_TRUE(partial);
    auto folder = platform::open_folder(out);
    ASSERT_TRUE(folder);
    bool births_kept = platform::birth_time_at(folder->get(), "IMG_0001.HEIC.partial").has_value();
    auto listed = platform::read_unfinished_output_list(own_list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, out / "IMG_0001.HEIC.partial");
    if (births_kept) {
        EXPECT_FALSE(listed[0].identified());
        EXPECT_GT(listed[0].named_at_ns, 0);
        auto lines = qt::read_file(own_list());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    } else {
        EXPECT_EQ(listed[0], made(out / "IMG_0001.HEIC.partial"));
    }
    // As the next start does for a process that ended (this one's ID
    // stands in for it).
    EXPECT_TRUE(
        backup::deletion::remove_unfinished_output(listed[0], static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(fs::exists(out / "IMG_0001.HEIC.partial"));
    partial->discard();
    EXPECT_FALSE(fs::exists(own_list()));
}

TEST(UnfinishedOutputs, ListsAreReadByLengthAndACutLineEndsThem)
{
    qt::TempHome home;
    fs::path list = home.root() / "1.list";
    std::string path_with_line_feed = "/x/.a\nb.quarnel-1-2.tmp";
    qt::write_file(list,
        fmt::format(
            "0 0 {0} {1}\n0 0 8 /y/c.txt\n1 2 {0} {1}\n0 1234 8 /y/d.txt\n3 4 8 /y/c.txt\n5 6 100 /z/cut",
            path_with_line_feed.size(), path_with_line_feed));
    // A path's last line holds: named before its creation (when, in the
    // inode's place), then with what was made.
    auto files = platform::read_unfinished_output_list(list);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (platform::UnfinishedOutput { path_with_line_feed, 1, 2 }));
    EXPECT_EQ(files[1], (platform::UnfinishedOutput { "/y/c.txt", 3, 4 }));
    EXPECT_EQ(files[2], (platform::UnfinishedOutput { "/y/d.txt", 0, 0, 1234 }));
    EXPECT_FALSE(files[2].identified());
    EXPECT_EQ(platform::unfinished_output_list_owner("4242.list"), 4242u);
    for (const char* name : { "list", ".list", "12a.list", "-1.list", "4242.lst", "99999999999.list" })
        EXPECT_EQ(platform::unfinished_output_list_owner(name), std::nullopt) << name;
}

TEST(UnfinishedOutputs, OnlyTheProgramsOwnMarkedFilesAreRemoved)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto write = [&](const std::string& name) {
        qt::write_file(out / name, "x");
        return made(out / name);
    };
    auto temporary = write(".a.txt.quarnel-12-3.tmp");
    write(".a.txt.quarnel-12-3.tmp-journal");
    auto partial = write("IMG_0001.HEIC.partial");
    auto unmarked = write("a.txt");
    auto other_file = write(".b.txt.quarnel-12-4.tmp");
    write("users.txt");
    // The user's file in its place now: another inode (made while the first lived).
    fs::rename(out / "users.txt", out / ".b.txt.quarnel-12-4.tmp");
    auto to_link = write(".c.quarnel-1-1.tmp");
    fs::remove(out / ".c.quarnel-1-1.tmp");
    fs::create_symlink(out / "a.txt", out / ".c.quarnel-1-1.tmp");

    EXPECT_TRUE(backup::deletion::remove_unfinished_output(temporary));
    EXPECT_FALSE(fs::exists(out / ".a.txt.quarnel-12-3.tmp-journal")) << "its journal goes with it";
    EXPECT_TRUE(backup::deletion::remove_unfinished_output(partial));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(unmarked));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(other_file));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(to_link));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output({ "relative/.a.quarnel-1-1.tmp", 0, 0 }));
    EXPECT_TRUE(fs::exists(out / "a.txt"));
    EXPECT_TRUE(fs::exists(out / ".b.txt.quarnel-12-4.tmp"));
    EXPECT_TRUE(fs::is_symlink(out / ".c.quarnel-1-1.tmp"));
    EXPECT_FALSE(fs::exists(out / ".a.txt.quarnel-12-3.tmp"));
    EXPECT_FALSE(fs::exists(out / "IMG_0001.HEIC.partial"));

    for (const char* name :
        { ".a.quarnel-1-2.tmp", ".a.quarnel-1-2.tmp-wal", "a.partial", ".x.y.quarnel-10-20.tmp" })
        EXPECT_TRUE(backup::deletion::is_unfinished_output_name(name)) << name;
    for (const char* name : { "a.tmp", ".a.quarnel--2.tmp", ".a.quarnel-1-.tmp", "a.quarnel-1-2.tmp",
             ".partial", ".a.quarnel-1-2.tmpx", ".quarnel-1-2.tmp" })
        EXPECT_FALSE(backup::deletion::is_unfinished_output_name(name)) << name;
}

TEST(AtomicFile, TemporaryNameFitsAFolderEntryForTheLongestTarget)
{
    qt::TempHome home;
    std::string longest(platform::max_name_bytes, 'n');
    auto name = platform::temporary_name_for(longest, 123456789);
    EXPECT_LE(name.size(), platform::max_name_bytes);
    EXPECT_TRUE(name.ends_with(fmt::format(".quarnel-{}-123456789.tmp", ::getpid())));
    EXPECT_TRUE(backup::deletion::is_unfinished_output_name(name));
    auto file = platform::AtomicFile::create(home.root() / longest, 0644);
    ASSERT_TRUE(file) << file.error().os_text();
    ASSERT_TRUE(file->write("x"));
    EXPECT_TRUE(file->commit());
    EXPECT_EQ(qt::read_file(home.root() / longest), "x");
}

// A process killed between naming a file and saying what it made leaves a
// name alone: the next start removes it only where the name is one that
// process itself makes, or where the file was born just after its naming;
// any other file may be the user's, which the creation found there and
// refused.
TEST(UnfinishedOutputs, ANameWithoutItsFileIsRemovedOnlyWhenTheEndedProcessMadeIt)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto coarse_now = [] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    auto unidentified = [&](const std::string& name, std::int64_t named_at = 0) {
        qt::write_file(out / name, "x");
        return platform::UnfinishedOutput { out / name, 0, 0, named_at };
    };
    auto own = unidentified(".a.txt.quarnel-866-4.tmp");
    auto another_process = unidentified(".a.txt.quarnel-8660-4.tmp");
    auto partial = unidentified("IMG_0001.HEIC.partial");
    // The user's partial file, there before the naming: born earlier.
    auto users_partial = unidentified("IMG_0002.HEIC.partial");
    users_partial.named_at_ns = coarse_now() + 20'000'000; // two clock ticks and more
    auto named_long_before = unidentified("IMG_0003.HEIC.partial", coarse_now() - 60'000'000'000);
    auto made_after_naming = unidentified("IMG_0004.HEIC.partial", coarse_now());
    fs::create_symlink(out / "users.txt", out / ".b.quarnel-866-5.tmp");
    platform::UnfinishedOutput link { out / ".b.quarnel-866-5.tmp", 0, 0 };

    EXPECT_FALSE(backup::deletion::remove_unfinished_output(own)) << "no ended owner given";
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(another_process, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(partial, 866)) << "no time of naming";
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(users_partial, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(named_long_before, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(made_after_naming)) << "no ended owner given";
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(link, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output({ out / ".c.quarnel-866-6.tmp", 0, 0 }, 866));
    EXPECT_TRUE(backup::deletion::remove_unfinished_output(own, 866));
    EXPECT_FALSE(fs::exists(own.path));
    EXPECT_TRUE(fs::exists(another_process.path));
    EXPECT_TRUE(fs::exists(partial.path));
    EXPECT_TRUE(fs::is_symlink(link.path));
    EXPECT_TRUE(fs::exists(users_partial.path));
    EXPECT_TRUE(fs::exists(named_long_before.path));
    // Where the file system keeps no birth time, a partial name stays.
    auto folder = platform::open_folder(out);
    ASSERT_TRUE(folder);
    if (!platform::birth_time_at(folder->get(), "IMG_0004.HEIC.partial"))
        GTEST_SKIP() << "this file system keeps no birth time";
    EXPECT_TRUE(backup::deletion::remove_unfinished_output(made_after_naming, 866));
    EXPECT_FALSE(fs::exists(made_after_naming.path));
}

// A final name reserved for a file about to replace it, where the drive
// refuses both RENAME_NOREPLACE and links: a later start removes it only
// while it is the empty file that was made; the finished file that replaced
// it, or the same file once written, stays.
TEST(UnfinishedOutputs, AReservedFinalNameGoesOnlyWhileItIsTheEmptyFileMade)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto reserve = [&](const std::string& name) {
        qt::write_file(out / name, "");
        return made(out / name);
    };
    auto left = reserve("IMG_0001.JPG");
    auto replaced = reserve("IMG_0002.JPG");
    qt::write_file(out / ".IMG_0002.JPG.quarnel-1-1.tmp", "whole");
    fs::rename(out / ".IMG_0002.JPG.quarnel-1-1.tmp", out / "IMG_0002.JPG");
    auto written = reserve("IMG_0003.JPG");
    {
        std::ofstream same(out / "IMG_0003.JPG", std::ios::app);
        same << "the user's";
    }
    qt::write_file(out / "IMG_0004.JPG", "");
    platform::UnfinishedOutput unidentified { out / "IMG_0004.JPG", 0, 0, 1 };

    EXPECT_TRUE(backup::deletion::remove_unfinished_output(left));
    EXPECT_FALSE(fs::exists(left.path));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(replaced));
    EXPECT_EQ(qt::read_file(replaced.path), "whole");
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(written));
    EXPECT_EQ(qt::read_file(written.path), "the user's");
    EXPECT_FALSE(
        backup::deletion::remove_unfinished_output(unidentified, static_cast<std::uint32_t>(::getpid())))
        << "a final name is no one's by its time alone";
    EXPECT_TRUE(fs::exists(unidentified.path));
}
