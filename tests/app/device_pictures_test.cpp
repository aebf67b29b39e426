// Every picture the device catalogue and the overview name is drawn into the
// embedded table.
#include "app/asset_table.h"
#include "backup/catalog/device_catalog.h"

#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

using namespace quarnel;

namespace {

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 02 00 gives 2 * 256 = 512.
// Each char goes through uint8_t because a signed one above 0x7f would spread its sign over the
// higher bits. The caller makes sure that at + 3 is within the string.
std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
        | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
}

} // namespace

TEST(DevicePictures, EveryCataloguePictureIsAServedPng)
{
    const auto& catalog = backup::catalog::load_device_catalog();
    // A set, so a picture shared by several variants is checked once.
    std::set<std::string> paths;
    for (const auto& [type, entry] : catalog.items())
        for (const auto& variant : entry["variants"]) {
            paths.insert(variant["normalImage"].get<std::string>());
            paths.insert(variant["clearImage"].get<std::string>());
        }
    // Guards against a catalogue that loads nearly empty, which would let the loop below pass
    // without checking much.
    ASSERT_GT(paths.size(), 300u);
    // The overview names the newest phones' pictures beside the catalogue's.
    for (const char* path : { "/devices/com.apple.iphone-17-pro-9.png",
             "/devices/com.apple.iphone-16-pro-1.png", "/devices/com.apple.iphone-16-1.png",
             "/devices/com.apple.iphone-15-pro-1.png", "/devices/com.apple.iphone-15-1.png" })
        paths.insert(path);
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // Looked up directly, since serving the path would answer a missing picture with the main
        // page.
        const app::AssetEntry* entry = app::find_asset(app::embedded_asset_table(), path);
        ASSERT_NE(entry, nullptr);
        auto bytes = app::decode_asset(*entry);
        ASSERT_TRUE(bytes) << bytes.error().text();
        ASSERT_GT(bytes->size(), 24u);
        EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes->substr(12, 4), "IHDR");
        // The width follows the IHDR name at offset 16, the height at 20.
        EXPECT_EQ(be32(*bytes, 16), 512u);
        EXPECT_EQ(be32(*bytes, 20), 512u);
        EXPECT_EQ(std::uint8_t((*bytes)[25]), 6u); // RGBA
    }
}
