/*
 * Turns the block counts from statvfs into bytes. Both counts are in units of f_frsize: 1000
 * blocks of 4096 bytes give 4096000.
 */
#include "platform/disk_space.h"

#include <limits>
#include <string>
#include <sys/statvfs.h>

namespace quarnel::platform {

static std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

std::optional<DiskSpace> free_disk_space(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs info { };
    if (::statvfs(native.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for the superuser, so available can be less than
    // what is free.
    return DiskSpace {
        .available_bytes = saturating_multiply(info.f_bavail, info.f_frsize),
        .total_bytes = saturating_multiply(info.f_blocks, info.f_frsize),
    };
}

} // namespace quarnel::platform
