/*
 * Builds the cache name of a thumbnail from four source texts and two fixed ones. The texts are
 * joined into one stream, which is hashed twice, the second time behind a seed, and a readable
 * piece of the id goes in front. A photo whose version text changes thus gets a new name, with no
 * step to invalidate the old one.
 */
#include "readers/photos/thumbnail_key.h"

#include "readers/photos/photo_names.h"

#include <bit>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quarnel::readers::photos {

namespace {

// A literal that does not follow thumbnail_box: change both together, or thumbnails of the old
// size would still be found.
constexpr std::string_view box_part = "400x400";
constexpr std::string_view renderer_part = "image_v3";
constexpr std::size_t prefix_bytes = 16;
// 0x9E3779B97F4A7C15 in little-endian order, before the stream of h2.
constexpr std::uint8_t second_hash_seed[] = { 0x15, 0x7C, 0x4A, 0x7F, 0xB9, 0x79, 0x37, 0x9E };

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

// Takes at most 8 bytes, since a larger shift would be undefined; absent high bytes stay zero.
// Bytes 01 02 give 0x0201 on any host.
std::uint64_t load_le64(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

std::span<const std::uint8_t> as_bytes(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Letters and digits of any script and "-" stay; every other character,
// and every invalid byte, becomes one "_".
std::string key_prefix(std::string_view file_id)
{
    std::string prefix;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(file_id.size());
    while (at < length) {
        std::int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past one character and makes c negative for an invalid sequence.
        // "live:/DCIM/a.jpg" becomes "live__DCIM_a_jpg", so no slash reaches the file name.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(file_id.data()), at, length, c);
        if (c >= 0 && (c == '-' || u_isalnum(c)))
            prefix.append(
                file_id.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        else
            prefix.push_back('_');
    }
    return std::string(cut_at_character(prefix, prefix_bytes));
}

} // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1)
{
    SipState state { k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL };
    std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.compress(load_le64(bytes.data() + at, 8));
    // The tail is at most 7 bytes, leaving the top byte for the length: of 19 bytes, 3 remain and
    // 0x13 goes on top. This word is compressed even when the tail is empty.
    std::uint64_t last = load_le64(bytes.data() + whole, bytes.size() - whole)
        | (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
    state.compress(last);
    state.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string thumbnail_key_stream(const ThumbnailKeyParts& parts)
{
    std::string stream;
    // The order is part of the key. 0xFF cannot occur in valid UTF-8, so "ab", "c" and "a", "bc"
    // give different streams.
    for (std::string_view part : { std::string_view(parts.origin), std::string_view(parts.container),
             std::string_view(parts.file_id), std::string_view(parts.version), box_part, renderer_part }) {
        stream.append(part);
        stream.push_back('\xFF');
    }
    return stream;
}

std::string thumbnail_cache_key(const ThumbnailKeyParts& parts)
{
    std::string stream = thumbnail_key_stream(parts);
    std::uint64_t h1 = siphash13(as_bytes(stream));
    std::string seeded(reinterpret_cast<const char*>(second_hash_seed), sizeof second_hash_seed);
    seeded += stream;
    std::uint64_t h2 = siphash13(as_bytes(seeded));
    // Zero padding keeps the hashes at 32 digits together, so their boundary is fixed.
    return fmt::format("{}_{:016x}{:016x}", key_prefix(parts.file_id), h1, h2);
}

std::string backup_container_name(std::string_view backup_path)
{
    auto name = file_name_of(backup_path);
    return name ? std::string(*name) : std::string("snap");
}

} // namespace quarnel::readers::photos
