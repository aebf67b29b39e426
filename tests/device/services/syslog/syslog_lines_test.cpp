// The system log's lines: cutting the relay's bytes, and the bounded buffer.
#include "device/services/syslog/syslog_lines.h"
#include "device/services/syslog/vis_escapes.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services::syslog;

namespace {

// The span only refers to the text, so the text has to live until feed() returns. The length comes
// from the view, so NUL bytes in the middle are passed on.
std::span<const std::byte> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::byte*>(text.data()), text.size() };
}

} // namespace

TEST(SyslogLineSplitter, CutsAtLineFeedsOnly)
{
    // `reads` holds the pieces as they arrive, one feed() call for each; `lines` is what all those
    // calls give together.
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // Two inputs carry an explicit length because they contain NULs: built from the bare literal,
    // the first would end after its 15th byte and lose the second message. A NUL follows the feed
    // of each device message, so it would otherwise open the next line. Bytes that are not UTF-8
    // turn into U+FFFD (EF BF BD), but that may only be judged on the whole line: 0xC5 at the end
    // of one read and 0x9F at the start of the next are one letter.
    const Case cases[] = {
        { "DeviceMessages", { std::string("kernel[0]: one\n\0SpringBoard[35]: two\n\0", 38) },
            { "kernel[0]: one", "SpringBoard[35]: two" } },
        { "CarriageReturnBeforeFeed", { "a\r\nb\n" }, { "a", "b" } },
        { "BlanksOnly", { " \t\r\n\n" }, {} },
        { "PendingUntilTheFeed", { "abc", "de", "f\n" }, { "abcdef" } },
        { "CarriageReturnInside", { "a\rb\n" }, { "a\rb" } },
        { "UnicodeBlanksTrimmed", { "\u00a0 x \u3000\n" }, { "x" } },
        { "SequenceSplitBetweenReads", { "ba\xC5", "\x9F\n" }, { "ba\xC5\x9F" } },
        { "InvalidBytes", { "a\xFF b\n" }, { "a\xEF\xBF\xBD b" } },
        { "NulNeverStartsALine", { std::string("\0\0x\n", 4) }, { "x" } },
        { "UnfinishedLastLine", { "done\nnot yet" }, { "done" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The splitter keeps unfinished bytes between calls, so each case needs its own.
        SyslogLineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& read : c.reads)
            for (auto& line : splitter.feed(bytes_of(read)))
                lines.push_back(std::move(line));
        EXPECT_EQ(lines, c.lines);
    }
}

// The escapes as a device writes them (vis(3) with no flags).
TEST(VisEscapes, DecodesWholeCharacters)
{
    // `raw` and `text` are equal in the rows where the escape has to survive.
    struct Case {
        const char* name;
        std::string raw;
        std::string text;
    };
    // `\M-x` is x with the top bit set and `\M^x` is control-x with the top bit set: `\M-E` is
    // 0x45 + 0x80 = 0xC5, `\M^_` is 0x1F + 0x80 = 0x9F, and together they are "ş". An escape is
    // replaced only if its bytes form a whole character that shows. So C2 85 (a C1 control), C0 AF
    // (overlong) and ED A0 80 (a surrogate) stay as text. A tab is decoded, but the escape
    // character, NUL, carriage return and delete are not.
    const Case cases[] = {
        { "Turkish", R"(I\M-E\M^_\M-D\M-1k \M-D\M^_\M-C\M-<\M-E\M^_\M-C\M-6\M-C\M-')",
            "I\xC5\x9F\xC4\xB1k \xC4\x9F\xC3\xBC\xC5\x9F\xC3\xB6\xC3\xA7" }, // Işık ğüşöç
        { "TurkishCapitals", R"(\M-D\M-0\M-D\M^^\M-C\M^\\M-E\M^^\M-C\M^V\M-C\M^G)",
            "\xC4\xB0\xC4\x9E\xC3\x9C\xC5\x9E\xC3\x96\xC3\x87" }, // İĞÜŞÖÇ
        { "ThreeAndFourBytes", R"(\M-b\M^@\M^Y \M-p\M^_\M^X\M^@)", "\xE2\x80\x99 \xF0\x9F\x98\x80" },
        { "OctalByte", R"(\M-C\240)", "\xC3\xA0" }, // à
        { "Backslash", R"(C:\\Temp \\M-D)", R"(C:\Temp \M-D)" },
        { "PrintableAscii", R"(\101\^I)", "A\t" },
        // Kept as written: what would not show, or is no character.
        { "Escape", R"(\^[[0m)", R"(\^[[0m)" },
        { "ControlsAndDelete", R"(a\^@b\^?c\^M)", R"(a\^@b\^?c\^M)" },
        { "C1Control", R"(\M-B\M^E)", R"(\M-B\M^E)" },
        { "LoneContinuation", R"(\M^_x)", R"(\M^_x)" },
        { "LeadWithoutContinuation", R"(\M-D alone)", R"(\M-D alone)" },
        { "Overlong", R"(\M-@\M-/)", R"(\M-@\M-/)" },
        { "Surrogate", R"(\M-m\M- \M^@)", R"(\M-m\M- \M^@)" },
        { "UnfinishedEscapes", R"(\M- \M \^ \7 \)", R"(\M- \M \^ \7 \)" },
        { "PlainUtf8Unchanged", "\xC4\xB1 \xFF", "\xC4\xB1 \xFF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_vis_escapes(c.raw), c.text);
    }
}

// feed() undoes the escapes itself, so its callers get readable lines without a call to
// decode_vis_escapes.
TEST(SyslogLineSplitter, DecodesTheDevicesEscapes)
{
    SyslogLineSplitter splitter;
    std::vector<std::string> lines;
    // "ğ" arrives split between reads, inside an escape and between two.
    for (std::string_view read : { R"(SpringBoard[35] <Notice>: \M-D)", R"(\M)", "^_\n" })
        for (auto& line : splitter.feed(bytes_of(read)))
            lines.push_back(std::move(line));
    // The first read ends after `\M-D` (0xC4); `\M` and `^_` from the next two reads make 0x9F.
    // Decoding each read by itself would leave both escapes in the line.
    EXPECT_EQ(lines, std::vector<std::string> { "SpringBoard[35] <Notice>: \xC4\x9F" });
}

// Without a bound, input that never sends a feed would make the pending bytes grow without end.
TEST(SyslogLineSplitter, CutsALineWithoutFeedAtTheBound)
{
    SyslogLineSplitter splitter;
    // No feed is in this text: the first max_line_bytes bytes come out at once as a line, and the
    // 10 left over wait until the feed arrives.
    std::string text(SyslogLineSplitter::max_line_bytes + 10, 'x');
    auto lines = splitter.feed(bytes_of(text));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), SyslogLineSplitter::max_line_bytes);
    auto rest = splitter.feed(bytes_of("\n"));
    EXPECT_EQ(rest, std::vector<std::string> { std::string(10, 'x') });
    // A two-byte character across the bound stays whole on the next line.
    std::string accented = std::string(SyslogLineSplitter::max_line_bytes - 1, 'y') + "\xC3\xA7z\n";
    // The same splitter goes on, which works because the feed above left nothing pending. A cut
    // exactly at the bound would fall between 0xC3 and 0xA7, so it moves back by one byte.
    lines = splitter.feed(bytes_of(accented));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(SyslogLineSplitter::max_line_bytes - 1, 'y'));
    EXPECT_EQ(lines[1], "\xC3\xA7z");
    // Nor is an escape, or a character written as two, cut at the bound.
    for (std::size_t before : { 1, 3, 5 }) {
        SCOPED_TRACE(before);
        // Each escape is 4 bytes long. With 1 or 3 bytes of room the bound falls inside the first,
        // with 5 inside the second. As both make up one character, the cut goes back to before the
        // first in all three cases, and the first line holds only the filler.
        std::string escaped
            = std::string(SyslogLineSplitter::max_line_bytes - before, 'e') + R"(\M-D\M-1z)" + "\n";
        lines = splitter.feed(bytes_of(escaped));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string(SyslogLineSplitter::max_line_bytes - before, 'e'));
        EXPECT_EQ(lines[1], "\xC4\xB1z");
    }
}

