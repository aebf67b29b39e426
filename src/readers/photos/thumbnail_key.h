// The name of a thumbnail in the cache: a readable prefix of the photo's id
// and two 64-bit SipHash-1-3 values over the six texts that decide what the
// thumbnail shows (where the photo comes from, which file, which version of
// it, the box and the renderer's version). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::readers::photos {

// SipHash-1-3 (one compression and three finalisation rounds) of `bytes`
// under the 128-bit key (k0, k1).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The four texts that name a source; the box "400x400" and the renderer's
// version "image_v3" follow them into the hash.
struct ThumbnailKeyParts {
    std::string origin; // the backup path, or "live:" and the UDID (or "live_default")
    std::string container; // the backup folder's name ("snap" when it has none), or "live_stream"
    std::string file_id; // as received
    std::string version; // "size={}_mtime={}" of a backup file, the device path of a live one
};

// The byte stream the two hashes read: each part's bytes and then 0xFF.
std::string thumbnail_key_stream(const ThumbnailKeyParts& parts);

// The key prefix (the id with everything but Unicode letters, digits and "-"
// replaced by "_", cut to 16 bytes at a character boundary), "_", and the two
// hashes as 16 lower-case hex digits each: h1 of the stream, h2 of the bytes
// 15 7C 4A 7F B9 79 37 9E followed by the stream.
std::string thumbnail_cache_key(const ThumbnailKeyParts& parts);

// The second key part of a backup source: the last component of the path
// when it is a plain name, else "snap" (the root alone, a path ending in "..").
std::string backup_container_name(std::string_view backup_path);

} // namespace quarnel::readers::photos
