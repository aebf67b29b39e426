#include "core/ascii_text.h"
#include "core/byte_counts.h"
#include "core/command_error.h"
#include "core/json_text.h"
#include "core/result.h"
#include "core/utf8.h"
#include "core/wait_limits.h"
#include "core/xml_text.h"

#include <cctype>
#include <cerrno>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <tuple>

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

// A size just over a limit never reads as the limit.
TEST(ByteCounts, TellsTwoSizesApart)
{
    struct Case {
        std::uint64_t first, second;
        const char* first_text;
        const char* second_text;
    };
    const Case cases[] = {
        { 4096, 1024, "4.0 KB", "1.0 KB" }, // already apart
        { 104857601, 104857600, "100.000001 MB", "100.000000 MB" }, // one byte over 100 MB
        { 4096, 4095, "4.000 KB", "3.999 KB" }, { 1500, 1500, "1.5 KB", "1.5 KB" }, // equal sizes read alike
        { (1ull << 50) + 1, 1ull << 50, "1125899906842625 B", "1125899906842624 B" }, // beyond nine decimals
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto [first, second] = format_sizes_apart(c.first, c.second);
        EXPECT_EQ(first, c.first_text);
        EXPECT_EQ(second, c.second_text);
    }
}

// Cut on a code point, never inside one, and only when longer.
TEST(Utf8, CutsToCodePoints)
{
    const std::tuple<const char*, std::size_t, const char*> cases[] = {
        { "abc", 5, "abc" },
        { "abc", 3, "abc" },
        { "abcd", 3, "abc…" },
        { "ğğğğ", 2, "ğğ…" },
        { "😀😀", 1, "😀…" },
        { "", 0, "" },
    };
    for (const auto& [text, limit, cut] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cut_to_code_points(text, limit), cut);
    }
}

// A continuation byte is 10xxxxxx: never a lead byte, never ASCII.
TEST(Utf8, TellsContinuationBytes)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(is_utf8_continuation(static_cast<char>(b)), b >= 0x80 && b <= 0xBF);
    }
    const std::string text = "a\u011f\U0001F600";
    std::size_t continuations = 0;
    for (char c : text)
        continuations += is_utf8_continuation(c);
    EXPECT_EQ(continuations, 1u + 3u);
}

// The ASCII classes are the C locale's for ASCII, and no byte above it is a
// letter, a digit or upper case.
TEST(AsciiText, ClassesAreTheCLocales)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        auto c = static_cast<char>(b);
        bool ascii = b < 0x80;
        EXPECT_EQ(is_ascii_alpha(c), ascii && std::isalpha(b) != 0);
        EXPECT_EQ(is_ascii_alnum(c), ascii && std::isalnum(b) != 0);
        EXPECT_EQ(is_ascii_upper(c), ascii && std::isupper(b) != 0);
        EXPECT_EQ(is_ascii_digit(c), ascii && std::isdigit(b) != 0);
        EXPECT_EQ(ascii_lower(c), ascii ? static_cast<char>(std::tolower(b)) : c);
    }
}

// Each character asked for becomes its entity reference, nothing else changes
// (bytes that are not UTF-8 included).
TEST(XmlText, EscapesTheCharactersAsked)
{
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        { "a & b < c > d \" e ' f", xml_special_characters, "a &amp; b &lt; c &gt; d &quot; e &apos; f" },
        { "a & b < c > d \" e ' f", "&<>", "a &amp; b &lt; c &gt; d \" e ' f" },
        { "a & b < c > d \" e ' f", "&<>\"", "a &amp; b &lt; c &gt; d &quot; e ' f" },
        { "&amp; <b>", "<>\"", "&amp; &lt;b&gt;" },
        { "", xml_special_characters, "" },
        { "plain ğ \xFF", xml_special_characters, "plain ğ \xFF" },
        { "<<&&>>", xml_special_characters, "&lt;&lt;&amp;&amp;&gt;&gt;" },
    };
    for (const auto& [text, escaped, written] : cases) {
        SCOPED_TRACE(std::string(text) + " / " + std::string(escaped));
        std::string out = "kept:";
        append_xml_escaped(out, text, escaped);
        EXPECT_EQ(out, "kept:" + std::string(written));
    }
}

