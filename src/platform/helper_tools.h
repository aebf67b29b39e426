// The lookup of the helper tools the application runs (idevicepair and the
// other libimobiledevice tools).
#pragma once

#include "core/result.h"
#include "platform/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::platform {

// The canonical path of a helper tool, looked for in the executable's own
// folder, then in "../libexec/quarnel" beside it (where a Linux package puts
// programs only the application runs), then in "/usr/bin" (Debian's
// libimobiledevice tools), then in the development source folder when
// QUARNEL_SOURCE_DIR (the environment variable) names it. Linux has no
// application bundles, so no bundle folder is looked at. A name outside
// [A-Za-z0-9_-] finds none without touching the file system; a directory never
// counts.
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

} // namespace quarnel::platform
