// Log line format and the rotation of the log files.
#include "app/logging_setup.h"

#include "temp_home.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <re2/re2.h>

using namespace quarnel;
using namespace quarnel::app;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// 2024-05-06 07:08:09 UTC, from `date -u -d '2024-05-06 07:08:09' +%s`.
const system_clock::time_point may_sixth = system_clock::from_time_t(1714979289);

// Directory iteration gives the names in no fixed order, so they are sorted here; that lets the
// tests compare them with written-out lists and take the newest from the end.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The rotated files of `name`, ".bak" ones included, in name order.
std::vector<std::string> rotated_of(const fs::path& dir, const std::string& name)
{
    // The name goes into the pattern as it stands, so it must hold no characters special to a
    // regular expression. The whole file name has to match: "quarnel.log" itself and a stamp with
    // a one-digit second are left out, and letter case counts.
    const RE2 rotated_name(name + R"(_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log(\.bak)?)");
    std::vector<std::string> rotated;
    // The filter keeps the sorted order. The stamp's fields have fixed widths, so name order is
    // also time order, and for one stamp ".log" comes before ".log.bak".
    for (const auto& file : files_in(dir))
        if (RE2::FullMatch(file, rotated_name)) rotated.push_back(file);
    return rotated;
}

} // namespace

TEST(LogLines, HaveTheStampTargetAndLevelInBrackets)
{
    qt::TempHome home;
    home.set_env("TZ", "America/New_York"); // the stamps ignore the local zone
    ::tzset();
    struct Case {
        system_clock::time_point time;
        const char* target;
        spdlog::level::level_enum level;
        const char* message;
        const char* line;
    };
    // In May New York is four hours behind UTC, so a local stamp would read 03:08:09. The table
    // also fixes that milliseconds are cut off, not rounded (07:08:09.999 stays 07:08:09), that
    // critical is written as ERROR just as err is, and that a line break inside a message is kept.
    const Case cases[] = {
        { may_sixth, "quarnel_lib", spdlog::level::info, "hello",
            "[2024-05-06][07:08:09][quarnel_lib][INFO] hello\n" },
        { may_sixth + std::chrono::milliseconds(999), "quarnel_lib::backup", spdlog::level::warn, "w",
            "[2024-05-06][07:08:09][quarnel_lib::backup][WARN] w\n" },
        { system_clock::from_time_t(0), "t", spdlog::level::err, "e",
            "[1970-01-01][00:00:00][t][ERROR] e\n" },
        { may_sixth, "t", spdlog::level::critical, "c", "[2024-05-06][07:08:09][t][ERROR] c\n" },
        { may_sixth, "t", spdlog::level::debug, "d", "[2024-05-06][07:08:09][t][DEBUG] d\n" },
        { may_sixth, "t", spdlog::level::trace, "two\nlines",
            "[2024-05-06][07:08:09][t][TRACE] two\nlines\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(format_log_line(c.time, c.target, c.level, c.message), c.line);
    }
    // The zone belongs to the whole process, so tzset has to run again after the variable is
    // changed back; otherwise local times in later tests would still be New York's.
    home.set_env("TZ", std::nullopt);
    ::tzset();
}

TEST(LogRotation, AFullFileIsRotatedAtOpenAndOnlyFiveRotatedFilesRemain)
{
    qt::TempHome home;
    fs::path dir = home.tmp() / "logs";
    // 4,999,999 letters and a newline make exactly 5,000,000 bytes, the size the rotated file must
    // have below.
    qt::write_file(dir / "quarnel.log", std::string(4'999'999, 'x') + "\n");
    // These seven and the file rotated at open make eight; with five to keep, the ".bak" file of
    // 2023 and those of 1 and 2 January have to go.
    const char* older[] = { "quarnel_2024-01-01_00-00-00.log", "quarnel_2024-01-02_00-00-00.log",
        "quarnel_2024-01-03_00-00-00.log", "quarnel_2024-01-04_00-00-00.log",
        "quarnel_2024-01-05_00-00-00.log", "quarnel_2024-01-06_00-00-00.log",
        "quarnel_2023-12-31_23-59-59.log.bak" };
    for (const char* name : older)
        qt::write_file(dir / name, "old");
    // Names that are not rotated files of "quarnel" stay whatever happens.
    const char* unrelated[] = { "Quarnel_2020-01-01_00-00-00.log", "quarnel_notastamp.log", "quarnel.log.1",
        "quarnel_2020-01-01_00-00-0.log" };
    for (const char* name : unrelated)
        qt::write_file(dir / name, "keep");

    // The fixed clock decides the name of the rotated file, so the test can look for it by its
    // full stamp.
    auto file = RotatingLogFile::open({ dir, "quarnel", max_log_file_bytes, 5, [] { return may_sixth; } });
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(fs::file_size(dir / "quarnel.log"), 0u);
    EXPECT_EQ(fs::file_size(dir / "quarnel_2024-05-06_07-08-09.log"), 5'000'000u);
    EXPECT_EQ(rotated_of(dir, "quarnel"),
        (std::vector<std::string> { "quarnel_2024-01-03_00-00-00.log", "quarnel_2024-01-04_00-00-00.log",
            "quarnel_2024-01-05_00-00-00.log", "quarnel_2024-01-06_00-00-00.log",
            "quarnel_2024-05-06_07-08-09.log" }));
    for (const char* name : unrelated)
        EXPECT_EQ(qt::read_file(dir / name), "keep") << name;
}

TEST(LogRotation, AFileBelowTheLimitIsKeptAndTheOldestRotatedGo)
{
    qt::TempHome home;
    fs::path dir = home.tmp() / "logs";
    qt::write_file(dir / "quarnel.log", "earlier line\n");
    // Nothing is rotated in this test, so of seven files the two oldest go and 3 to 7 January
    // stay.
    for (int day = 1; day <= 7; ++day)
        qt::write_file(dir / fmt::format("quarnel_2024-01-0{}_00-00-00.log", day), "old");
    auto file = RotatingLogFile::open({ dir, "quarnel", max_log_file_bytes, 5, [] { return may_sixth; } });
    ASSERT_TRUE(file);
    (*file)->write("next line\n");
    // The log is still open while it is read here, so write must have handed its line to the file,
    // behind the earlier content.
    EXPECT_EQ(qt::read_file(dir / "quarnel.log"), "earlier line\nnext line\n");
    EXPECT_EQ(rotated_of(dir, "quarnel").size(), 5u);
    EXPECT_FALSE(fs::exists(dir / "quarnel_2024-01-02_00-00-00.log"));
    EXPECT_TRUE(fs::exists(dir / "quarnel_2024-01-03_00-00-00.log"));
}

TEST(LogRotation, RotatesBeforeAWriteThatWouldPassTheLimit)
{
    qt::TempHome home;
    fs::path dir = home.tmp() / "logs";
    auto now = std::make_shared<system_clock::time_point>(may_sixth);
    // The clock reads a shared time point, which lets the test move time on after the file was
    // opened.
    auto file = RotatingLogFile::open({ dir, "Quarnel", 100, 5, [now] { return *now; } });
    ASSERT_TRUE(file);
    const std::string sixty(59, 'a');
    (*file)->write(sixty + "\n");
    (*file)->write(sixty + "\n"); // 120 bytes would pass 100
    EXPECT_EQ(qt::read_file(dir / "Quarnel.log"), sixty + "\n");
    EXPECT_EQ(qt::read_file(dir / "Quarnel_2024-05-06_07-08-09.log"), sixty + "\n");

    // A line longer than the limit still goes into an empty file.
    *now += std::chrono::seconds(1);
    // With its newline this is 151 bytes against a limit of 100. The 60 bytes already there are
    // rotated first, under the stamp one second later, so the earlier rotated file keeps its name.
    const std::string long_line(150, 'b');
    (*file)->write(long_line + "\n");
    EXPECT_EQ(qt::read_file(dir / "Quarnel.log"), long_line + "\n");
    EXPECT_EQ(qt::read_file(dir / "Quarnel_2024-05-06_07-08-10.log"), sixty + "\n");
}

TEST(LogRotation, RotationsWithinOneSecondNeverPileUp)
{
    qt::TempHome home;
    fs::path dir = home.tmp() / "logs";
    auto now = std::make_shared<system_clock::time_point>(may_sixth);
    auto file = RotatingLogFile::open({ dir, "quarnel", 10, 5, [now] { return *now; } });
    ASSERT_TRUE(file);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        (*file)->write(fmt::format("line {:03}\n", i)); // 9 bytes: every write but the first rotates
        // Three writes share each second, so rotated names collide. The last three, 27 to 29, come
        // after nine steps of the clock, at 07:08:18.
        if (i % 3 == 2) *now += std::chrono::seconds(1);
        EXPECT_LE(rotated_of(dir, "quarnel").size(), 5u);
    }
    // The name already taken moved aside with ".bak"; the newest lines survive.
    EXPECT_EQ(qt::read_file(dir / "quarnel.log"), "line 029\n");
    auto rotated = rotated_of(dir, "quarnel");
    ASSERT_FALSE(rotated.empty());
    EXPECT_EQ(rotated.back(), "quarnel_2024-05-06_07-08-18.log.bak");
}
