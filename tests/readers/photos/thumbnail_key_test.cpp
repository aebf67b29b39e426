// Cache keys of thumbnails. The expected keys were computed with CPython
// 3.11's own SipHash-1-3 (hash() of bytes with PYTHONHASHSEED=0, which sets
// the key to two zero halves), over the streams the key is defined on.
#include "readers/photos/thumbnail_key.h"

#include <gtest/gtest.h>

using namespace quarnel::readers::photos;

namespace {

// Views the characters as unsigned bytes without copying them, so the span is valid only as long
// as the text behind it. A C string ends at its terminating zero, which isn't part of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

} // namespace

TEST(ThumbnailKey, SipHash13MatchesAnIndependentImplementation)
{
    struct Case {
        const char* input;
        std::uint64_t hash;
    };
    // SipHash reads 8-byte words and packs what is left with the length into a last word. Lengths
    // 1, 8 and 17 cover no full word, one with nothing left, and two with one byte left.
    const Case cases[] = {
        { "a", 0x407448d2b89b1813 },
        { "abcdefgh", 0x3f7b849c0b8e35ea },
        { "abcdefghijklmnopq", 0x61c47e6da27eaccc },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(siphash13(bytes_of(c.input)), c.hash);
    }
}

TEST(ThumbnailKey, KeysOfBackupAndLiveSources)
{
    struct Case {
        const char* name;
        ThumbnailKeyParts parts;
        const char* key;
    };
    // A key starts with at most 16 bytes of the file id, with ':' and '/' turned into '_'. In
    // "live_DCIM_Çekim" the Ç takes two bytes, so 15 letters fill it.
    const Case cases[] = {
        { "Backup",
            { "/home/u/Backups/00008110-ABC", "00008110-ABC", "7856423042be4c0f0d7ee0e0e3c1b5a3a9cbe19f",
                "size=3000_mtime=1700000000" },
            "7856423042be4c0f_bdfad7c6235690abfda8be74a7333976" },
        { "Live",
            { "live:00008110-000A1B2C3D4E5F60", "live_stream", "live:DCIM/100APPLE/IMG_0001.HEIC",
                "DCIM/100APPLE/IMG_0001.HEIC" },
            "live_DCIM_100APP_b85fb14af2f2a97e832d26739e251c05" },
        { "RootBackup", { "/", "snap", "ab", "size=0_mtime=0" }, "ab_e6bb2c2470742f1e5f64afb0dcf86b9a" },
        { "LettersBeyondAscii",
            { "live:live_default", "live_stream", "live:DCIM/ÇekimŞğ/IMG.JPG", "DCIM/ÇekimŞğ/IMG.JPG" },
            "live_DCIM_Çekim_ba83c8d28e5cb76367957d2520bf734a" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thumbnail_cache_key(c.parts), c.key);
    }
}

TEST(ThumbnailKey, ContainerNames)
{
    // A trailing slash or "." is passed over; a path ending in the root or ".." yields "snap".
    EXPECT_EQ(backup_container_name("/home/u/Backups/00008110-ABC/"), "00008110-ABC");
    EXPECT_EQ(backup_container_name("/home/u/./B/."), "B");
    EXPECT_EQ(backup_container_name("/"), "snap");
    EXPECT_EQ(backup_container_name("/home/u/.."), "snap");
}
