// get_backup_notes through the real dispatcher over generated backups: the
// legacy store's bodies, the NoteStore of recent systems (notes beside
// folders, accounts and attachments, dates in numbered columns, rows in the
// WAL) and the column variants the query adapts to.
#include "command_call.h"
#include "generated_backups_suite.h"
#include "readers/notes/notes.h"
#include "repeated_text.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class BackupNotes : public qt::GeneratedBackupsSuite<BackupNotes> {
public:
    static std::string description_file() { return "tests/readers/notes/backups.json"; }

protected:
    static json notes_of(const std::string& path)
    {
        auto app = std::make_shared<shell::headless::HeadlessApplication>();
        return qt::call_command(app, "get_backup_notes", { { "backupPath", path } });
    }
    static json notes(const char* folder) { return notes_of(s_backups->find(folder)->path.string()); }
};

json note(std::int64_t id, json title, json snippet, json body, const char* folder, json account,
    json created, json modified, const char* formatted)
{
    return { { "id", id }, { "title", title }, { "snippet", snippet }, { "bodyHtml", body },
        { "folderName", folder }, { "accountName", account }, { "creationDate", created },
        { "modificationDate", modified }, { "formattedDate", formatted } };
}

json legacy(std::int64_t id, json title, json snippet, json body, json account, json created, json modified,
    const char* formatted)
{
    return note(id, title, snippet, body, "Notlar", account, created, modified, formatted);
}

json icloud(std::int64_t id, json title, json snippet, json created, json modified, const char* formatted)
{
    return note(id, title, snippet, nullptr, "iCloud Notları", "iCloud", created, modified, formatted);
}

// A note in the folder its store names.
json in_folder(json note, const char* folder)
{
    note["folderName"] = folder;
    return note;
}

TEST_F(BackupNotes, LegacyNotesThenNoteStoreNotesWithIdsThatNeverCollide)
{
    auto expected = json::array({
        // The modification date beyond the bound gives no date text, even
        // with a valid creation date.
        // A legacy note stands in its store, the account's "Notes" mailbox.
        in_folder(legacy(100007, "Uzun", repeated("Şş", 60), repeated("Şş", 250), "iCloud", 1378307200000,
                      nullptr, ""),
            "Notes"),
        legacy(3, "Gövdesiz", nullptr, nullptr, nullptr, 1378507200000, 1378507200000, "2013-09-06 22:40"),
        in_folder(legacy(1, "Alışveriş", "Hello\nWorld\n!", "<div>Hello</div><div>World<br>!</div>", "iCloud",
                      1378307200000, 1378307800500, "2013-09-04 15:16"),
            "Notes"),
        // No title, no modification date; the snippet is the raw body's text,
        // without its tags or its script.
        in_folder(legacy(2, "Başlıksız Not", "Bold textbağlantı",
                      "<b>Bold</b> text<a rel=\"noopener noreferrer\">bağlantı</a>", "Telefonda",
                      1378407200000, nullptr, "2013-09-05 18:53"),
            "Notes"),
        // Notes only (not the account, folder or attachment), dated by the
        // iOS 17 columns, the newest only in the WAL; ids above the largest
        // legacy id.
        icloud(100017, "Yalnız WAL'da", nullptr, 1678507200000, 1678507200000, "2023-03-11 04:00"),
        icloud(100015, "Toplantı", "Salı 10:00", 1678307200000, 1678308100000, "2023-03-08 20:41"),
    });
    EXPECT_EQ(notes("both-stores"), json({ { "ok", expected } }));
}

