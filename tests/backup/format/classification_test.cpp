/*
 * Checks how a folder is told apart as a complete, encrypted or incomplete backup, an extracted
 * archive or no backup at all, and when it is reported as corrupt instead. The cases write a small
 * backup into a temporary home, leave out or spoil single parts of it, and compare the kind or the
 * exact error text. Further tests cover the pieces this rests on: the column check of the index,
 * the read-only opening of a database and the reading of the snapshot state.
 */
#include "backup/format/folder_classification.h"
#include "backup/format/manifest_index.h"

#include "backup_builder.h"
#include "temp_home.h"

#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::backup::format;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

using Tag = BackupFolderKind::Tag;

BackupFolderKind kind(Tag tag)
{
    return { .tag = tag };
}
// The state appears twice when it is the cause, as in "SnapshotState=uploading" with "uploading".
// When files are missing, the reason names them and the state is reported beside it, as "unknown"
// if there is no Status.plist.
BackupFolderKind incomplete(std::string reason, std::string state)
{
    return { .tag = Tag::Incomplete, .reason = std::move(reason), .snapshot_state = std::move(state) };
}

} // namespace

// The cases show which finding wins when several apply: an archive marker over a complete backup,
// encryption over an unfinished state, and missing manifests over the snapshot state.
TEST(FolderClassification, KindsAndErrors)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // An empty kind means that the case must fail with the text in `error`.
        std::optional<BackupFolderKind> kind;
        std::string error;
    };
    // Starts the errors about damaged files of the backup. The last case, an index that is no
    // database, has a message without it.
    const std::string corrupt = "KQZ::BACKUP_CORRUPT::";
    const Case cases[] = {
        { "Complete", [](const fs::path& f) { write_backup(f, {}); }, kind(Tag::Complete), "" },
        { "CompleteBinaryPlists",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.format = PlistFormat::Binary; }));
            },
            kind(Tag::Complete), "" },
        { "NoStatusIsInProgress",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.status = false; })); },
            incomplete("SnapshotState=in_progress", "in_progress"), "" },
        { "StatusWithoutState",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.snapshot_state.reset(); })); },
            incomplete("SnapshotState=in_progress", "in_progress"), "" },
        { "FinishedIsCaseSensitive",
            [](const fs::path& f) {
                // Just the lower-case "finished" counts as complete, and another spelling is
                // passed on unchanged in the result.
                write_backup(f, with([](FakeBackup& b) { b.snapshot_state = "Finished"; }));
            },
            incomplete("SnapshotState=Finished", "Finished"), "" },
        { "Uploading",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
            },
            incomplete("SnapshotState=uploading", "uploading"), "" },
        { "EncryptedUnfinishedWithUnreadableIndex",
            [](const fs::path& f) {
                // Encryption is reported even though the snapshot is unfinished, so an encrypted
                // backup never shows here as incomplete.
                write_backup(f, with([](FakeBackup& b) {
                    b.encrypted = true;
                    b.snapshot_state = "uploading";
                }));
            },
            kind(Tag::Encrypted), "" },
        { "PayloadFolder",
            [](const fs::path& f) {
                // The marker is added to an otherwise complete backup, so it has to be looked at
                // before the backup's own files.
                write_backup(f, {});
                fs::create_directory(f / "Payload");
            },
            kind(Tag::ExtractedArchive), "" },
        { "PayloadFileIsNoArchive",
            [](const fs::path& f) {
                // "Payload" counts as a marker just when it is a folder, while "ExtractedArchive"
                // below counts as an empty file.
                write_backup(f, {});
                write_text(f / "Payload", "x");
            },
            kind(Tag::Complete), "" },
        { "MetadataFolder", [](const fs::path& f) { fs::create_directories(f / "Metadata"); },
            kind(Tag::ExtractedArchive), "" },
        { "ExtractedArchiveFile", [](const fs::path& f) { write_text(f / "ExtractedArchive", ""); },
            kind(Tag::ExtractedArchive), "" },
        { "InfoOnly",
            [](const fs::path& f) {
                // The chained assignment switches off all three files, leaving Info.plist. That is
                // enough to take the folder for a backup that was begun.
                write_backup(
                    f, with([](FakeBackup& b) { b.manifest_plist = b.manifest_db = b.status = false; }));
            },
            incomplete("Manifest.db and Manifest.plist missing", "unknown"), "" },
        { "InfoAndFinishedStatus",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.manifest_plist = b.manifest_db = false; }));
            },
            incomplete("Manifest.db and Manifest.plist missing", "finished"), "" },
        { "StatusOnly",
            [](const fs::path& f) {
                // Status.plist alone also marks a begun backup, and its state is reported although
                // both manifests are missing.
                write_backup(f, with([](FakeBackup& b) {
                    b.info = b.manifest_plist = b.manifest_db = false;
                    b.snapshot_state = "uploading";
                }));
            },
            incomplete("Manifest.db and Manifest.plist missing", "uploading"), "" },
        { "ManifestPlistMissing",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.manifest_plist = false; })); },
            incomplete("Manifest.plist missing", "finished"), "" },
        { "ManifestDbMissing",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.manifest_db = false; })); },
            incomplete("Manifest.db missing", "finished"), "" },
        { "OnlyManifestDb",
            [](const fs::path& f) {
                // Without Info.plist and Status.plist, one manifest is too little evidence: the
                // folder is no backup, not an incomplete one. With both manifests present, a
                // missing Info.plist is an error instead, as InfoMissingWithFullLayout shows.
                write_backup(f, with([](FakeBackup& b) { b.info = b.manifest_plist = b.status = false; }));
            },
            kind(Tag::NotABackup), "" },
        { "OnlyManifestPlist",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.info = b.manifest_db = b.status = false; }));
            },
            kind(Tag::NotABackup), "" },
        { "StrayFile", [](const fs::path& f) { write_text(f / "notes.txt", "x"); }, kind(Tag::NotABackup),
            "" },
        { "InfoPlistIsAFolder", [](const fs::path& f) { fs::create_directories(f / "Info.plist"); },
            kind(Tag::NotABackup), "" },
        { "InfoMissingWithFullLayout",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.info = false; })); },
            std::nullopt, corrupt + "Info.plist: No such file or directory (os error 2)" },
        { "InfoNotAPlist",
            [](const fs::path& f) {
                // The backup is written whole first and one file is then overwritten, so the error
                // can come from that file alone.
                write_backup(f, {});
                write_text(f / "Info.plist", "garbage");
            },
            std::nullopt, corrupt + "Info.plist: not a property list" },
        { "InfoNotADictionary",
            [](const fs::path& f) {
                // This one parses but has an array at its root, which gets a message different
                // from that for text that does not parse.
                write_backup(f, {});
                write_text(f / "Info.plist",
                    "<?xml version=\"1.0\"?><plist "
                    "version=\"1.0\"><array><string>x</string></array></plist>");
            },
            std::nullopt, corrupt + "Info.plist is not a dictionary" },
        { "ManifestNotAPlist",
            [](const fs::path& f) {
                write_backup(f, {});
                write_text(f / "Manifest.plist", "");
            },
            std::nullopt, corrupt + "Manifest.plist: not a property list" },
        { "ManifestNotADictionary",
            [](const fs::path& f) {
                write_backup(f, {});
                write_text(
                    f / "Manifest.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><true/></plist>");
            },
            std::nullopt, corrupt + "Manifest.plist is not a dictionary" },
        { "FilesTableLacksFlags",
            [](const fs::path& f) {
                // The table is left without rows, so the missing flags column is all that is wrong
                // with it.
                write_backup(f, with([](FakeBackup& b) {
                    b.files_columns = "fileID TEXT, domain TEXT, relativePath TEXT";
                    b.files.clear();
                }));
            },
            std::nullopt, corrupt + "Manifest.db Files table has unexpected schema" },
        { "IndexNotADatabase",
            [](const fs::path& f) {
                // The text is longer than SQLite's 100-byte header, so the header check fails. An
                // empty file would not do, as SQLite takes it for a database without tables.
                write_backup(f, {});
                write_text(f / "Manifest.db", std::string(2048, 'q'));
            },
            std::nullopt, "Manifest.db şeması okunamadı: file is not a database" },
    };
    qt::TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.root() / c.name;
        // Made beforehand, as some cases write just one file into it.
        fs::create_directories(folder);
        c.make(folder);
        auto got = classify_backup_folder(folder);
        if (c.kind) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.kind);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
    // A path that does not exist, or that names a file, is an ordinary answer and not an error.
    EXPECT_EQ(classify_backup_folder(home.root() / "missing").value(), kind(Tag::NotABackup));
    write_text(home.root() / "file", "x");
    EXPECT_EQ(classify_backup_folder(home.root() / "file").value(), kind(Tag::NotABackup));
    // A link to a backup classifies as the backup.
    fs::create_directory_symlink(home.root() / "Complete", home.root() / "link");
    // Relies on the folder that the case named "Complete" left in the same home.
    EXPECT_EQ(classify_backup_folder(home.root() / "link").value(), kind(Tag::Complete));
}