TEST(SyslogLineBuffer, KeepsTheLatestLinesOfTheCurrentSession)
{
    SyslogLineBuffer buffer;
    EXPECT_EQ(*buffer.lines(), std::vector<std::string> {});
    // A generation counts only after reset() has given it out, so 0 is refused on a new buffer.
    EXPECT_FALSE(buffer.append(0, "before any session"));
    // Starts a session: the buffer then holds just the start line, and the value returned is the
    // key append() asks for.
    auto first = buffer.reset();
    ASSERT_TRUE(first);
    EXPECT_EQ(*buffer.lines(), std::vector<std::string> { std::string(session_start_line) });
    // append() still returns true when it has to drop the oldest line to make room; false means
    // the generation is not the current one.
    for (int i = 1; i <= 600; ++i)
        EXPECT_TRUE(buffer.append(*first, "line " + std::to_string(i)));
    auto lines = *buffer.lines();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line 101");
    EXPECT_EQ(lines.back(), "line 600");

    // A reader of the replaced session cannot reach the new one.
    auto second = buffer.reset();
    ASSERT_TRUE(second);
    // The refused line must leave no trace, which the comparison of the whole buffer below
    // confirms.
    EXPECT_FALSE(buffer.append(*first, "late line of the old device"));
    EXPECT_TRUE(buffer.append(*second, "new device"));
    EXPECT_EQ(*buffer.lines(), (std::vector<std::string> { std::string(session_start_line), "new device" }));
}

TEST(SyslogLineBuffer, FiveHundredDeviceLinesEvictTheSessionLine)
{
    SyslogLineBuffer buffer;
    auto generation = *buffer.reset();
    // The session line and 499 others fill the 500 places exactly, so nothing has been dropped
    // yet.
    for (int i = 1; i <= 499; ++i)
        buffer.append(generation, std::to_string(i));
    EXPECT_EQ(buffer.lines()->front(), session_start_line);
    // The 501st line pushes out the oldest. The session line has no special place and goes first.
    buffer.append(generation, "500");
    EXPECT_EQ(buffer.lines()->front(), "1");
    EXPECT_EQ(buffer.lines()->size(), 500u);
}