// Written straight, a text reads as its Json value's dump.
TEST(JsonText, WritesStringsAsTheDumpDoes)
{
    const std::string cases[] = { "", "plain", "\"quoted\" \\ back", "\b\f\n\r\t",
        std::string("\x00\x01\x1f\x7f", 4), "ğüşiöç 😀", "H\xC3\xFF!", "\xE2\x82", "</script>" };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// Long texts go eight bytes at a time: every byte that needs more than a
// copy (an escape, a multi-byte sequence, one that is not UTF-8) at every
// place of such a word and of the bytes after it, after a list already
// written, reads as the dump's and is checked as the byte-wise check does;
// a text known to be UTF-8 is escaped the same without the check.
TEST(JsonText, WritesEveryPlaceOfALongTextAsTheDumpDoes)
{
    const std::string specials[] = { std::string(1, '\0'), "\x01", "\x1f", " ", "\"", "\\", "\x7f", "\n",
        "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xE2\x82", "\xED\xA0\x80",
        "\xC0\xAF", "\xF4\x90\x80\x80" };
    const std::string plain = "abcdefghijklmnopqrstuvwx";
    for (const auto& special : specials)
        for (std::size_t at = 0; at <= 17; ++at) {
            auto text = plain.substr(0, at) + special + plain.substr(at);
            SCOPED_TRACE(::testing::PrintToString(text));
            std::string out = "[1,";
            append_json_string(out, text);
            EXPECT_EQ(out, "[1," + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
            EXPECT_EQ(is_valid_utf8(text), utf8_lossy(text) == text);
            if (is_valid_utf8(text)) {
                std::string checked_once = "[1,";
                append_valid_json_string(checked_once, text);
                EXPECT_EQ(checked_once, out);
            }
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

// The kind of a failure outlives the words it is told in: its code (given,
// or read from a coded text after any prefix), its parameters and the failed
// system call stay through a prefix or a new sentence.
TEST(CodedError, KeepsItsKindToTheEdge)
{
    struct Case {
        CommandError error;
        std::optional<ErrorCode> code;
        std::optional<ErrorCode> beside;
    };
    const Case cases[] = {
        { CommandError("plain words"), std::nullopt, std::nullopt },
        { CommandError(coded_error(ErrorCode::TrustPending, "x")), ErrorCode::TrustPending, std::nullopt },
        { CommandError("Prefix: " + coded_error(ErrorCode::DeviceLocked, "a::b")), ErrorCode::DeviceLocked,
            std::nullopt },
        { CommandError("KQZ::DEVICE_LOCKED"), ErrorCode::DeviceLocked, std::nullopt },
        { CommandError("KQZ::NOT_A_CODE::x"), std::nullopt, std::nullopt },
        { CommandError("KQZ::DEVICE_LOCKEDX::x"), std::nullopt, std::nullopt },
        { CommandError("KQZ::lower::x KQZ::PAIRING_FAILED::"), ErrorCode::PairingFailed, std::nullopt },
        { CommandError(ErrorCode::BackupLocked, "Yedek şifrelenmiş."), ErrorCode::BackupLocked,
            ErrorCode::BackupLocked },
        { fail(ErrorCode::WrongBackupPassword, "d").error(), ErrorCode::WrongBackupPassword, std::nullopt },
        { fail_as(ErrorCode::StoreMissing, "sms.db yok", { { "store", "sms" } }).error(),
            ErrorCode::StoreMissing, ErrorCode::StoreMissing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.text());
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.code_beside(), c.beside);
        auto told = c.error.prefixed("Açılamadı: ");
        EXPECT_EQ(told.text(), "Açılamadı: " + c.error.text());
        EXPECT_EQ(told.code(), c.code);
        EXPECT_EQ(c.error.retold("other").params(), c.error.params());
    }

    auto missing = fail_as(ErrorCode::StoreMissing, "t", { { "store", "sms" } }).error();
    missing.with_param("store", "notes").with_param("path", "/x");
    EXPECT_EQ(missing.param("store"), "notes");
    EXPECT_EQ(missing.param("path"), "/x");
    EXPECT_EQ(missing.param("absent"), "");
    EXPECT_TRUE(missing.is(ErrorCode::StoreMissing));
    EXPECT_FALSE(missing.is(ErrorCode::StoreUnreadable));

    SysError sys { "open", "/a/b", ENOENT };
    auto failed = fail(sys, sys.os_text()).error().prefixed("SQLite: ");
    EXPECT_EQ(failed.text(), "SQLite: No such file or directory (os error 2)");
    ASSERT_NE(failed.sys(), nullptr);
    EXPECT_EQ(*failed.sys(), sys);
    EXPECT_TRUE(failed.is_sys(ENOENT));
    EXPECT_FALSE(failed.is_sys(EACCES));
    EXPECT_FALSE(failed.code());
    EXPECT_EQ(CommandError("x").sys(), nullptr);
}

TEST(CodedError, EveryCodeHasItsName)
{
    EXPECT_EQ(error_code_names.size(), 39u);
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
