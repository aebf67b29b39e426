// A listing of a whole folder tree, to show that a command changed nothing
// (or exactly what it should) by comparing the listings before and after.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quarnel::testing {

// Every entry below `root`, symbolic links not followed, keyed by its path
// relative to `root`: "folder", "file <size> <SHA-256>", "link -> <target>"
// or "other". The root itself is not listed.
std::map<std::string, std::string> tree_listing(const std::filesystem::path& root);

// The listing without the entries at or below `folder` (relative to the root).
std::map<std::string, std::string> without(
    std::map<std::string, std::string> listing, const std::string& folder);

} // namespace quarnel::testing
