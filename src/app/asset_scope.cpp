/*
 * Decides which local files the page may load and opens them. Scope patterns are expanded into
 * root paths, a requested path is made canonical and compared with the canonical roots, and the
 * file is then opened and compared again by the path the descriptor really has. Callers turn a URL
 * into a path first and pass that to the opening step, which alone enforces the scope.
 */
#include "app/asset_scope.h"

#include "app/asset_service.h"
#include "core/percent_decoding.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/volumes.h"

#include <array>
#include <cerrno>
#include <fmt/format.h>

namespace quarnel::app {

namespace fs = std::filesystem;

std::optional<fs::path> app_data_dir()
{
    auto base = platform::application_support_dir();
    if (!base) return std::nullopt;
    return *base / std::string(app_identifier);
}

std::optional<fs::path> app_cache_dir()
{
    auto base = platform::caches_dir();
    if (!base) return std::nullopt;
    return *base / std::string(app_identifier);
}

// Replaces a leading variable with its folder. Text without a known variable is accepted only as
// an absolute path, so "$OTHER/x", being relative, yields nothing.
static std::optional<fs::path> expand_root(std::string_view root)
{
    using Resolver = std::optional<fs::path> (*)();
    // Longest prefixes first, so "$HOME/Library/Caches" is not read as "$HOME" + a folder.
    static constexpr std::array<std::pair<std::string_view, Resolver>, 7> variables { {
        { "$HOME/Library/Application Support", &platform::application_support_dir },
        { "$HOME/Library/Caches", &platform::caches_dir },
        { "$HOME/Library/Logs", &platform::logs_dir },
        { "$APPLOCALDATA", &app_data_dir },
        { "$APPDATA", &app_data_dir },
        { "$APPCACHE", &app_cache_dir },
        { "$HOME", &platform::home_dir },
    } };
    for (const auto& [name, resolve] : variables) {
        if (!root.starts_with(name)) continue;
        auto rest = root.substr(name.size());
        // The variable must end at a component boundary: "$HOMEWORK/x" begins with "$HOME" but
        // leaves "WORK/x", so it is passed over.
        if (!rest.empty() && rest.front() != '/') continue;
        auto base = resolve();
        // A known variable without a folder ends the search; going on would let
        // "$HOME/Library/Caches" match the shorter "$HOME" after all.
        if (!base) return std::nullopt;
        // Joining a path with one that starts with "/" discards the left side, so the slashes must
        // go: "$HOME/Movies" leaves "Movies", which is joined below the home folder.
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        return rest.empty() ? *base : *base / std::string(rest);
    }
    if (fs::path(std::string(root)).is_absolute()) return fs::path(std::string(root));
    return std::nullopt;
}

std::vector<ScopeRoot> expand_asset_scope(const AssetScope& scope)
{
    std::vector<ScopeRoot> roots;
    if (!scope.enabled) return roots;
    for (std::string_view pattern : scope.patterns) {
        bool whole_tree = pattern.ends_with("/**");
        if (whole_tree) pattern.remove_suffix(3);
        if (auto root = expand_root(pattern)) roots.push_back({ std::move(*root), whole_tree });
    }
    return roots;
}

bool is_within(const fs::path& path, const fs::path& root)
{
    return platform::path_is_within(path, root);
}

static bool inside_any_root(const fs::path& canonical, const std::vector<ScopeRoot>& roots)
{
    for (const auto& root : roots) {
        // Roots may themselves contain links, so they are resolved before the comparison. A root
        // that cannot be resolved, for instance because it does not exist, admits nothing.
        auto canonical_root = platform::canonical_path(root.path);
        if (!canonical_root) continue;
        if (root.whole_tree ? is_within(canonical, *canonical_root) : canonical == *canonical_root)
            return true;
    }
    return false;
}

Result<ScopedFile> open_scoped_file(const AssetScope& scope, const fs::path& requested)
{
    std::string shown = core::path_to_utf8_lossy(requested);
    if (!requested.is_absolute()) return fail(fmt::format("asset path {} is not absolute", shown));
    auto resolved = platform::canonical_path(requested);
    if (!resolved) return fail(fmt::format("asset file {} not found", shown));
    const fs::path& canonical = *resolved;
    // Expanded once, so that the checks before and after the open use the same roots.
    auto roots = expand_asset_scope(scope);
    if (!inside_any_root(canonical, roots))
        return fail(fmt::format("asset path {} is outside the asset scope", shown));

    // The canonical path holds no links; O_NOFOLLOW and the check of what was
    // really opened catch a component swapped for a link in between. A FIFO
    // in a backup folder must not hold the open: O_NONBLOCK, then fstat.
    auto fd = platform::open_regular(canonical, platform::Follow::No);
    if (!fd) {
        if (fd.error().is(platform::SysFault::NotRegular) || fd.error().is(EISDIR))
            return fail(fmt::format("asset path {} is not a regular file", shown));
        // Other open failures, such as a refused permission, are also reported as not found.
        return fail(fmt::format("asset file {} not found", shown));
    }
    auto info = platform::open_file_status(fd->get());
    if (!info) return fail(fmt::format("asset path {} is not a regular file", shown));
    // The kernel's link for the descriptor names the file actually held open, whatever the path
    // points to by now. If it cannot be read, the request is refused.
    auto opened = platform::link_target(fmt::format("/proc/self/fd/{}", fd->get()));
    if (!opened || !inside_any_root(*opened, roots))
        return fail(fmt::format("asset path {} is outside the asset scope", shown));
    return ScopedFile { std::move(*fd), std::move(*opened), info->size };
}

std::optional<fs::path> asset_url_to_path(std::string_view url_path)
{
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    // The query and fragment are cut off before decoding, so an encoded "%3F" stays part of the
    // file name as "?".
    auto decoded = core::percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
    // A NUL would cut the path short where the system reads it.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::nullopt;
    // "/home/x" lost its slash above and gets it back here; "/%2Fhome%2Fx" decodes to a path that
    // already has one.
    if (decoded->front() != '/') decoded->insert(decoded->begin(), '/');
    return fs::path(*decoded);
}

} // namespace quarnel::app
