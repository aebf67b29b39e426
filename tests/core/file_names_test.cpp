// Names from a backup or a device made fit for the user's folder: what would
// lead elsewhere, hide or turn part of the name around is replaced or
// dropped, and everything else reads as it did.
#include "core/file_names.h"
#include "core/path_handle.h"
#include "core/utf8.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace quarnel::core;

// Three treatments meet in this table. Separators, their look-alikes and control characters become
// one "_" each; invisible and direction characters vanish; a name that ends up empty, "." or ".."
// becomes a single "_". A leading dot alone is kept, as in ".profile".
TEST(ExportFileName, ReplacesOrDropsWhatIsUnsafeAndKeepsTheRest)
{
    struct Case {
        const char* why;
        std::string name;
        std::string expected;
    };
    // Two literals need care. The NUL name gives its length, 13, because a C string would end
    // after "evil". "\x7F" stands apart from the "c" after it, because a hex escape takes every
    // hex digit that follows. Bytes that are not UTF-8 become one U+FFFD each, so \xff\xfe gives
    // two.
    const Case cases[] = {
        { "a plain name", "IMG_0001.HEIC", "IMG_0001.HEIC" },
        { "Turkish letters and an emoji", "Ayşe'nin fotoğrafı 😀.jpg", "Ayşe'nin fotoğrafı 😀.jpg" },
        { "a hidden file", ".profile", ".profile" },
        { "a right-to-left override turning the extension round", "invoice\u202Egpj.exe", "invoicegpj.exe" },
        { "every bidirectional control",
            "a\u200Eb\u200Fc\u202Ad\u202Be\u202Cf\u202Dg\u2066h\u2067i\u2068j\u2069k\u061Cl",
            "abcdefghijkl" },
        { "invisible characters", "a\u200Bb\u2060c\uFEFFd", "abcd" },
        { "a newline and a carriage return", "line1\nline2\r.txt", "line1_line2_.txt" },
        { "a tab, DEL and a C1 control",
            "a\tb\x7F"
            "c\u0085d",
            "a_b_c_d" },
        { "a NUL", std::string("evil\0name.txt", 13), "evil_name.txt" },
        { "line and paragraph separators", "a\u2028b\u2029c", "a_b_c" },
        { "a slash", "../etc/passwd", ".._etc_passwd" },
        { "a backslash", "a\\b", "a_b" },
        { "the division slash", "..\u2215..\u2215x", ".._.._x" },
        { "the fraction slash", "a\u2044b", "a_b" },
        { "the fullwidth solidus", "a\uFF0Fb", "a_b" },
        { "more look-alike separators", "a\u29F8b\u2571c\uFF3Cd\u2216e\u29F9f\uFE68g", "a_b_c_d_e_f_g" },
        { "bytes that are not UTF-8", "photo\xff\xfe.jpg", "photo\uFFFD\uFFFD.jpg" },
        { "a replacement character of its own stays", "a\uFFFDb", "a\uFFFDb" },
        { "empty", "", "_" },
        { "a dot", ".", "_" },
        { "two dots", "..", "_" },
        { "nothing left after the drops", "\u202E\u200B", "_" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(export_file_name(c.name), c.expected);
    }
}

// A name over max_export_name_bytes loses its middle: the start stays, an ellipsis marks the cut,
// and the extension follows. Without an extension, or with one too long to keep, the ellipsis
// comes last, as it does for "x." and 300 "e".
TEST(ExportFileName, CutsALongNameMarkedWithItsExtensionKept)
{
    struct Case {
        const char* why;
        std::string name;
        std::string starts;
        std::string ends;
    };
    const Case cases[] = {
        { "ASCII with an extension", std::string(300, 'a') + ".jpeg", "aaaa", "\u2026.jpeg" },
        { "no extension", std::string(300, 'b'), "bbbb", "b\u2026" },
        { "an extension too long to keep", "x." + std::string(300, 'e'), "x.ee", "e\u2026" },
        // Two-byte letters: the cut never falls inside one.
        { "Turkish letters",
            std::string(200, 'a') +
                [] {
                    std::string s;
                    for (int i = 0; i < 100; ++i)
                        s += "ş";
                    return s;
                }()
                + ".txt",
            "aaaa", "ş\u2026.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto cut = export_file_name(c.name);
        EXPECT_LE(cut.size(), max_export_name_bytes);
        // A UTF-8 code point has at most four bytes, so stepping back to its start costs three
        // bytes at most. A shorter result would mean that more was cut than needed.
        EXPECT_GE(cut.size(), max_export_name_bytes - 3);
        EXPECT_TRUE(is_valid_utf8(cut));
        EXPECT_TRUE(cut.starts_with(c.starts)) << cut;
        EXPECT_TRUE(cut.ends_with(c.ends)) << cut;
    }
    // At the bound nothing is cut.
    std::string at_bound(max_export_name_bytes, 'z');
    EXPECT_EQ(export_file_name(at_bound), at_bound);
}

TEST(Utf8Prefix, EndsBetweenCodePoints)
{
    EXPECT_EQ(utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(utf8_prefix("abc", 2), "ab");
    EXPECT_EQ(utf8_prefix("aş", 2), "a"); // ş is two bytes
    // The emoji takes four bytes: with the "a" it needs five, so a limit of 4 drops it and 5 keeps
    // it.
    EXPECT_EQ(utf8_prefix("a😀", 4), "a");
    EXPECT_EQ(utf8_prefix("a😀", 5), "a😀");
    EXPECT_EQ(utf8_prefix("a\xff\xff", 2), "a\xff"); // a byte of no sequence counts alone
    EXPECT_EQ(utf8_prefix("", 0), "");
}

// Refused characters are replaced one for one, while a device name gets its "_" after the stem, so
// "aux.txt" becomes "aux_.txt". Only the whole stem counts: "console" merely starts with "con" and
// stays.
TEST(PortableFileName, ReplacesWhatOtherSystemsRefuseAndKeepsTheRest)
{
    struct Case {
        const char* why;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        { "a plain name", "IMG_0001.HEIC", "IMG_0001.HEIC" },
        { "Turkish letters", "Ayşe'nin fotoğrafı.jpg", "Ayşe'nin fotoğrafı.jpg" },
        { "a colon and a question mark", "Toplantı 10:30?.txt", "Toplantı 10_30_.txt" },
        { "every refused character", "a\"b*c:d<e>f?g\\h|i", "a_b_c_d_e_f_g_h_i" },
        { "a control character",
            "a\x01"
            "b",
            "a_b" },
        { "a trailing dot", "notes.", "notes_" },
        { "a trailing space", "notes ", "notes_" },
        { "a device name", "CON", "CON_" },
        { "a device name with an extension, in lower case", "aux.txt", "aux_.txt" },
        { "a numbered port", "com1.log", "com1_.log" },
        { "not a device name", "console.txt", "console.txt" },
        { "com0 is no port", "COM0", "COM0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(portable_file_name(c.name), c.expected) << c.why;
}

// Both halves have to hold: an error code that can stand for a refused name, and a name with a
// character to replace. EACCES fails the first with "a:b.jpg", "ab.jpg" fails the second with
// ENOENT.
TEST(PortableFileName, TellsARefusedNameByTheErrorAndTheName)
{
    EXPECT_TRUE(name_refused("a:b.jpg", EINVAL)); // ntfs-3g with windows_names
    EXPECT_TRUE(name_refused("a?b.jpg", ENOENT)); // exfat-fuse
    EXPECT_TRUE(name_refused("a|b.jpg", EILSEQ));
    EXPECT_FALSE(name_refused("a:b.jpg", EACCES)) << "another failure";
    EXPECT_FALSE(name_refused("ab.jpg", ENOENT)) << "nothing to replace: the folder is missing";
}

// A handle writes each byte outside valid UTF-8 as U+FFFD and two upper-case hex digits, so \xFE
// becomes U+FFFD, "F", "E". The way back reads the digits; the shown text drops them.
TEST(PathHandle, TakesEveryPathBackToItsBytes)
{
    struct Case {
        const char* why;
        std::string bytes;
        std::string handle;
        std::string shown;
    };
    const Case cases[] = {
        { "a UTF-8 path is its own handle", "/media/ayşe/Yedekler", "/media/ayşe/Yedekler",
            "/media/ayşe/Yedekler" },
        { "an ISO-8859-9 folder name",
            "/media/Yedek\xFE"
            "ler/PLAIN01",
            "/media/Yedek\uFFFDFEler/PLAIN01", "/media/Yedek\uFFFDler/PLAIN01" },
        { "two bad bytes",
            "a\xFE\xFF"
            "b",
            "a\uFFFDFE\uFFFDFFb", "a\uFFFD\uFFFDb" },
        { "a cut sequence", "a\xC5", "a\uFFFDC5", "a\uFFFD" },
        { "a replacement character of the name itself", "a\uFFFDFE", "a\uFFFDEF\uFFFDBF\uFFFDBDFE",
            "a\uFFFDFE" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_handle(c.bytes), c.handle) << c.why;
        EXPECT_EQ(path_from_handle(c.handle), c.bytes) << c.why;
        EXPECT_EQ(handle_display_text(c.handle), c.shown) << c.why;
        EXPECT_TRUE(is_valid_utf8(c.handle)) << c.why;
    }
    // A lossy text of an older listing names what it names.
    EXPECT_EQ(path_from_handle("/media/Yedek\uFFFDler"), "/media/Yedek\uFFFDler");
    EXPECT_EQ(path_from_handle("a\uFFFDfe"), "a\uFFFDfe") << "lower-case digits are no escape";
}
