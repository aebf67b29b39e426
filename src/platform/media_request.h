// What the media server reads from a request beyond its head: the byte range
// of its Range header. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::platform {

// The most header fields a request to the media server may carry (a
// browser sends about fifteen); the head itself is read by
// core::parse_request_head.
constexpr std::size_t max_media_request_fields = 100;

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// One range of a file of `size` bytes, inside it; none when unsatisfiable or
// not of a form served (several ranges, another unit).
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

} // namespace quarnel::platform