TEST_F(BackupNotes, NoteStoreVariants)
{
    struct Case {
        const char* folder;
        json notes;
    };
    const Case cases[] = {
        { "notestore-ios14",
            { icloud(100008, "Başlıksız Not", "başlıksız", nullptr, 1578307700000, "2020-01-06 10:48"),
                icloud(100007, "Toplantı", "Salı", 1578307200000, nullptr, "2020-01-06 10:40") } },
        // Without an entity table every row with a filter column set is a
        // note; ZNAME names a row but does not list it.
        { "flat-all-columns",
            { icloud(100009, "Ad", "s3", nullptr, 1478307300000, "2016-11-05 00:55"),
                icloud(100007, "Bir", "s1", nullptr, 1478307200000, "2016-11-05 00:53"),
                icloud(100010, "Kullanıcı", nullptr, 1378307200000, nullptr, "2013-09-04 15:06") } },
        { "flat-no-snippet", { icloud(100001, "Başlık", nullptr, nullptr, nullptr, "") } },
        // No filter column: every row, in the table's order.
        { "flat-no-filter",
            { icloud(100001, "Başlıksız Not", nullptr, nullptr, nullptr, ""),
                icloud(100002, "Başlıksız Not", nullptr, 978307200000, nullptr, "2001-01-01 00:00"),
                icloud(100003, "Ad", nullptr, nullptr, nullptr, "") } },
        { "flat-no-titles", { icloud(100001, "Başlıksız Not", "özet", nullptr, nullptr, "") } },
        { "no-notestore-table",
            { in_folder(legacy(5, "Eski", "x", "<div>x</div>", "iCloud", 978307201000, 978307202000,
                            "2001-01-01 00:00"),
                "Notes") } },
        { "none", json::array() },
        { "locked", json::array() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(notes(c.folder), json({ { "ok", c.notes } }));
    }
}

// Notes in the folders their stores name, as a phone writes them: the
// NoteStore's folder objects ("Notes", the user's own, one without a title)
// and the legacy store's mailboxes (one named, one without a name); where
// the store names none, the default folder of that store.
TEST_F(BackupNotes, NotesStandInTheFoldersTheirStoresName)
{
    auto listed = notes("named-folders");
    ASSERT_TRUE(listed.contains("ok")) << listed;
    std::vector<std::pair<std::string, std::string>> folders;
    for (const auto& note : listed["ok"])
        folders.emplace_back(note["title"], note["folderName"]);
    EXPECT_EQ(folders,
        (std::vector<std::pair<std::string, std::string>> {
            { "Eski adlı", "Notes" },
            { "Eski adsız", "Notlar" },
            { "Eski deposuz", "Notlar" },
            { "Yeni klasörde", "My New Folder" },
            { "Varsayılanda", "Notes" },
            { "Adsız klasörde", "iCloud Notları" },
            { "Klasörsüz", "iCloud Notları" },
        }));
}

TEST_F(BackupNotes, FolderThatIsNoBackupHasNoNotes)
{
    EXPECT_EQ(notes_of((s_home->root() / "missing").string()), json({ { "ok", json::array() } }));
}

TEST(NoteStoreQuery, FollowsTheColumnsAtHand)
{
    using readers::notes::ColumnSet;
    struct Case {
        const char* name;
        ColumnSet columns;
        bool by_entity;
        const char* sql;
    };
    const Case cases[] = {
        { "every column of the plain schema",
            { "Z_PK", "ZTITLE", "ZTITLE1", "ZTITLE2", "ZUSERTITLE", "ZFALLBACKTITLE", "ZNAME", "ZSNIPPET",
                "ZCREATIONDATE", "ZMODIFICATIONDATE" },
            false,
            "SELECT o.Z_PK, COALESCE(ZTITLE, ZTITLE1, ZTITLE2, ZUSERTITLE, ZFALLBACKTITLE, ZNAME, 'Başlıksız "
            "Not'), o.ZSNIPPET, o.ZCREATIONDATE, o.ZMODIFICATIONDATE FROM ZICCLOUDSYNCINGOBJECT o WHERE "
            "o.ZTITLE IS NOT NULL OR o.ZTITLE1 IS NOT NULL OR o.ZTITLE2 IS NOT NULL OR o.ZUSERTITLE IS NOT "
            "NULL "
            "OR o.ZFALLBACKTITLE IS NOT NULL OR o.ZSNIPPET IS NOT NULL ORDER BY o.ZMODIFICATIONDATE DESC" },
        { "numbered dates and the note entity",
            { "Z_PK", "Z_ENT", "ZTITLE1", "ZSNIPPET", "ZNOTEDATA", "ZCREATIONDATE", "ZCREATIONDATE1",
                "ZCREATIONDATE3", "ZMODIFICATIONDATE", "ZMODIFICATIONDATE1" },
            true,
            "SELECT o.Z_PK, COALESCE(ZTITLE1, 'Başlıksız Not'), o.ZSNIPPET, COALESCE(o.ZCREATIONDATE3, "
            "o.ZCREATIONDATE1, o.ZCREATIONDATE), COALESCE(o.ZMODIFICATIONDATE1, o.ZMODIFICATIONDATE) FROM "
            "ZICCLOUDSYNCINGOBJECT o WHERE (o.ZTITLE1 IS NOT NULL OR o.ZSNIPPET IS NOT NULL) AND o.Z_ENT = "
            "?1 "
            "ORDER BY COALESCE(o.ZMODIFICATIONDATE1, o.ZMODIFICATIONDATE) DESC" },
        { "note data without an entity table", { "Z_PK", "ZTITLE1", "ZNOTEDATA" }, false,
            "SELECT o.Z_PK, COALESCE(ZTITLE1, 'Başlıksız Not'), NULL, NULL, NULL FROM ZICCLOUDSYNCINGOBJECT "
            "o "
            "WHERE (o.ZTITLE1 IS NOT NULL) AND o.ZNOTEDATA IS NOT NULL ORDER BY NULL DESC" },
        { "no column at all", {}, false,
            "SELECT o.Z_PK, 'Başlıksız Not', NULL, NULL, NULL FROM ZICCLOUDSYNCINGOBJECT o WHERE 1=1 ORDER "
            "BY "
            "NULL DESC" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readers::notes::notestore_query(c.columns, c.by_entity), c.sql);
    }
}

} // namespace
