// Free and total space of a volume, in the place of the macOS statvfs shim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quarnel::platform {

struct DiskSpace {
    std::uint64_t available_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// statvfs of `path`; none when the path holds a NUL byte or statvfs fails.
// Products saturate instead of overflowing. Blocks; any thread.
std::optional<DiskSpace> free_disk_space(const std::filesystem::path& path);

} // namespace quarnel::platform
