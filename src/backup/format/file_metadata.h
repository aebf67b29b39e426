// What the index records of a backed-up item in its `file` column: the
// device's metadata, a keyed archive (an older form is a plain dictionary).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quarnel::backup::format {

// The plaintext size the device recorded: "Size" of the archive's root object
// ($objects[$top.root]), or of a plain dictionary. None when the bytes are no
// property list or record no size that fits 64 bits unsigned.
std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata);

// The modification time the device recorded, "LastModified" (whole seconds
// since 1970), found in the same way; none when there is none.
std::optional<std::uint64_t> recorded_modified_time(std::span<const unsigned char> metadata);

} // namespace quarnel::backup::format
