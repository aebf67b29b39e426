#include "core/base64.h"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> table {};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

} // namespace

std::string base64_encode(std::span<const std::byte> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte_at = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = byte_at(i) << 16 | byte_at(i + 1) << 8 | byte_at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(alphabet[(group >> shift) & 0x3f]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = byte_at(i) << 16 | (rest == 2 ? byte_at(i + 1) << 8 : 0);
        text.push_back(alphabet[(group >> 18) & 0x3f]);
        text.push_back(alphabet[(group >> 12) & 0x3f]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3f] : '=');
        text.push_back('=');
    }
    return text;
}

Result<std::vector<std::byte>> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0) return fail(fmt::format("invalid length {}", text.size()));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        std::int8_t value = decode_table[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            if (text[i] == '=') return fail("invalid padding");
            return fail(fmt::format("invalid character {:?} at offset {}", text[i], i));
        }
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::byte>(group >> 16));
            bytes.push_back(static_cast<std::byte>(group >> 8));
            bytes.push_back(static_cast<std::byte>(group));
            group = 0;
        }
    }
    if (padding == 1) {
        if (group & 0x3) return fail("trailing bits are not zero");
        bytes.push_back(static_cast<std::byte>(group >> 10));
        bytes.push_back(static_cast<std::byte>(group >> 2));
    } else if (padding == 2) {
        if (group & 0xf) return fail("trailing bits are not zero");
        bytes.push_back(static_cast<std::byte>(group >> 4));
    }
    return bytes;
}

} // namespace quarnel::core
