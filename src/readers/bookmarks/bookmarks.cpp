#include "readers/bookmarks/bookmarks.h"

#include "backup/format/backup_sqlite.h"
#include "core/sqlite_columns.h"

#include <algorithm>
#include <set>

namespace quarnel::readers::bookmarks {

namespace {

constexpr const char* bookmarks_sql
    = "SELECT id, title, url, parent, type FROM bookmarks WHERE deleted = 0 ORDER BY parent, order_index ASC";

// Safari's own folders, which it keeps at the top of the tree for itself:
// the root, the favourites bar and menu, and the Reading List (a folder row
// whose address is empty). Their contents are the user's, they are not.
constexpr std::string_view safari_folder_titles[]
    = { "Root", "BookmarksBar", "BookmarksMenu", "com.apple.ReadingList" };

bool is_safari_folder(const SafariBookmark& bookmark, const std::set<std::int64_t>& safari_ids)
{
    if (bookmark.id == 0 && bookmark.parent_id == 0) return true; // the root: its NULL parent reads as 0
    if (!bookmark.is_folder || (bookmark.url && !bookmark.url->empty())) return false;
    if (std::find(std::begin(safari_folder_titles), std::end(safari_folder_titles), bookmark.title)
        == std::end(safari_folder_titles))
        return false;
    return bookmark.parent_id == 0 || safari_ids.contains(bookmark.parent_id);
}

} // namespace

Json to_json(const SafariBookmark& bookmark)
{
    return Json {
        { "id", bookmark.id },
        { "title", bookmark.title },
        { "url", core::optional_json(bookmark.url) },
        { "parentId", bookmark.parent_id },
        { "isFolder", bookmark.is_folder },
    };
}

std::optional<SafariBookmark> safari_bookmark_from_row(const core::Statement& row)
{
    auto id = core::integer_column(row, 0);
    auto url = core::optional_text_column(row, 2);
    if (!id || !url) return std::nullopt;
    SafariBookmark bookmark;
    bookmark.id = *id;
    bookmark.title = core::text_column(row, 1).value_or("");
    bookmark.url = std::move(*url);
    bookmark.parent_id = core::integer_column(row, 3).value_or(0);
    auto type = core::integer_column(row, 4);
    bookmark.is_folder = !bookmark.url || (type && *type == 1);
    if (bookmark.title.empty() && !bookmark.url) return std::nullopt;
    return bookmark;
}

std::vector<SafariBookmark> without_safari_folders(std::vector<SafariBookmark> bookmarks)
{
    // Rows come by parent: the root (parent 0) before the folders below it.
    std::set<std::int64_t> safari_ids;
    for (const auto& bookmark : bookmarks)
        if (is_safari_folder(bookmark, safari_ids)) safari_ids.insert(bookmark.id);
    std::erase_if(
        bookmarks, [&](const SafariBookmark& bookmark) { return safari_ids.contains(bookmark.id); });
    // What hung below them stands at the top; no row is its own parent.
    for (auto& bookmark : bookmarks)
        if (safari_ids.contains(bookmark.parent_id) || bookmark.parent_id == bookmark.id)
            bookmark.parent_id = 0;
    return bookmarks;
}

Result<std::vector<SafariBookmark>> read_safari_bookmarks(const backup::format::OpenedBackup& backup)
{
    auto handle = backup::format::open_backup_sqlite(backup, "HomeDomain", "Library/Safari/Bookmarks.db");
    if (!handle)
        return fail(backup::format::store_failure(handle.error().prefixed(bookmarks_open_failure), "safari"));
    auto statement = QZ_TRY(core::Statement::prepare(handle->db(), bookmarks_sql));
    std::vector<SafariBookmark> bookmarks;
    for (bool first = true;; first = false) {
        auto has_row = statement.step();
        if (!has_row) {
            if (first) return fail(std::move(has_row).error());
            break;
        }
        if (!*has_row) break;
        if (auto bookmark = safari_bookmark_from_row(statement)) bookmarks.push_back(std::move(*bookmark));
    }
    return without_safari_folders(std::move(bookmarks));
}

} // namespace quarnel::readers::bookmarks
