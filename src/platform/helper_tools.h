// Small helpers that many modules share: byte counts as text, free space of a
// volume, and the lookup of the helper tools that ship with the application.
#pragma once

#include "core/result.h"
#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// 1024-based: "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB", "1024.00 TB".
std::string format_size(std::uint64_t bytes);

struct DiskSpace {
    std::uint64_t available_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// statvfs of `path`; none when the path holds a NUL byte or statvfs fails.
// Products saturate instead of overflowing. Blocks; any thread.
std::optional<DiskSpace> free_disk_space(const std::filesystem::path& path);

// The canonical path of a helper tool, looked for beside the executable (the
// bundle folders, "../libexec/quarnel", the executable's own folder), then in
// "/usr/bin", then in the development source folder when QUARNEL_SOURCE_DIR
// (the environment variable) names it. A name outside [A-Za-z0-9_-] finds none
// without touching the file system; a directory never counts.
std::optional<std::filesystem::path> find_helper_tool(std::string_view name);

// A command whose program is the tool, or KQZ::HELPER_TOOL_MISSING::<name>.
Result<ChildCommand> require_helper_tool(std::string_view name);

namespace detail {
// The lookup with its roots given, for tests: `executable_dir` may be empty
// (unknown), `system_bin` replaces "/usr/bin", `dev_source_dir` the variable.
std::optional<std::filesystem::path> find_helper_tool_in(std::string_view name,
    const std::filesystem::path& executable_dir, const std::filesystem::path& system_bin,
    const std::optional<std::string>& dev_source_dir);
} // namespace detail

} // namespace quarnel
