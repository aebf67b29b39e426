// Safari's bookmarks of a generated Bookmarks.db: Safari's own folders,
// the user's, deleted rows, the defaults of odd columns, order, and failures.
#include "described_backups.h"
#include "readers/bookmarks/bookmarks.h"
#include "test_registries.h"

#include <gtest/gtest.h>
#include <set>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace quarnel::readers::bookmarks;

namespace {

std::filesystem::path backup(const std::string& folder)
{
    return qt::described_backup("tests/readers/bookmarks/backups.json", folder).path;
}

struct Expected {
    std::int64_t id;
    const char* title;
    std::optional<std::string> url;
    std::int64_t parent;
    bool folder;
    const char* safari_folder = nullptr;
};

// Safari's own rows as a phone writes them (Root, BookmarksBar, BookmarksMenu
// and com.apple.ReadingList right below it, the generator's roots) and the
// user's rows below them, listed as Safari shows them: in tree order, the
// favourites bar as a folder of its own first, the menu's rows at the top,
// the Reading List last with its items below it.
TEST(SafariBookmarks, ListsThemAsSafariShowsThem)
{
    struct Case {
        const char* backup;
        std::vector<Expected> bookmarks;
    };
    const Case cases[] = {
        // The shape of a real store of iOS 9 to 17: four bookmarks in the
        // favourites, a folder with a folder in the menu, two Reading List
        // items; and two folders that name each other as parent, which
        // stand at the top in turn rather than nowhere.
        { "as-ios-writes-it",
            {
                { 1, "Favoriler", std::nullopt, 0, true, "favorites" },
                { 20, "Apple", "https://www.apple.com/", 1, false },
                { 21, "Bing", "https://www.bing.com/", 1, false },
                { 22, "Google", "https://www.google.com/", 1, false },
                { 23, "Yahoo", "https://www.yahoo.com/", 1, false },
                { 34, "Banka", "https://banka.example.com/", 0, false },
                { 30, "Tatil", std::nullopt, 0, true },
                { 31, "Otel", "https://otel.example.com/", 30, false },
                { 32, "Rehber", std::nullopt, 30, true },
                { 33, "Müze", "https://muze.example.com/", 32, false },
                { 51, "Döngü B", std::nullopt, 0, true },
                { 50, "Döngü A", std::nullopt, 51, true },
                { 52, "Döngüde", "https://dongu.example.com/", 51, false },
                { 9, "Okuma Listesi", "", 0, true, "readingList" },
                { 40, "Sonra oku", "https://okunacak.example.com/", 9, false },
                { 41, "Okundu", "https://okundu.example.com/", 9, false },
            } },
        // Left out: the root and the menu, deleted rows, an untitled row
        // without a URL, a URL stored as a blob. A row without a parent and
        // one whose parent is stored as text stand at the top after the
        // menu's rows.
        { "bookmarks",
            {
                { 1, "Favoriler", std::nullopt, 0, true, "favorites" },
                { 15, "Başlıksız klasör?", std::nullopt, 1, true },
                { 10, "Haberler", std::nullopt, 1, true },
                { 12, "Spor", "https://spor.example.com/", 10, false },
                { 11, "Gazete", "https://gazete.example.com/", 10, false },
                { 16, "Klasör adresli", "https://klasor.example.com/", 0, true },
                { 17, "", "https://adsiz.example.com/", 0, false },
                { 20, "", "https://blob.example.com/", 0, false },
                { 19, "Kökü yok", "https://yetim.example.com/", 0, false },
                { 22, "Metin türü", "https://tur.example.com/", 0, false },
                { 9, "Okuma Listesi", "", 0, true, "readingList" },
                { 30, "Okuma listesinden", "https://okuma.example.com/", 9, false },
            } },
        // A row that names itself as its parent stands at the top; a user's
        // folder named like Safari's below another folder stays the user's.
        { "odd-parents",
            {
                { 1, "Favoriler", std::nullopt, 0, true, "favorites" },
                { 8, "Klasörüm", std::nullopt, 1, true },
                { 12, "BookmarksBar", std::nullopt, 8, true },
                { 7, "Kendi kendine", "https://kendi.example.com/", 0, false },
                { 9, "Okuma Listesi", "", 0, true, "readingList" },
            } },
        // Without Safari's rows, the rows as they are.
        { "text-id", { { 5, "Sayı kimlik", "https://sayi.example.com/", 0, false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto bookmarks = read_safari_bookmarks(
            QZ_MUST(quarnel::backup::format::OpenedBackup::open(backup(c.backup), qt::test_sessions())));
        ASSERT_TRUE(bookmarks) << bookmarks.error().text();
        ASSERT_EQ(bookmarks->size(), c.bookmarks.size());
        for (std::size_t i = 0; i < bookmarks->size(); ++i) {
            SCOPED_TRACE(i);
            const auto& e = c.bookmarks[i];
            Json expected { { "id", e.id }, { "title", e.title }, { "url", core::optional_json(e.url) },
                { "parentId", e.parent }, { "isFolder", e.folder },
                { "safariFolder", e.safari_folder ? Json(e.safari_folder) : Json(nullptr) } };
            EXPECT_EQ(to_json((*bookmarks)[i]).dump(), expected.dump());
        }
        // No row is its own ancestor, and each parent stands before its rows.
        std::set<std::int64_t> seen;
        for (const auto& bookmark : *bookmarks) {
            EXPECT_NE(bookmark.parent_id, bookmark.id);
            if (bookmark.parent_id != 0) {
                EXPECT_TRUE(seen.contains(bookmark.parent_id)) << bookmark.id;
            }
            seen.insert(bookmark.id);
        }
    }
}

TEST(SafariBookmarks, FailsWithTheOpenersOrTheDatabasesText)
{
    struct Case {
        const char* backup;
        const char* error;
    };
    const Case cases[] = {
        { "none", "Safari yer imleri açılamadı: SQLite dosyası bulunamadı: Library/Safari/Bookmarks.db" },
        { "no-deleted-column", "no such column: deleted" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto bookmarks = read_safari_bookmarks(
            QZ_MUST(quarnel::backup::format::OpenedBackup::open(backup(c.backup), qt::test_sessions())));
        ASSERT_FALSE(bookmarks);
        EXPECT_EQ(bookmarks.error().text(), c.error);
    }
}

} // namespace
