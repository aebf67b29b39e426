/*
 * Finds an installed program by bare name, trying a fixed order of folders and taking the first
 * regular file. find_helper_tool gathers the real roots and passes them to
 * detail::find_helper_tool_in, which does the search, and require_helper_tool turns a miss into an
 * error. Nothing is cached, so each call looks at the disk again.
 */
#include "platform/helper_tools.h"

#include "platform/paths.h"

#include <array>
#include <span>

namespace quarnel::platform {

// With no dot or slash allowed, a name can neither climb out of a folder nor, by being absolute,
// replace it when joined with "/".
static bool is_tool_name(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Follows links, so a link to a program counts. A missing folder or an error only moves the search
// on to the next folder.
static std::optional<std::filesystem::path> first_regular_file(
    std::span<const std::filesystem::path> folders, std::string_view name)
{
    for (const auto& folder : folders) {
        std::error_code error;
        auto candidate = folder / name;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        // This fails if the file vanishes after the check above; the loop then goes on.
        auto canonical = std::filesystem::canonical(candidate, error);
        if (!error) return canonical;
    }
    return std::nullopt;
}

namespace detail {

std::optional<std::filesystem::path> find_helper_tool_in(std::string_view name,
    const std::filesystem::path& executable_dir, const std::filesystem::path& system_bin,
    const std::optional<std::string>& dev_source_dir)
{
    if (!is_tool_name(name)) return std::nullopt;
    // Joined to an empty folder, the name would be looked up in the current directory.
    if (!executable_dir.empty()) {
        const std::array<std::filesystem::path, 2> beside = {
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
        const std::array<std::filesystem::path, 3> development
            = { root / "resources/libimobiledevice/bin", root / "resources/bin", root / "target/bin" };
        if (auto found = first_regular_file(development, name)) return found;
    }
    return std::nullopt;
}

} // namespace detail

std::optional<std::filesystem::path> find_helper_tool(std::string_view name)
{
    // Tested here as well, so that a bad name returns before the executable's link and the
    // environment are read.
    if (!is_tool_name(name)) return std::nullopt;
    auto executable = executable_path();
    return detail::find_helper_tool_in(name,
        executable ? executable->parent_path() : std::filesystem::path {}, "/usr/bin",
        development_source_dir());
}

Result<ChildCommand> require_helper_tool(std::string_view name)
{
    auto path = find_helper_tool(name);
    if (!path) return fail(ErrorCode::HelperToolMissing, name);
    return ChildCommand { .program = *path };
}

} // namespace quarnel::platform
