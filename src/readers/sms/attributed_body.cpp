#include "readers/sms/attributed_body.h"

#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quarnel::readers::sms {

namespace {

constexpr std::string_view class_marker = "NSString";
// The class name is followed by its version and its superclass before the
// "+" type: a few bytes, more with a long reference; 30 is ample.
constexpr std::size_t type_search_bytes = 30;

std::uint64_t load_le(std::span<const unsigned char> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

std::optional<std::string> attributed_body_text(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 8) return std::nullopt;
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto marker = data.find(class_marker);
    if (marker == std::string_view::npos) return std::nullopt;

    std::size_t search_from = marker + class_marker.size();
    std::size_t search_end = std::min(data.size(), search_from + type_search_bytes);
    auto plus = data.substr(0, search_end).find('+', search_from);
    if (plus == std::string_view::npos || plus + 1 >= data.size()) return std::nullopt;

    // The stream's integers: one byte below 0x80, else a tag and the value
    // little-endian. 0x81 carries 2 bytes and 0x82 carries 4 (a text of 64 KiB
    // or more); 0x83 is read as 4 bytes too.
    std::size_t prefix = plus + 1;
    std::size_t remaining = data.size() - prefix;
    unsigned char tag = bytes[prefix];
    std::size_t header = 0;
    std::uint64_t length = 0;
    if (tag < 0x80) {
        header = 1;
        length = tag;
    } else if (tag == 0x81 || tag == 0x82 || tag == 0x83) {
        std::size_t width = tag == 0x81 ? 2 : 4;
        header = 1 + width;
        if (remaining < header) return std::nullopt;
        length = load_le(bytes.subspan(prefix + 1, width));
    } else {
        return std::nullopt;
    }
    if (length == 0 || remaining - header < length) return std::nullopt;
    return core::utf8_lossy(data.substr(prefix + header, static_cast<std::size_t>(length)));
}

} // namespace quarnel::readers::sms
