// The backup and analysis code's own file-system questions: the change time
// that tells a file rewritten in place from one left alone, and whether a
// folder takes new entries.
#include "platform/files/paths.h"
#include "temp_home.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, const char* text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

TEST(BackupIo, ChangeTimeShowsARewriteWhoseModificationTimeWasPutBack)
{
    qt::TempHome home;
    auto file = home.root() / "Manifest.db";
    write_text(file, "first");
    const timespec old_times[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    auto before = platform::file_status_with_change(file);
    ASSERT_TRUE(before) << before.error().text();
    EXPECT_TRUE(before->status.is_regular());
    EXPECT_EQ(before->status.size, 5u);
    EXPECT_EQ(before->status.modified_seconds, 1'000'000'000);

    // The same size and modification time afterwards: only the change time
    // moves, once the kernel's coarse clock has ticked.
    auto after = before;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (after->changed_seconds == before->changed_seconds
        && after->changed_nanoseconds == before->changed_nanoseconds) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the change time never moved";
        write_text(file, "other");
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
        after = platform::file_status_with_change(file);
        ASSERT_TRUE(after) << after.error().text();
    }
    EXPECT_EQ(after->status.size, before->status.size);
    EXPECT_EQ(after->status.modified_seconds, before->status.modified_seconds);
    EXPECT_TRUE(after->status.same_file(before->status));
    EXPECT_NE(std::pair(after->changed_seconds, after->changed_nanoseconds),
        std::pair(before->changed_seconds, before->changed_nanoseconds));
}

TEST(BackupIo, FailuresAreCodesNamingTheCallAndThePath)
{
    qt::TempHome home;
    auto missing = home.root() / "missing";
    auto status = platform::file_status_with_change(missing);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(ENOENT));
    EXPECT_EQ(status.error().operation, "stat");
    EXPECT_EQ(status.error().path, missing);
    EXPECT_EQ(status.error().os_text(), "No such file or directory (os error 2)");

    auto with_nul = platform::file_status_with_change(fs::path(std::string("a\0b", 3)));
    ASSERT_FALSE(with_nul);
    EXPECT_TRUE(with_nul.error().is(EINVAL));
}

TEST(BackupIo, MayWriteIntoAFolderOfThisUser)
{
    qt::TempHome home;
    EXPECT_TRUE(platform::may_write_into(home.root()));
    auto missing = platform::may_write_into(home.root() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ENOENT));
    EXPECT_EQ(missing.error().operation, "access");
    // The rest of a path that holds a NUL would name another folder.
    auto with_nul = platform::may_write_into(fs::path(home.root().native() + std::string("\0/x", 3)));
    ASSERT_FALSE(with_nul);
    EXPECT_TRUE(with_nul.error().is(EINVAL));
}
