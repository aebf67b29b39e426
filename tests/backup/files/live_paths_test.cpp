// The pure parts of the live listing: which paths are live paths, the case
// mapping of the filter, the size attribute, and how a walk becomes a page.
#include "backup/files/live_files.h"
#include "build_paths.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>

using namespace quarnel;
using namespace quarnel::backup::files;

TEST(LivePath, Validates)
{
    struct Case {
        const char* name;
        std::string path;
        bool valid;
    };
    // Only a whole segment ".." is refused; dots inside a longer name, as in "..a" or "b..", are
    // allowed. "." passes here although an export refuses it later for want of a filename. A
    // backslash is an ordinary character and does not separate segments.
    const Case cases[] = {
        { "Photo", "DCIM/100APPLE/IMG_0001.JPG", true },
        { "Root", "DCIM", true },
        { "TrailingSlash", "DCIM/", true },
        { "DotsInName", "Downloads/..a/b..", true },
        { "Dot", ".", true },
        { "Empty", "", false },
        { "Absolute", "/etc/passwd", false },
        { "Parent", "a/../b", false },
        { "ParentAlone", "..", false },
        { "ParentLast", "DCIM/..", false },
        { "ParentFirst", "../DCIM", false },
        { "LineFeed", "Downloads/a\nb", false },
        { "CarriageReturn", "Downloads/a\rb", false },
        { "DoubleQuote", "Downloads/a\"b", false },
        { "Backslash", "Downloads/a\\b", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_live_path(c.path), c.valid);
    }
}

// Expected values as Python's str.lower gives them (the full mapping of the
// Unicode character database, with its special casings).
TEST(LiveFilter, LowerCasesWithTheFullMapping)
{
    struct Case {
        const char* name;
        std::string text;
        std::string lowered;
    };
    // The length in bytes can change: "İ" takes 2 bytes and its lower case 3, while "ẞ" shrinks
    // from 3 to 2. A plain "I" becomes "i" even in a Turkish word, so no locale is involved, and a
    // capital sigma at the end of a word becomes "ς" instead of "σ". An invalid byte is replaced
    // by U+FFFD, the three bytes ef bf bd.
    const Case cases[] = {
        { "Ascii", "IMG_0001.JPG", "img_0001.jpg" },
        { "DottedCapitalI", "İ", "i\xcc\x87" },
        { "Turkish", "ÇAĞRI", "çağri" },
        { "FinalSigma", "ΟΔΟΣ", "οδος" },
        { "CapitalSharpS", "ẞ", "ß" },
        { "Digraph", "Ǆ", "ǆ" },
        { "InvalidUtf8", "a\xff", "a\xef\xbf\xbd" },
        { "Empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quarnel::core::unicode_lower(c.text), c.lowered);
    }
}

TEST(LiveFilter, MatchesNameOrPath)
{
    // The domain is filled in so that the last case can show that it is not searched.
    BackupFileEntry entry { "live:DCIM/100APPLE/İSTANBUL.JPG", "İSTANBUL.JPG", std::string(live_media_domain),
        "DCIM/100APPLE/İSTANBUL.JPG", 1 };
    struct Case {
        const char* name;
        std::string query;
        bool matches;
    };
    // live_entry_matches expects a query that is already folded. The cases therefore pass theirs
    // through search_fold or write plain ASCII in lower case.
    const Case cases[] = {
        { "Empty", "", true },
        { "Extension", "jpg", true },
        { "Folder", "100apple", true },
        { "DottedI", quarnel::core::search_fold("İ"), true },
        { "PlainIMatchesDottedCapital", quarnel::core::search_fold("istanbul"), true },
        { "DotlessI", quarnel::core::search_fold("ıstanbul"), true },
        { "Domain", "iphone media", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live_entry_matches(c.query, entry), c.matches);
    }
}

// Every search of the page folds by the same rule in the page; both pass the
// one table of cases (Turkish, German, Greek, combining marks, emoji, the
// empty query) that the page's tests run against each of its filters.
TEST(LiveFilter, FoldsTheTableOfCasesAsThePagesSearchesDo)
{
    std::ifstream file(quarnel::testing::source_dir() / "ui/test/search_fold_cases.json");
    // With exceptions turned off, a missing or malformed file gives a discarded value, which the
    // assertion below reports as an ordinary failure.
    auto table = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(table.is_discarded());
    // An empty table would let the loop pass without checking anything. A missing "cases" key is
    // caught here too, since it reads as null and null counts as empty.
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        auto query = c["query"].get<std::string>();
        auto text = c["text"].get<std::string>();
        SCOPED_TRACE(query + " in " + text);
        // Only the query is folded beforehand; the text goes in as it is.
        EXPECT_EQ(quarnel::core::search_folded_contains(text, quarnel::core::search_fold(query)),
            c["finds"].get<bool>());
    }
}

