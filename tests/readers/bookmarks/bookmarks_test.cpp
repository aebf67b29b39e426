// Safari's bookmarks of a generated Bookmarks.db: folders, deleted rows,
// the defaults of odd columns, order, and failures.
#include "described_backups.h"
#include "readers/bookmarks/bookmarks.h"
#include "test_registries.h"

#include <gtest/gtest.h>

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
};

TEST(SafariBookmarks, ListsFoldersAndBookmarksByParent)
{
    struct Case {
        const char* backup;
        std::vector<Expected> bookmarks;
    };
    const Case cases[] = {
        // Left out: Safari's own rows (Root, BookmarksBar, BookmarksMenu,
        // the Reading List), deleted rows, an untitled row without a URL, a
        // URL stored as a blob; what stood in Safari's folders stands at the
        // top. Rows without a parent come first, a parent stored as text last.
        { "bookmarks",
            {
                { 19, "Kökü yok", "https://yetim.example.com/", 0, false },
                { 15, "Başlıksız klasör?", std::nullopt, 0, true },
                { 10, "Haberler", std::nullopt, 0, true },
                { 16, "Klasör adresli", "https://klasor.example.com/", 0, true },
                { 17, "", "https://adsiz.example.com/", 0, false },
                { 20, "", "https://blob.example.com/", 0, false },
                { 30, "Okuma listesinden", "https://okuma.example.com/", 0, false },
                { 12, "Spor", "https://spor.example.com/", 10, false },
                { 11, "Gazete", "https://gazete.example.com/", 10, false },
                { 22, "Metin türü", "https://tur.example.com/", 0, false },
            } },
        // A row that names itself as its parent stands at the top; a user's
        // folder named like Safari's below another folder stays.
        { "odd-parents",
            {
                { 8, "Klasörüm", std::nullopt, 0, true },
                { 7, "Kendi kendine", "https://kendi.example.com/", 0, false },
                { 12, "BookmarksBar", std::nullopt, 8, true },
            } },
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
                { "parentId", e.parent }, { "isFolder", e.folder } };
            EXPECT_EQ(to_json((*bookmarks)[i]).dump(), expected.dump());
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
