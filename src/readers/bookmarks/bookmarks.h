// Safari's bookmarks and bookmark folders in a backup ("Library/Safari/
// Bookmarks.db" in "HomeDomain") as a flat list in which each record names
// its folder. Each call opens its own handle (through the shared opener) and
// keeps no state. Blocks on the file system; any thread but the main one.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::bookmarks {

struct SafariBookmark {
    std::int64_t id = 0;
    std::string title; // "" when NULL or not text
    std::optional<std::string> url;
    std::int64_t parent_id = 0; // 0 when NULL or not an integer
    bool is_folder = false; // no URL, or type 1
};

// Keys id, title, url, parentId, isFolder.
Json to_json(const SafariBookmark& bookmark);

// One row (id, title, url, parent, type): none for a row whose id is not an
// integer or whose URL is neither NULL nor text, and for one with neither a
// title nor a URL.
std::optional<SafariBookmark> safari_bookmark_from_row(const core::Statement& row);

// The user's rows of a list in the query's order: Safari's own folders
// (the root, BookmarksBar, BookmarksMenu, the Reading List folder with its
// empty address) are left out, what stood directly below them gets parent 0
// (the top), and so does a row that names itself as its parent.
std::vector<SafariBookmark> without_safari_folders(std::vector<SafariBookmark> bookmarks);

// The rows not deleted, by parent and then by their order within it, without
// Safari's own folders (without_safari_folders). A
// failure while stepping ends the list with the rows read so far. Fails with
// "Safari yer imleri açılamadı: {}" (the opener's text) or SQLite's text alone when the query cannot be
// prepared or started. The command puts bookmarks_open_failure in front of a backup that does not open, too.
Result<std::vector<SafariBookmark>> read_safari_bookmarks(const backup::format::OpenedBackup& backup);

inline constexpr std::string_view bookmarks_open_failure = "Safari yer imleri açılamadı: ";

} // namespace quarnel::readers::bookmarks
