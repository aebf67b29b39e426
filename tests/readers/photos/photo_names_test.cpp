// The name parts of camera-roll paths, the media kinds and the DCIM folders
// the device walk enters.
#include "readers/photos/photo_names.h"

#include <gtest/gtest.h>

using namespace quarnel::readers::photos;

TEST(PhotoNames, SplitsNameExtensionAndStem)
{
    // For the extension, nullopt means that the name has none, while "" means that it ends in a
    // dot. The stem is compared only where there is a name, so the "" in the last two rows is not
    // checked.
    struct Case {
        const char* path;
        std::optional<std::string_view> name;
        std::optional<std::string_view> extension;
        std::string_view stem;
    };
    // The split is at the last dot, so b.tar.gz gives "gz" and "b.tar"; a closing slash and a "."
    // folder do not disturb the name. The dot that begins .hidden starts no extension, and ".." is
    // not a file name.
    const Case cases[] = {
        { "Media/DCIM/100APPLE/IMG_0001.HEIC", "IMG_0001.HEIC", "HEIC", "IMG_0001" },
        { "/a/./b.tar.gz/", "b.tar.gz", "gz", "b.tar" },
        { "x/.hidden", ".hidden", std::nullopt, ".hidden" },
        { "x/ends.", "ends.", "", "ends" },
        { "x/NOTE", "NOTE", std::nullopt, "NOTE" },
        { "x/..", std::nullopt, std::nullopt, "" },
        { "", std::nullopt, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name_of(c.path), c.name);
        EXPECT_EQ(extension_of(c.path), c.extension);
        // stem_of_name takes a bare name, not a path as the other two do, so it can be called only
        // once a name was found.
        if (c.name) {
            EXPECT_EQ(stem_of_name(*c.name), c.stem);
        }
    }
}

TEST(PhotoNames, MediaKinds)
{
    struct Case {
        const char* extension;
        const char* kind;
    };
    const Case cases[] = {
        { "HEIC", "photo" },
        { "jpg", "photo" },
        { "JPEG", "photo" },
        { "TIFF", "photo" },
        { "MOV", "video" },
        { "3gp", "video" },
        { "tif", "other" },
        { "hevc", "other" },
        { "AAE", "other" },
        { "mpg", "other" },
        { "", "other" },
        { "J\xc4\xb0PG", "other" }, // not ASCII: the Unicode mapping
        { "HE\xc4\xb0C", "other" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(media_kind_for_extension(c.extension), c.kind);
    }
}

// ASCII is mapped letter by letter, the rest by the Unicode rules.
TEST(PhotoNames, UpperCase)
{
    struct Case {
        const char* text;
        const char* upper;
    };
    // The result can have more characters than the text: ß becomes SS. The literal is split before
    // the "e" because a hexadecimal escape takes in every hex digit that follows it.
    const Case cases[] = {
        { "heic", "HEIC" },
        { "Jpg_1.2-z", "JPG_1.2-Z" },
        { "", "" },
        { "\xc3\xa7al\xc4\xb1\xc5\x9f", "\xc3\x87AI\xc5\x9e" }, // çalış: dotless ı becomes I
        { "stra\xc3\x9f" "e", "STRASSE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upper_case_full(c.text), c.upper);
    }
}

TEST(PhotoNames, DcimFolders)
{
    struct Case {
        const char* name;
        bool walked;
    };
    // A space alone does not decide: "9 spaced" and "My Apple Photos" are walked, "My Photos" is
    // not. Names that begin with a dot stay out; entering ".." would lead the walk back up out of
    // DCIM.
    const Case cases[] = {
        { "100APPLE", true },
        { "2023_05", true },
        { "ABC", true },
        { "My Apple Photos", true },
        { "My Photos", false },
        { ".MISC", false },
        { "..", false },
        { "", false },
        { "9 spaced", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_dcim_folder_name(c.name), c.walked);
    }
}

TEST(PhotoNames, CutsAtCharacterBoundaries)
{
    EXPECT_EQ(cut_at_character("DCIM_100APPLE_IMG", 8), "DCIM_100");
    // The limit counts bytes. DCIM_AB takes seven, and é would take the eighth and ninth, so a cut
    // at 8 would leave half a character; the whole letter is dropped and seven bytes remain.
    EXPECT_EQ(cut_at_character("DCIM_AB\xC3\xA9x", 8), "DCIM_AB");
    // A text shorter than the limit comes back unchanged.
    EXPECT_EQ(cut_at_character("ab", 8), "ab");
}
