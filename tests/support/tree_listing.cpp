/*
 * Walks a folder tree into a map of relative paths and descriptions, with file contents reduced to
 * hashes, and can drop one subtree from that map before two are compared.
 */
#include "tree_listing.h"

#include "backupgen.h"

#include <fmt/format.h>

namespace quarnel::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> tree_listing(const fs::path& root)
{
    std::map<std::string, std::string> listing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string path = it->path().lexically_relative(root).native();
        // Looks at the link itself, so a link to a folder is listed as a link and a dangling one
        // is no error.
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            listing[path] = "link -> " + fs::read_symlink(it->path()).native();
        } else if (fs::is_directory(status)) {
            listing[path] = "folder";
        } else if (fs::is_regular_file(status)) {
            auto hash = file_sha256_hex(it->path());
            listing[path]
                = fmt::format("file {} {}", it->file_size(), hash ? *hash : "unreadable: " + hash.error());
        } else {
            listing[path] = "other";
        }
    }
    return listing;
}

std::map<std::string, std::string> without(
    std::map<std::string, std::string> listing, const std::string& folder)
{
    std::erase_if(listing, [&](const auto& entry) {
        const std::string& path = entry.first;
        // The slash test spares siblings: for folder "a/b", "a/b/c" goes but "a/bc" stays.
        return path == folder
            || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
    });
    return listing;
}

} // namespace quarnel::testing
