// What the index records of a backed-up item in its `file` column: the
// device's metadata, a keyed archive (an older form is a plain dictionary).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quarnel::backup::format {

// The plaintext size the device recorded: "Size" of a plain dictionary, or
// of the object that a keyed archive's "$top" "root" UID names (an integer or
// a UID of one), when it lies in 0..2^64-1. None for any other shape, an
// index out of range, a negative size or bytes that are no property list.
// A small binary list is read in place, without building its tree.
std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata);

// The same, always through the whole parsed list (what recorded_file_size
// must agree with).
std::optional<std::uint64_t> parsed_recorded_file_size(std::span<const unsigned char> metadata);

// The modification time the device recorded, "LastModified" (whole seconds
// since 1970), found in the same way; none when there is none.
std::optional<std::uint64_t> recorded_modified_time(std::span<const unsigned char> metadata);

} // namespace quarnel::backup::format
