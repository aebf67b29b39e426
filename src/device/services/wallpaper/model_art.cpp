/*
 * Supplies the names, colours and drawn picture that stand for a device model. Fixed tables turn a
 * product type into a marketing name and a reported colour into a display name with an accent. The
 * SVG renderer takes that name and accent from its caller and picks the background and the screen
 * cutout from its own tables by product type. Unknown models and colours fall back to defaults, so
 * none of the three functions can report a failure.
 */
#include "device/services/wallpaper/model_art.h"

#include "core/ascii_text.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "core/xml_text.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <initializer_list>

namespace quarnel::device::services::wallpaper {

namespace {

struct NamedModel {
    std::string_view product_type;
    std::string_view name;
};

// Matched exactly and in full, so each variant of a model needs its own row even where the name is
// the same.
constexpr NamedModel marketing_names[] = {
    { "iPhone8,1", "iPhone 6s" },
    { "iPhone8,2", "iPhone 6s Plus" },
    { "iPhone8,4", "iPhone SE (1. Nesil)" },
    { "iPhone9,1", "iPhone 7" },
    { "iPhone9,3", "iPhone 7" },
    { "iPhone9,2", "iPhone 7 Plus" },
    { "iPhone9,4", "iPhone 7 Plus" },
    { "iPhone10,1", "iPhone 8" },
    { "iPhone10,4", "iPhone 8" },
    { "iPhone10,2", "iPhone 8 Plus" },
    { "iPhone10,5", "iPhone 8 Plus" },
    { "iPhone10,3", "iPhone X" },
    { "iPhone10,6", "iPhone X" },
    { "iPhone11,2", "iPhone XS" },
    { "iPhone11,4", "iPhone XS Max" },
    { "iPhone11,6", "iPhone XS Max" },
    { "iPhone11,8", "iPhone XR" },
    { "iPhone12,1", "iPhone 11" },
    { "iPhone12,3", "iPhone 11 Pro" },
    { "iPhone12,5", "iPhone 11 Pro Max" },
    { "iPhone12,8", "iPhone SE (2. Nesil)" },
    { "iPhone13,1", "iPhone 12 mini" },
    { "iPhone13,2", "iPhone 12" },
    { "iPhone13,3", "iPhone 12 Pro" },
    { "iPhone13,4", "iPhone 12 Pro Max" },
    { "iPhone14,2", "iPhone 13 Pro" },
    { "iPhone14,3", "iPhone 13 Pro Max" },
    { "iPhone14,4", "iPhone 13 mini" },
    { "iPhone14,5", "iPhone 13" },
    { "iPhone14,6", "iPhone SE (3. Nesil)" },
    { "iPhone14,7", "iPhone 14" },
    { "iPhone14,8", "iPhone 14 Plus" },
    { "iPhone15,2", "iPhone 14 Pro" },
    { "iPhone15,3", "iPhone 14 Pro Max" },
    { "iPhone15,4", "iPhone 15" },
    { "iPhone15,5", "iPhone 15 Plus" },
    { "iPhone16,1", "iPhone 15 Pro" },
    { "iPhone16,2", "iPhone 15 Pro Max" },
    { "iPhone17,1", "iPhone 16 Pro" },
    { "iPhone17,2", "iPhone 16 Pro Max" },
    { "iPhone17,3", "iPhone 16" },
    { "iPhone17,4", "iPhone 16 Plus" },
};

// Keys must be in lower case, since the lookup lowers the reported colour before comparing; a key
// with a capital letter would not match. The accent goes into the SVG as a colour value.
struct ColorEntry {
    std::initializer_list<std::string_view> keys;
    std::string_view name;
    std::string_view accent;
};

// Keys mix number codes, colour words in two languages and hex values, because the reported colour
// is compared as plain text. The first row that holds the key wins.
const ColorEntry color_table[] = {
    { { "2", "#2", "white", "silver", "gümüş", "#f4f4f4", "#e1e4e3" }, "Beyaz / Gümüş", "#f2f2f7" },
    { { "1", "#1", "black", "space gray", "space grey", "#3b3b3b", "#1f2020", "#2c2c2e" },
        "Siyah / Uzay Grisi", "#1c1c1e" },
    { { "red", "(product)red", "#b55050", "#ba0c2f" }, "(PRODUCT)RED", "#ba0c2f" },
    { { "mor", "purple", "#c9b8db", "#d1cdda" }, "Mor", "#bfa5d9" },
    { { "gold", "altın", "#e3d0bf" }, "Altın", "#e3d0bf" },
    { { "blue", "pacific blue", "sierra blue", "#394b59", "#27343c" }, "Mavi", "#27343c" },
    { { "green", "yeşil", "midnight green", "#b8d8be", "#4e5851" }, "Yeşil", "#4e5851" },
    { { "sarı", "yellow", "#ffe680" }, "Sarı", "#ffe680" },
    { { "natural titanium", "doğal titanyum", "#9ba0a5" }, "Doğal Titanyum", "#9ba0a5" },
};

// The three colours are the stops of the radial background, from the centre (0%) through 55% to
// the edge (100%). c1 also fills one of the blurred circles.
struct Background {
    std::initializer_list<std::string_view> product_types;
    std::string_view c1, c2, c3;
};

const Background backgrounds[] = {
    { { "iPhone12,1" }, "#3e2a47", "#1f1d36", "#0f0e17" },
    { { "iPhone14,2", "iPhone14,3" }, "#203342", "#141f28", "#080c10" },
    { { "iPhone15,2", "iPhone15,3" }, "#321e42", "#1b1424", "#09070c" },
    { { "iPhone16,1", "iPhone16,2" }, "#3a3b3c", "#1e2022", "#0d0e0f" },
};
// Its empty list matches no model; it is the starting choice that a match replaces.
constexpr Background default_background { {}, "#2d2238", "#181728", "#0b0a12" };

// Models drawn with the free-standing pill; any other type, an unknown one included, gets the
// cutout joined to the top edge. A new model needs an entry here as well as in the name table.
constexpr std::array<std::string_view, 10> pill_models { "iPhone15,2", "iPhone15,3", "iPhone15,4",
    "iPhone15,5", "iPhone16,1", "iPhone16,2", "iPhone17,1", "iPhone17,2", "iPhone17,3", "iPhone17,4" };

bool contains(std::initializer_list<std::string_view> list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An unlisted product type can become the label unchanged, and a "<" or "&" in it would break the
// SVG without this.
std::string escape_xml(std::string_view text)
{
    std::string out;
    core::append_xml_escaped(out, text);
    return out;
}

} // namespace

// An iPad keeps its identifier in brackets, so "iPad13,4" becomes "iPad (iPad13,4)". Other
// unlisted types come back trimmed but otherwise unchanged, and empty text stays empty.
std::string marketing_name_for_product_type(std::string_view product_type)
{
    std::string_view trimmed = core::trim_white_space(product_type);
    for (const auto& model : marketing_names)
        if (model.product_type == trimmed) return std::string(model.name);
    if (trimmed.starts_with("iPad")) return fmt::format("iPad ({})", trimmed);
    return std::string(trimmed);
}

DeviceColor lookup_device_color(const std::optional<std::string>& color, std::string_view product_type)
{
    // " Space Gray " becomes "space gray" and matches. An absent colour becomes an empty key,
    // which no row holds, so it falls through to the defaults below.
    std::string key = core::unicode_lower(core::trim_white_space(color.value_or("")));
    for (const auto& entry : color_table)
        if (contains(entry.keys, key)) return { std::string(entry.name), std::string(entry.accent) };
    if (product_type.find("Pro") != std::string_view::npos) return { "Uzay Siyahı / Titanyum", "#242526" };
    return { "Gece Yarısı (Midnight)", "#181d24" };
}

// Draws on a fixed canvas of 394 x 852 units that scales to its container. SVG paints in document
// order, so the sequence of the lines below is also the stacking order, from the background up to
// the cutout.
std::string render_model_art_svg(
    std::string_view product_type, std::string_view marketing_name, std::string_view accent)
{
    // Trimmed as in the name lookup, so that stray white space does not cost a model its own
    // background or pill.
    std::string type(core::trim_white_space(product_type));
    const Background* background = &default_background;
    for (const auto& candidate : backgrounds)
        if (contains(candidate.product_types, type)) background = &candidate;
    bool pill = std::find(pill_models.begin(), pill_models.end(), type) != pill_models.end();
    // Both shapes are centred on x = 197, half the canvas width: the pill spans 135 to 259 and the
    // other cutout 120 to 274. The pill's radius of 17 is half its height, which makes its ends
    // round.
    std::string cutout = pill
        ? R"svg(<rect x="135" y="14" width="124" height="34" rx="17" fill="#000000"/>)svg"
        : R"svg(<path d="M 120 0 L 120 16 C 120 26 128 32 138 32 L 256 32 C 266 32 274 26 274 16 L 274 0 Z" fill="#000000"/>)svg";
    // Escaped once here and used in several places below. The background colours come straight
    // from the literals above and need no escaping.
    std::string accent_text = escape_xml(accent);
    // Upper case comes before escaping; the other way round, "&amp;" would turn into "&AMP;",
    // which XML does not define.
    std::string label = escape_xml(core::unicode_upper(marketing_name));

    std::string svg;
    auto line = [&](std::string_view text) {
        svg += text;
        svg += '\n';
    };
    // The raw strings carry the delimiter "svg" because values such as "url(#bg)" contain a
    // bracket followed by a quote, which would end a plain raw string.
    line(
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 394 852" width="100%" height="100%">)svg");
    line("  <defs>");
    // The ids "bg", "accent" and "blur" are referred to by the url(#...) values further down and
    // must be renamed together with them.
    line(R"svg(    <radialGradient id="bg" cx="50%" cy="30%" r="70%" fx="50%" fy="25%">)svg");
    line(fmt::format(R"svg(      <stop offset="0%" stop-color="{}"/>)svg", background->c1));
    line(fmt::format(R"svg(      <stop offset="55%" stop-color="{}"/>)svg", background->c2));
    line(fmt::format(R"svg(      <stop offset="100%" stop-color="{}"/>)svg", background->c3));
    line("    </radialGradient>");
    line(R"svg(    <linearGradient id="accent" x1="0%" y1="0%" x2="100%" y2="100%">)svg");
    // The accent fades from 35% opacity to fully transparent across the diagonal, so the glow has
    // no hard far side.
    line(fmt::format(R"svg(      <stop offset="0%" stop-color="{}" stop-opacity="0.35"/>)svg", accent_text));
    line(fmt::format(R"svg(      <stop offset="100%" stop-color="{}" stop-opacity="0.0"/>)svg", accent_text));
    line("    </linearGradient>");
    // The filter area reaches 20% beyond the shape on each side, 56 units for the circle of radius
    // 140, to give the blur room; whatever spreads further is clipped.
    line(R"svg(    <filter id="blur" x="-20%" y="-20%" width="140%" height="140%">)svg");
    line(R"svg(      <feGaussianBlur stdDeviation="40"/>)svg");
    line("    </filter>");
    line("  </defs>");
    line("  <!-- Background Wallpaper -->");
    line(R"svg(  <rect width="394" height="852" fill="url(#bg)"/>)svg");
    line("  <!-- Dynamic Abstract Glow Elements -->");
    line(R"svg(  <circle cx="200" cy="380" r="140" fill="url(#accent)" filter="url(#blur)"/>)svg");
    line(fmt::format(
        R"svg(  <circle cx="120" cy="520" r="120" fill="{}" opacity="0.4" filter="url(#blur)"/>)svg",
        background->c1));
    line(fmt::format(
        R"svg(  <circle cx="280" cy="620" r="130" fill="{}" opacity="0.15" filter="url(#blur)"/>)svg",
        accent_text));
    line("  <!-- Geometric Artwork Wave -->");
    // The path runs from x = -50 to 450 and down to y = 900, all beyond the canvas, so its closing
    // sides stay out of sight and only the wave shows as a line.
    line(fmt::format(
        R"svg(  <path d="M -50 400 Q 150 320 200 450 T 450 420 L 450 900 L -50 900 Z" fill="none" )svg"
        R"svg(stroke="{}" stroke-width="1.5" stroke-opacity="0.25"/>)svg",
        accent_text));
    line(R"svg(  <path d="M -50 430 Q 120 360 220 480 T 450 450 L 450 900 L -50 900 Z" fill="none" )svg"
         R"svg(stroke="#ffffff" stroke-width="1.0" stroke-opacity="0.15"/>)svg");
    line("  <!-- Subtle Model Branding -->");
    // With the anchor in the middle, x = 197 centres the label whatever its length; long names are
    // not wrapped or shortened.
    line(fmt::format(
        R"svg(  <text x="197" y="770" font-family="sans-serif" font-size="12" font-weight="600" )svg"
        R"svg(fill="#ffffff" fill-opacity="0.25" text-anchor="middle" letter-spacing="1">{}</text>)svg",
        label));
    line("  <!-- Hardware Frame Cutout Preview -->");
    // Painted last so that neither the glow nor the waves cover it.
    line("  " + cutout);
    svg += "</svg>\n";
    return svg;
}

} // namespace quarnel::device::services::wallpaper
