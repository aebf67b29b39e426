// The request head the media server reads from a connection, and the byte
// range of its Range header. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::platform {

struct MediaRequest {
    std::string method;
    std::string target;
    std::string host;
    std::optional<std::string> range;
};

// The request line and the Host and Range fields of a head (up to and
// including its empty line); none when the request line is not
// "METHOD TARGET HTTP/1.x" or a field has no colon.
std::optional<MediaRequest> parse_media_request(std::string_view head);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// One range of a file of `size` bytes, inside it; none when unsatisfiable or
// not of a form served (several ranges, another unit).
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

} // namespace quarnel::platform
