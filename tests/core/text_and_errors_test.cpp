#include "core/byte_counts.h"
#include "core/command_error.h"
#include "core/result.h"
#include "core/utf8.h"
#include "core/wait_limits.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <limits>

using namespace quarnel;
using namespace quarnel::core;

TEST(FormatSize, UnitsAndDecimals)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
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

TEST(CodedError, FormsAndOsErrorText)
{
    EXPECT_EQ(coded_error(ErrorCode::DeviceLocked, ""), "KQZ::DEVICE_LOCKED::");
    EXPECT_EQ(coded_error(ErrorCode::PairingFailed, "a::b\nline"), "KQZ::PAIRING_FAILED::a::b\nline");
    EXPECT_EQ(coded_io_error(ErrorCode::FileWriteFailed, EACCES),
        "KQZ::FILE_WRITE_FAILED::Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
        "No such file or directory (os error 2)");
    EXPECT_TRUE(CommandError(coded_error(ErrorCode::TrustPending, "x")).is_coded(ErrorCode::TrustPending));
    EXPECT_FALSE(CommandError("TRUST_PENDING").is_coded(ErrorCode::TrustPending));
}

TEST(CodedError, EveryCodeHasItsName)
{
    EXPECT_EQ(error_code_names.size(), 32u);
    for (std::size_t i = 0; i < error_code_names.size(); ++i) {
        auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(std::string(error_code_name(code)));
        EXPECT_EQ(parse_error_code(error_code_name(code)), code);
        for (char c : error_code_name(code))
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_');
    }
    EXPECT_EQ(error_code_name(ErrorCode::BackupAlreadyRunning), "BACKUP_ALREADY_RUNNING");
    EXPECT_EQ(error_code_name(ErrorCode::XcodeToolsRequired), "XCODE_TOOLS_REQUIRED");
    EXPECT_FALSE(parse_error_code("NOT_A_CODE"));
}

TEST(Utf8Lossy, ReplacesInvalidSequences)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "T\xC3\xBCrk\xC3\xA7"
          "e",
            "T\xC3\xBCrk\xC3\xA7"
            "e" },
        { "a\xFF"
          "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong form
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        { "\xE2\x82", "\xEF\xBF\xBD" }, // truncated sequence: one replacement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

TEST(WaitLimits, ProductionLengthsUnlessATestShortensThem)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(core::wait_scale_per_mille(), 1000);
    EXPECT_EQ(core::wait_limit(3s), 3s);
    {
        core::ScopedWaitScale short_waits(250);
        EXPECT_EQ(core::wait_limit(3s), 750ms);
        EXPECT_EQ(core::wait_limit(2500ms), 625ms);
    }
    EXPECT_EQ(core::wait_limit(3s), 3s);
}
