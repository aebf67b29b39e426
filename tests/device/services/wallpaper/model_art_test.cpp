// Model names, colour names and the placeholder picture.
#include "device/services/wallpaper/model_art.h"

#include <gtest/gtest.h>

using namespace quarnel::device::services::wallpaper;

TEST(ModelArt, NamesModels)
{
    // Blanks and line ends around the type are dropped. An unlisted iPad keeps its type in
    // brackets after the family name, another unknown type is returned trimmed, and an empty one
    // stays empty.
    const std::pair<const char*, const char*> cases[] = {
        { "iPhone12,1", "iPhone 11" },
        { " iPhone17,3\n", "iPhone 16" },
        { "iPhone14,6", "iPhone SE (3. Nesil)" },
        { "iPad13,18", "iPad (iPad13,18)" },
        { " Watch6,1 ", "Watch6,1" },
        { "", "" },
    };
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(marketing_name_for_product_type(type), name);
    }
}

TEST(ModelArt, NamesColours)
{
    struct Case {
        std::optional<std::string> color;
        const char* product_type;
        const char* name;
        const char* accent;
    };
    // A colour may come as a name, a hex value or a number. Blanks and case do not matter, even
    // for the Turkish "GÜMÜŞ", and a known hex value comes back in lower case. An unlisted value
    // such as #123456 is not passed through as the accent; a listed colour takes its place.
    const Case cases[] = {
        { " Space Gray ", "iPhone12,1", "Siyah / Uzay Grisi", "#1c1c1e" },
        { "#E3D0BF", "iPhone12,1", "Altın", "#e3d0bf" },
        { "GÜMÜŞ", "iPhone12,1", "Beyaz / Gümüş", "#f2f2f7" },
        { "2", "iPhone12,1", "Beyaz / Gümüş", "#f2f2f7" },
        { std::nullopt, "iPhone12,1", "Gece Yarısı (Midnight)", "#181d24" },
        { "#123456", "iPhone16,1 Pro", "Uzay Siyahı / Titanyum", "#242526" },
    };
    for (const auto& c : cases) {
        // A missing colour needs a label of its own, as the trace cannot print an empty optional.
        SCOPED_TRACE(c.color.value_or("(none)"));
        auto color = lookup_device_color(c.color, c.product_type);
        EXPECT_EQ(color.name, c.name);
        EXPECT_EQ(color.accent, c.accent);
    }
}

TEST(ModelArt, DrawsThePlaceholder)
{
    struct Case {
        const char* product_type;
        const char* background;
        const char* cutout;
    };
    // The background and the cutout depend on the product type: a path from the top edge for the
    // first, a free-standing pill for the second, whose corner radius of 17 is half its height of
    // 34.
    const Case cases[] = {
        { "iPhone12,1", R"(stop-color="#3e2a47")", "<path d=\"M 120 0 L 120 16" },
        { "iPhone17,3", R"(stop-color="#2d2238")",
            R"(<rect x="135" y="14" width="124" height="34" rx="17")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_type);
        std::string svg = render_model_art_svg(
            c.product_type, marketing_name_for_product_type(c.product_type), "#181d24");
        EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 394 852")"))
            << svg;
        EXPECT_NE(svg.find(c.background), std::string::npos);
        EXPECT_NE(svg.find(c.cutout), std::string::npos);
        EXPECT_NE(svg.find("<!-- Subtle Model Branding -->"), std::string::npos);
    }
    // The name is drawn in capitals, so a search for it as passed in would find nothing.
    EXPECT_NE(render_model_art_svg("iPhone12,1", "iPhone 11", "#181d24").find(">IPHONE 11</text>"),
        std::string::npos);
    // Text from a device never becomes markup.
    std::string hostile = render_model_art_svg("x", "<script>&\"", "#181d24\"/><script>");
    // The name is drawn in capitals, so this lower-case search speaks for the accent colour; the
    // next line checks the name, escaped after it was capitalised.
    EXPECT_EQ(hostile.find("<script>"), std::string::npos);
    EXPECT_NE(hostile.find("&lt;SCRIPT&gt;&amp;&quot;"), std::string::npos);
}
