#include "readers/bookmarks/bookmarks.h"

#include "backup/format/backup_sqlite.h"
#include "core/sqlite_columns.h"

#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace quarnel::readers::bookmarks {

namespace {

constexpr const char* bookmarks_sql
    = "SELECT id, title, url, parent, type FROM bookmarks WHERE deleted = 0 ORDER BY parent, order_index ASC";

// Safari's own folders right below its root, by their stored titles.
constexpr std::string_view favorites_bar_title = "BookmarksBar";
constexpr std::string_view menu_title = "BookmarksMenu";
constexpr std::string_view reading_list_title = "com.apple.ReadingList";
// Their titles as Safari shows them; the page words them in the interface's
// language by `safariFolder`.
constexpr std::string_view favorites_title = "Favoriler";
constexpr std::string_view reading_list_shown_title = "Okuma Listesi";

// Safari's root: id 0 without a parent (its NULL parent reads as 0), or a
// folder "Root" at the top.
bool is_root(const SafariBookmark& bookmark)
{
    if (bookmark.parent_id != 0) return false;
    return bookmark.id == 0
        || (bookmark.is_folder && (!bookmark.url || bookmark.url->empty()) && bookmark.title == "Root");
}

// A folder of Safari's own: at the top (below the root), a folder, no address.
bool is_top_folder(const SafariBookmark& bookmark, std::string_view title)
{
    return bookmark.parent_id == 0 && bookmark.is_folder && (!bookmark.url || bookmark.url->empty())
        && bookmark.title == title;
}

} // namespace

std::string_view safari_folder_name(SafariFolder folder)
{
    return folder == SafariFolder::Favorites ? "favorites" : "readingList";
}

Json to_json(const SafariBookmark& bookmark)
{
    return Json {
        { "id", bookmark.id },
        { "title", bookmark.title },
        { "url", core::optional_json(bookmark.url) },
        { "parentId", bookmark.parent_id },
        { "isFolder", bookmark.is_folder },
        { "safariFolder",
            bookmark.safari_folder ? Json(safari_folder_name(*bookmark.safari_folder)) : Json(nullptr) },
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

std::vector<SafariBookmark> as_safari_shows_them(std::vector<SafariBookmark> bookmarks)
{
    // What stands right below the root is at the top (parent 0), and so is a
    // row that names itself as its parent.
    std::vector<std::size_t> dropped;
    std::unordered_set<std::int64_t> root_ids;
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        if (is_root(bookmarks[i])) {
            dropped.push_back(i);
            root_ids.insert(bookmarks[i].id);
        }
    for (auto& bookmark : bookmarks)
        if (!is_root(bookmark)
            && (bookmark.parent_id == bookmark.id || root_ids.contains(bookmark.parent_id)))
            bookmark.parent_id = 0;
    std::optional<std::size_t> favorites, menu, reading_list;
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        const auto& bookmark = bookmarks[i];
        if (is_root(bookmark)) continue;
        if (!favorites && is_top_folder(bookmark, favorites_bar_title))
            favorites = i;
        else if (!menu && is_top_folder(bookmark, menu_title))
            menu = i;
        else if (!reading_list && is_top_folder(bookmark, reading_list_title))
            reading_list = i;
    }
    std::vector<bool> from_menu(bookmarks.size(), false);
    if (menu) {
        dropped.push_back(*menu);
        // The menu's rows stand at the top, where Safari shows them.
        for (std::size_t i = 0; i < bookmarks.size(); ++i)
            if (i != *menu && bookmarks[i].parent_id == bookmarks[*menu].id) {
                bookmarks[i].parent_id = 0;
                from_menu[i] = true;
            }
    }
    if (favorites) {
        bookmarks[*favorites].safari_folder = SafariFolder::Favorites;
        bookmarks[*favorites].title = favorites_title;
    }
    if (reading_list) {
        bookmarks[*reading_list].safari_folder = SafariFolder::ReadingList;
        bookmarks[*reading_list].title = reading_list_shown_title;
    }

    // Children by parent, each in the query's order (by position).
    std::vector<bool> left_out(bookmarks.size(), false);
    for (auto i : dropped)
        left_out[i] = true;
    std::unordered_set<std::int64_t> listed;
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        if (!left_out[i]) listed.insert(bookmarks[i].id);
    std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
    std::vector<std::size_t> menu_rows, other_tops;
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        if (left_out[i] || i == favorites || i == reading_list) continue;
        const auto& bookmark = bookmarks[i];
        if (bookmark.parent_id != 0 && listed.contains(bookmark.parent_id))
            children[bookmark.parent_id].push_back(i);
        else
            (from_menu[i] ? menu_rows : other_tops).push_back(i);
    }

    std::vector<bool> placed(bookmarks.size(), false);
    // Depth first without recursion: a stored tree may be deep.
    auto place = [&](std::size_t first, std::vector<SafariBookmark>& out) {
        std::vector<std::size_t> pending { first };
        while (!pending.empty()) {
            auto i = pending.back();
            pending.pop_back();
            if (placed[i]) continue;
            placed[i] = true;
            out.push_back(bookmarks[i]);
            if (auto found = children.find(bookmarks[i].id); found != children.end())
                for (auto child = found->second.rbegin(); child != found->second.rend(); ++child)
                    if (!placed[*child]) pending.push_back(*child);
        }
    };
    std::vector<SafariBookmark> shown, reading;
    shown.reserve(bookmarks.size());
    if (favorites) place(*favorites, shown);
    for (auto i : menu_rows)
        place(i, shown);
    for (auto i : other_tops)
        place(i, shown);
    if (reading_list) place(*reading_list, reading);
    // Rows in a loop of parents are reached from no top: each stands at the
    // top, before the Reading List, with what hangs below it.
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        if (!left_out[i] && !placed[i]) {
            bookmarks[i].parent_id = 0;
            place(i, shown);
        }
    shown.insert(
        shown.end(), std::make_move_iterator(reading.begin()), std::make_move_iterator(reading.end()));
    return shown;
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
    return as_safari_shows_them(std::move(bookmarks));
}

} // namespace quarnel::readers::bookmarks