// The one-pass ASCII answer agrees with the fold wherever it answers, and
// leaves to the fold what a byte above ASCII decides.
TEST(LiveFilter, AsciiPassAnswersAsTheFoldDoes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string query;
        // No value means that the pass could not decide and the caller has to use the full fold.
        std::optional<bool> answer;
    };
    // The pass reads from the left and may answer true as soon as the query is found, even if
    // other bytes follow. Once it meets a byte above ASCII without a match it must give up,
    // because that character may fold to an ASCII letter: the Kelvin sign folds to "k", so "key"
    // is in that text after all. In "iiimg_" the search has to start again after a failed attempt,
    // as the match begins at the third letter.
    const Case cases[] = {
        { "CaseIgnored", "Media/DCIM/100APPLE/IMG_0001.JPG", "img_", true },
        { "AtTheEnd", "Media/IMG_0001.JPG", ".jpg", true },
        { "Absent", "Media/IMG_0001.JPG", "png", false },
        { "LongerThanTheText", "IMG", "img_", false },
        { "PartialMatchThenMatch", "iiimg_", "img_", true },
        { "EmptyQuery", "\xff", "", true },
        { "EmptyText", "", "a", false },
        { "MatchBeforeNonAscii", "IMG_1.JPG/\xc4\xb0", "img_", true },
        { "NonAsciiBeforeMatch", "\xc4\xb0/IMG_1.JPG", "img_", std::nullopt },
        { "NonAsciiInsideCandidate", "IM\xc4\xb0", "imi", std::nullopt },
        { "KelvinSignFoldsToK",
            "\xe2\x84\xaa"
            "ey",
            "key", std::nullopt },
        { "InvalidByteAfterNothing", "ab\xff", "zz", std::nullopt },
        { "NonAsciiQueryInAsciiText", "istanbul", quarnel::core::search_fold("\xc3\x87"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = quarnel::core::ascii_folded_contains(c.text, c.query);
        EXPECT_EQ(answer, c.answer);
        // Some texts hold invalid bytes on purpose. The fold is given a repaired copy, while the
        // ASCII pass above gets the raw bytes.
        std::string valid = quarnel::core::utf8_lossy(c.text);
        // The search that does not build a folded copy must agree with the plain way of folding
        // the whole text and then looking for the query.
        EXPECT_EQ(quarnel::core::search_folded_contains(valid, c.query),
            quarnel::core::search_fold(valid).find(c.query) != std::string::npos);
        if (answer) {
            EXPECT_EQ(*answer, quarnel::core::search_fold(valid).find(c.query) != std::string::npos);
        }
    }
}

TEST(LiveSize, ParsesTheSizeAttribute)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> size;
    };
    // One leading "+" is allowed, but no sign "-", blank or exponent. The largest value is 2^64 -
    // 1; one more must give no size instead of wrapping round to 0. "0" is a real size and differs
    // from having none.
    const Case cases[] = {
        { "Plain", "12", 12 },
        { "Zero", "0", 0 },
        { "Plus", "+12", 12 },
        { "LeadingZeros", "007", 7 },
        { "Largest", "18446744073709551615", UINT64_MAX },
        { "Overflow", "18446744073709551616", std::nullopt },
        { "Empty", "", std::nullopt },
        { "PlusAlone", "+", std::nullopt },
        { "Minus", "-1", std::nullopt },
        { "LeadingSpace", " 12", std::nullopt },
        { "TrailingSpace", "12 ", std::nullopt },
        { "Exponent", "1e3", std::nullopt },
        { "TwoPlus", "++1", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_live_size(c.text), c.size);
    }
}

namespace {

// Keeps the entries in the order given, so any sorting seen in a page was done by
// page_live_entries. For a path without "/", rfind gives npos, npos + 1 wraps to 0, and the name
// is the whole path.
LiveWalk walk_of(const std::vector<std::string>& paths, bool truncated)
{
    LiveWalk walk;
    walk.truncated = truncated;
    for (const auto& path : paths)
        walk.entries.push_back(
            { "live:" + path, path.substr(path.rfind('/') + 1), "iPhone Media", path, std::nullopt });
    return walk;
}

std::vector<std::string> paths_of(const BackupFilePage& page)
{
    std::vector<std::string> paths;
    for (const auto& entry : page.files)
        paths.push_back(entry.relative_path);
    return paths;
}

} // namespace

TEST(LivePage, SortsByBytesAndPages)
{
    // Byte order: capitals before lower case, "Z" before "a", and a two-byte
    // UTF-8 letter after every ASCII one.
    auto walk = walk_of({ "DCIM/b.jpg", "DCIM/é.jpg", "DCIM/a.jpg", "DCIM/Z.jpg", "Books/x.epub" }, false);
    EXPECT_EQ(paths_of(page_live_entries(walk, "", 0)),
        (std::vector<std::string> {
            "Books/x.epub", "DCIM/Z.jpg", "DCIM/a.jpg", "DCIM/b.jpg", "DCIM/é.jpg" }));
    // The filter comes before the offset. "JPG" leaves out the book, so four entries remain and
    // skipping three gives the last one; in the unfiltered list, index 3 would be "DCIM/b.jpg".
    // The capitals show that the query is folded on the way.
    EXPECT_EQ(paths_of(page_live_entries(walk, "JPG", 3)), (std::vector<std::string> { "DCIM/é.jpg" }));

    std::vector<std::string> many;
    // 450 entries make two full pages of 200 and a last one of 50. The padded numbers sort by
    // bytes as they do by value.
    for (int i = 0; i < 450; ++i)
        many.push_back(fmt::format("DCIM/{:04}.jpg", i));
    struct Case {
        const char* name;
        std::uint32_t offset;
        bool truncated;
        std::size_t count;
        std::string first;
    };
    // The truncated flag comes from the walk and says nothing about further pages: "First" has 250
    // entries after it and is still false. The largest offset fits in 32 bits unsigned but not
    // signed, and must give an empty page instead of reading beyond the entries.
    const Case cases[] = {
        { "First", 0, false, 200, "DCIM/0000.jpg" },
        { "Second", 200, true, 200, "DCIM/0200.jpg" },
        { "Last", 400, false, 50, "DCIM/0400.jpg" },
        { "AtEnd", 450, true, 0, "" },
        { "PastEnd", 4000000000u, false, 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = page_live_entries(walk_of(many, c.truncated), "", c.offset);
        EXPECT_EQ(page.truncated, c.truncated);
        ASSERT_EQ(page.files.size(), c.count);
        // front() is undefined on an empty vector, so the two cases without entries skip it.
        if (c.count > 0) {
            EXPECT_EQ(page.files.front().relative_path, c.first);
        }
    }
}
