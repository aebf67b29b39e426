// What the user deleted stays out of the notes list: a generated NoteStore
// shaped like an iOS 17 one (two accounts, their folders with "Recently
// Deleted", notes, an attachment, rows in the WAL) beside a legacy store.
#include "backup/format/opened_backup.h"
#include "described_backups.h"
#include "readers/notes/notes.h"
#include "test_registries.h"

#include <gtest/gtest.h>
#include <utility>

using namespace quarnel;
namespace qt = quarnel::testing;

namespace {

TEST(DeletedNotes, OnlyTheLiveNotesOfAnIos17StoreAreListed)
{
    auto backup = QZ_MUST(backup::format::OpenedBackup::open(
        qt::described_backup("tests/readers/notes/notestore_ios17.json", "ios17-with-deleted-notes").path,
        qt::test_sessions()));
    std::vector<std::pair<std::int64_t, std::string>> listed;
    for (const auto& note : QZ_MUST(readers::notes::read_backup_notes(backup)))
        listed.emplace_back(note.id, note.title);
    // Left out: the flagged legacy note, the notes in "Recently Deleted"
    // (marked or not yet), the notes marked for deletion elsewhere (one only
    // in the WAL); an unset mark is a live note.
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        { 1, "Eski liste" },
        { 100008, "Alışveriş listesi" },
        { 100012, "Telefondaki not" },
        { 100007, "Toplantı" },
    };
    EXPECT_EQ(listed, expected);
}

} // namespace
