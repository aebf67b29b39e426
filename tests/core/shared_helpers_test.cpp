/*
 * Checks small shared helpers against fixed expected results: size formatting, coded error texts,
 * disk space queries, helper tool lookup and lossy UTF-8 conversion. Most tests walk a table or
 * list of inputs and put the current one in a scoped trace, so a failure names its case. The
 * lookup test instead builds a folder tree under a temporary root and adds tools step by step, so
 * its checks depend on the files left by earlier steps.
 */
#include "core/command_error.h"
#include "core/result.h"
#include "platform/helper_tools.h"
#include "core/utf8.h"
#include "temp_home.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(FormatSize, UnitsAndDecimals) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Units step by 1024, with one decimal for KB and MB and two for GB and TB. The unit is chosen
    // before rounding: 1048575 / 1024 is 1023.999, which prints as 1024.0 KB. The largest input is
    // just under 2^64, and 2^64 / 2^40 gives 16777216.
    const Case cases[] = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 1048575, "1024.0 KB" }, // stays in KB below 2^20
        { 1048576, "1.0 MB" },
        { 1073741823, "1024.0 MB" },
        { 1073741824, "1.00 GB" },
        { 1099511627776ull, "1.00 TB" },
        { 1ull << 50, "1024.00 TB" }, // no larger unit
        { std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.text);
    }
}

TEST(CodedError, FormsAndOsErrorText) {
    EXPECT_EQ(coded_error(ErrorCode::DeviceLocked, ""), "KQZ::DEVICE_LOCKED::");
    // The detail is appended verbatim, so it may itself contain the separator or a line break.
    EXPECT_EQ(coded_error(ErrorCode::PairingFailed, "a::b\nline"), "KQZ::PAIRING_FAILED::a::b\nline");
    EXPECT_EQ(coded_io_error(ErrorCode::FileWriteFailed, EACCES), "KQZ::FILE_WRITE_FAILED::Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
        "No such file or directory (os error 2)");
    EXPECT_TRUE(CommandError(coded_error(ErrorCode::TrustPending, "x")).is_coded(ErrorCode::TrustPending));
    // The bare name is not enough; the text needs the coded form to count.
    EXPECT_FALSE(CommandError("TRUST_PENDING").is_coded(ErrorCode::TrustPending));
}

TEST(CodedError, EveryCodeHasItsName) {
    EXPECT_EQ(error_code_names.size(), 32u);
    // The cast from index to code requires the enum values to run from 0 without gaps, in the
    // order of the names.
    for (std::size_t i = 0; i < error_code_names.size(); ++i) {
        auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(std::string(error_code_name(code)));
        EXPECT_EQ(parse_error_code(error_code_name(code)), code);
        for (char c : error_code_name(code)) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_');
    }
    EXPECT_EQ(error_code_name(ErrorCode::BackupAlreadyRunning), "BACKUP_ALREADY_RUNNING");
    EXPECT_EQ(error_code_name(ErrorCode::XcodeToolsRequired), "XCODE_TOOLS_REQUIRED");
    EXPECT_FALSE(parse_error_code("NOT_A_CODE"));
}

TEST(FreeDiskSpace, ReadsVolumeAndRefusesBadPaths) {
    auto space = free_disk_space("/");
    ASSERT_TRUE(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->available_bytes, space->total_bytes);
    EXPECT_FALSE(free_disk_space("/definitely/not/here"));
    // The explicit length keeps the embedded NUL and the x after it. Passed on as a C string, the
    // path would end at "/tmp" and could be answered for the wrong folder.
    EXPECT_FALSE(free_disk_space(fs::path(std::string("/tmp\0x", 6))));
}

namespace {

void make_tool(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    qt::write_file(folder / name, "#!/bin/sh\n");
    fs::permissions(folder / name, fs::perms::owner_all);
}

} // namespace

TEST(HelperTool, LookupOrder) {
    qt::TempHome home;
    fs::path app = home.root() / "app";
    fs::path exe_dir = app / "MacOS";
    fs::path system_bin = home.root() / "usr-bin";
    fs::path dev = home.root() / "src";
    fs::create_directories(exe_dir);
    fs::create_directories(system_bin);

    // Leaving out dev_dir models the development variable being unset.
    auto find = [&](const std::string& name, std::optional<std::string> dev_dir = std::nullopt) {
        return detail::find_helper_tool_in(name, exe_dir, system_bin, dev_dir);
    };

    // Nothing anywhere, then the development fallback only when its variable is given.
    make_tool(dev / "target/bin", "idevicepair");
    EXPECT_FALSE(find("idevicepair"));
    EXPECT_EQ(find("idevicepair", dev.string()), fs::canonical(dev / "target/bin/idevicepair"));
    // The target/bin copy is still there, so this shows that resources/bin is preferred.
    make_tool(dev / "resources/bin", "idevicepair");
    EXPECT_EQ(find("idevicepair", dev.string()), fs::canonical(dev / "resources/bin/idevicepair"));

    // Each earlier folder wins over every later one.
    const fs::path order[] = {
        app / "Resources/libimobiledevice/bin",
        app / "Resources/resources/libimobiledevice/bin",
        app / "Resources/bin",
        app / "Frameworks",
        exe_dir,
        app / "libexec/quarnel",
        system_bin,
    };
    // Goes from the last folder to the first, so the copies in all later folders already exist
    // when a new one is added, and the newest must win each time.
    for (int i = static_cast<int>(std::size(order)) - 1; i >= 0; --i) {
        SCOPED_TRACE(order[i].string());
        make_tool(order[i], "idevicebackup2");
        EXPECT_EQ(find("idevicebackup2", dev.string()), fs::canonical(order[i] / "idevicebackup2"));
    }

    // A directory named like the tool does not count; the next candidate does.
    fs::create_directories(order[0] / "idevicescreenshot");
    make_tool(order[3], "idevicescreenshot");
    EXPECT_EQ(find("idevicescreenshot"), fs::canonical(order[3] / "idevicescreenshot"));
}

TEST(HelperTool, RefusesNamesOutsideTheAlphabet) {
    for (const char* name : { "", "a/b", "../idevicepair", "idevice pair", "tool.sh", "tööl" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(find_helper_tool(name));
    }
    auto missing = require_helper_tool("quarnel-no-such-tool");
    // Stops here on an unexpected success, since error() is read next.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "KQZ::HELPER_TOOL_MISSING::quarnel-no-such-tool");
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Literals are split after some hex escapes because a following "e" or "b" would be read as
    // another hex digit. A cut-off but so far valid sequence yields one replacement, while bytes
    // that cannot start or continue a sequence yield one each.
    const Case cases[] = {
        { "plain", "plain" },
        { "T\xC3\xBCrk\xC3\xA7" "e", "T\xC3\xBCrk\xC3\xA7" "e" },
        { "a\xFF" "b", "a\xEF\xBF\xBD" "b" },
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },     // overlong form
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        { "\xE2\x82", "\xEF\xBF\xBD" },                 // truncated sequence: one replacement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}
