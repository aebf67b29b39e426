#include "readers/bookmarks/bookmarks.h"

#include "backup/format/backup_sqlite.h"
#include "core/sqlite_columns.h"

namespace quarnel::readers::bookmarks {

namespace {

constexpr const char* bookmarks_sql
    = "SELECT id, title, url, parent, type FROM bookmarks WHERE deleted = 0 ORDER BY parent, order_index ASC";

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
    return bookmarks;
}

} // namespace quarnel::readers::bookmarks
