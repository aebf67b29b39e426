/*
 * Encodes three bytes at a time into four symbols and decodes by the reverse path through a lookup
 * table. The decoder settles padding, symbols and length before it builds any bytes, so its loop
 * can rely on whole groups. Only the zero-bit check on the last group has to wait until that group
 * is assembled.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table()
{
    std::array<std::int8_t, 256> table {};
    // Bytes outside the alphabet keep -1, so one sign test finds them, "=" included.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decoding = decoding_table();

} // namespace

std::string base64_encode(std::span<const std::byte> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16
            | std::to_integer<std::uint32_t>(bytes[i + 1]) << 8
            | std::to_integer<std::uint32_t>(bytes[i + 2]);
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero, which is what the decoder demands under the padding.
        // The single byte "M" (0x4D) gives "TQ==".
        std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16;
        if (rest == 2) group |= std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string base64_encode(std::string_view bytes)
{
    return base64_encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<std::vector<std::byte>> base64_decode(std::string_view text)
{
    std::size_t padding = 0;
    // At most two "=" count as padding. A third stays in the body: "A===" fails there with
    // "invalid padding".
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t body = text.size() - padding;
    for (std::size_t i = 0; i < body; ++i)
        if (decoding[static_cast<unsigned char>(text[i])] < 0) {
            if (text[i] == '=') return fail("invalid padding");
            return fail(fmt::format("invalid symbol {} at offset {}", text[i], i));
        }
    // Checked after the symbols, so a bad symbol is reported even when the length is wrong too.
    if (text.size() % 4 != 0) return fail("invalid length");

    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        // Four in full groups; in a padded last one 2 or 3, since the length is a multiple of 4.
        std::size_t symbols = std::min<std::size_t>(4, body - std::min(body, i));
        for (std::size_t k = 0; k < 4; ++k)
            group = group << 6
                | (k < symbols ? static_cast<std::uint32_t>(decoding[static_cast<unsigned char>(text[i + k])])
                               : 0u);
        bytes.push_back(static_cast<std::byte>(group >> 16));
        if (symbols > 2) bytes.push_back(static_cast<std::byte>((group >> 8) & 0xff));
        if (symbols > 3) bytes.push_back(static_cast<std::byte>(group & 0xff));
        // Bits under the padding must be zero, or two texts would decode alike.
        std::uint32_t unused = symbols == 2 ? (group & 0xffff) : symbols == 3 ? (group & 0xff) : 0;
        // "TR==" would give the same byte as "TQ==", but R leaves a bit set under the padding, so
        // it fails with R at offset 1.
        if (unused != 0) {
            std::size_t last = i + symbols - 1;
            return fail(fmt::format("invalid last symbol {} at offset {}", text[last], last));
        }
    }
    return bytes;
}

std::string data_url(std::string_view mime_type, std::span<const std::byte> bytes)
{
    return fmt::format("data:{};base64,{}", mime_type, base64_encode(bytes));
}

} // namespace quarnel::core
