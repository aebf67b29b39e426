#include "platform/helper_tools.h"

#include "platform/paths.h"

#include <array>
#include <span>
#include <fmt/format.h>
#include <limits>
#include <sys/statvfs.h>

namespace quarnel {

std::string format_size(std::uint64_t bytes) {
    constexpr double kib = 1024.0;
    double value = static_cast<double>(bytes);
    if (bytes < (1ull << 10)) return fmt::format("{} B", bytes);
    if (bytes < (1ull << 20)) return fmt::format("{:.1f} KB", value / kib);
    if (bytes < (1ull << 30)) return fmt::format("{:.1f} MB", value / (kib * kib));
    if (bytes < (1ull << 40)) return fmt::format("{:.2f} GB", value / (kib * kib * kib));
    return fmt::format("{:.2f} TB", value / (kib * kib * kib * kib));
}

static std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

std::optional<DiskSpace> free_disk_space(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(native.c_str(), &info) != 0) return std::nullopt;
    return DiskSpace {
        .available_bytes = saturating_multiply(info.f_bavail, info.f_frsize),
        .total_bytes = saturating_multiply(info.f_blocks, info.f_frsize),
    };
}

static bool is_tool_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

static std::optional<std::filesystem::path> first_regular_file(
    std::span<const std::filesystem::path> folders, std::string_view name) {
    for (const auto& folder : folders) {
        std::error_code error;
        auto candidate = folder / name;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        auto canonical = std::filesystem::canonical(candidate, error);
        if (!error) return canonical;
    }
    return std::nullopt;
}

namespace detail {

std::optional<std::filesystem::path> find_helper_tool_in(std::string_view name,
    const std::filesystem::path& executable_dir, const std::filesystem::path& system_bin,
    const std::optional<std::string>& dev_source_dir) {
    if (!is_tool_name(name)) return std::nullopt;
    if (!executable_dir.empty()) {
        const std::array<std::filesystem::path, 6> beside = {
            executable_dir / "../Resources/libimobiledevice/bin",
            executable_dir / "../Resources/resources/libimobiledevice/bin",
            executable_dir / "../Resources/bin",
            executable_dir / "../Frameworks",
            executable_dir,
            // Where a Linux package installs programs that only the application runs.
            executable_dir / "../libexec/quarnel",
        };
        if (auto found = first_regular_file(beside, name)) return found;
    }
    // Debian's libimobiledevice tools.
    const std::array<std::filesystem::path, 1> system = { system_bin };
    if (auto found = first_regular_file(system, name)) return found;
    if (dev_source_dir) {
        std::filesystem::path root(*dev_source_dir);
        const std::array<std::filesystem::path, 3> development = {
            root / "resources/libimobiledevice/bin", root / "resources/bin", root / "target/bin"
        };
        if (auto found = first_regular_file(development, name)) return found;
    }
    return std::nullopt;
}

} // namespace detail

std::optional<std::filesystem::path> find_helper_tool(std::string_view name) {
    if (!is_tool_name(name)) return std::nullopt;
    auto executable = platform::executable_path();
    return detail::find_helper_tool_in(name, executable ? executable->parent_path() : std::filesystem::path {},
        "/usr/bin", platform::development_source_dir());
}

Result<ChildCommand> require_helper_tool(std::string_view name) {
    auto path = find_helper_tool(name);
    if (!path) return fail(ErrorCode::HelperToolMissing, name);
    return ChildCommand { .program = *path };
}

} // namespace quarnel