// The index must have at least the four columns of the real layout, spelled exactly. More columns
// and another order are accepted, so readers have to address columns by name.
TEST(FolderClassification, ManifestSchema)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::string columns;
        bool matches;
    };
    const Case cases[] = {
        { "RealLayout", FakeBackup {}.files_columns, true },
        { "ExtraColumnsAndOtherOrder",
            "flags INTEGER, extra TEXT, relativePath TEXT, domain TEXT, fileID TEXT", true },
        { "NameCaseMatters", "fileid TEXT, domain TEXT, relativePath TEXT, flags INTEGER", false },
        { "MissingDomain", "fileID TEXT, relativePath TEXT, flags INTEGER", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.root() / c.name;
        write_backup(folder, with([&](FakeBackup& b) {
            b.files_columns = c.columns;
            // Cleared because rows made for the usual columns need not fit the changed ones.
            b.files.clear();
        }));
        auto got = check_manifest_db_schema(folder / "Manifest.db");
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.matches);
    }
    // An index without a Files table.
    write_text(home.root() / "empty.db", "");
    // A file of zero bytes opens as a valid, empty database, so the answer is false and not an
    // error. Errors are left for a file that cannot be opened, as with the missing one below.
    EXPECT_EQ(check_manifest_db_schema(home.root() / "empty.db").value(), false);
    auto missing = check_manifest_db_schema(home.root() / "missing.db");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
        "SQLite veri tabanı dosyası bulunamadı: " + (home.root() / "missing.db").string());
}

