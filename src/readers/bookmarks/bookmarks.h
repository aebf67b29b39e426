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

// The folders of Safari's own that it shows as such, each in the user's
// language: the favourites bar (as "Favorites") and the Reading List.
enum class SafariFolder : std::uint8_t { Favorites, ReadingList };

struct SafariBookmark {
    std::int64_t id = 0;
    std::string title; // "" when NULL or not text
    std::optional<std::string> url;
    std::int64_t parent_id = 0; // 0 when NULL or not an integer
    bool is_folder = false; // no URL, or type 1
    std::optional<SafariFolder> safari_folder; // none for the user's rows
};

// "favorites" or "readingList".
std::string_view safari_folder_name(SafariFolder folder);

// Keys id, title, url, parentId, isFolder, then safariFolder (the name of
// one of Safari's own folders, or null).
Json to_json(const SafariBookmark& bookmark);

// One row (id, title, url, parent, type): none for a row whose id is not an
// integer or whose URL is neither NULL nor text, and for one with neither a
// title nor a URL.
std::optional<SafariBookmark> safari_bookmark_from_row(const core::Statement& row);

// The rows of a list in the query's order (by parent) as Safari shows them,
// in tree order, each folder followed by what it holds:
// - the root (id 0, no parent) is left out;
// - the favourites bar (a folder "BookmarksBar" right below the root) comes
//   first, titled "Favoriler", with its bookmarks below it;
// - the menu (a folder "BookmarksMenu" right below the root) is left out
//   and what it holds stands at the top (parent 0), in its order;
// - then the other rows at the top, those whose parent is not listed
//   included (their parent kept as stored);
// - last the Reading List (a folder "com.apple.ReadingList" right below the
//   root), titled "Okuma Listesi", with its items below it: never among the
//   bookmarks;
// - a row that names itself as its parent, or stands in a loop of parents,
//   stands at the top (parent 0): no row is its own ancestor.
std::vector<SafariBookmark> as_safari_shows_them(std::vector<SafariBookmark> bookmarks);

// The rows not deleted, as Safari shows them (as_safari_shows_them). A
// failure while stepping ends the list with the rows read so far. Fails with
// "Safari yer imleri açılamadı: {}" (the opener's text) or SQLite's text alone when the query cannot be
// prepared or started. The command puts bookmarks_open_failure in front of a backup that does not open, too.
Result<std::vector<SafariBookmark>> read_safari_bookmarks(const backup::format::OpenedBackup& backup);

inline constexpr std::string_view bookmarks_open_failure = "Safari yer imleri açılamadı: ";

} // namespace quarnel::readers::bookmarks