// A folder name holding URI delimiters opens the file it names, not another.
TEST(FolderClassification, ReadOnlyOpenEscapesThePath)
{
    qt::TempHome home;
    // Taken unescaped as a URI, this path would end at '?' and "mode=rwc" would ask SQLite to
    // create the file "odd". The check further down that no "odd" exists would catch that.
    fs::path odd = home.root() / "odd?mode=rwc#x %41";
    write_backup(odd, {});
    auto db = core::open_sqlite_immutable(odd / "Manifest.db");
    ASSERT_TRUE(db) << db.error().text();
    // Classifies while `db` is still open, and the classification has to cope with the same odd
    // name.
    EXPECT_EQ(classify_backup_folder(odd).value(), kind(Tag::Complete));
    EXPECT_FALSE(fs::exists(home.root() / "odd"));
    // Read-only: nothing can be written through it.
    EXPECT_NE(sqlite3_exec(db->get(), "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
}

// Rewrites one Status.plist step by step, so each expectation also shows that the file is read
// afresh and that no earlier state is kept.
TEST(FolderClassification, SnapshotState)
{
    qt::TempHome home;
    fs::path folder = home.root() / "b";
    write_backup(folder, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
    EXPECT_EQ(read_snapshot_state(folder), "uploading");
    // The binary form is recognised from the file itself, as the call names no format.
    write_string_plist(folder / "Status.plist", { { "SnapshotState", "finished" } }, PlistFormat::Binary);
    EXPECT_EQ(read_snapshot_state(folder), "finished");
    write_text(folder / "Status.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SnapshotState</key>"
        "<integer>3</integer></dict></plist>");
    // A state of another type is treated as absent and not turned into the text "3". A missing
    // file gives the same result below, so callers cannot tell the two apart.
    EXPECT_EQ(read_snapshot_state(folder), std::nullopt);
    fs::remove(folder / "Status.plist");
    EXPECT_EQ(read_snapshot_state(folder), std::nullopt);
}
