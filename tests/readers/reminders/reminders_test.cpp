// The reminders of generated reminders stores as the real system versions
// lay them out (iOS 13 to 15, 16, 17) and with the column variants the
// reader probes for; the stores a backup holds, and failures.
#include "described_backups.h"
#include "readers/reminders/reminders.h"
#include "test_registries.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace quarnel::readers::reminders;

namespace {

std::filesystem::path backup(const std::string& folder)
{
    return qt::described_backup("tests/readers/reminders/backups.json", folder).path;
}

// The reminders as the command reads them: a folder without an index is not
// opened, and the opening's texts come first.
Result<std::vector<BackupReminder>> reminders_of(const std::filesystem::path& folder)
{
    if (!has_backup_index(folder)) return std::vector<BackupReminder>();
    auto opened = QZ_TRY(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
    return read_backup_reminders(opened);
}

struct Expected {
    std::int64_t id;
    const char* title;
    std::optional<std::string> notes;
    bool completed;
    const char* list;
    std::optional<std::int64_t> due;
    const char* formatted_due;
    std::int64_t priority;
};

Json json_of(const Expected& e)
{
    return Json { { "id", e.id }, { "title", e.title }, { "notes", core::optional_json(e.notes) },
        { "isCompleted", e.completed }, { "listName", e.list }, { "dueDate", core::optional_json(e.due) },
        { "formattedDueDate", e.formatted_due }, { "priority", e.priority } };
}

constexpr const char* no_list = "Anımsatıcılar";

TEST(Reminders, ListsEveryStoresRemindersStoreAfterStore)
{
    struct Case {
        const char* backup;
        std::vector<Expected> reminders;
    };
    const Case cases[] = {
        // Two stores of an iOS 16 device, whose ids coincide. Left out: a
        // reminder marked for deletion, empty and NULL titles, a text
        // priority, a real completion value, notes stored as a blob, and the
        // alarm in ZREMCDOBJECT.
        { "ios16",
            {
                { 1, "Başka hesap", std::nullopt, false, "Hesap", std::nullopt, "", 0 },
                { 1, "Süt al", std::nullopt, false, "Alışveriş", 978307200000, "2001-01-01 00:00", 1 },
                { 2, "Rapor", "Pazartesi\nsabah", true, "İş", std::nullopt, "", 0 },
                { 6, "Listesiz", std::nullopt, false, no_list, 978307199500, "2000-12-31 23:59", 0 },
                { 7, "Adsız listede", std::nullopt, false, no_list, std::nullopt, "", 0 },
                { 8, "WAL'da", std::nullopt, false, "Alışveriş", 1678307200000, "2023-03-08 20:26", 0 },
            } },
        // Alarms and attachments share the table with the reminders.
        { "ios13",
            { { 1, "Eski", std::nullopt, false, "Eski liste", 978307300000, "2001-01-01 00:01", 5 } } },
        // The app group's store, with a reminder only in its "-wal" file.
        { "ios17",
            {
                { 1, "Yeni", std::nullopt, false, "Alışveriş", std::nullopt, "", 0 },
                { 2, "Yalnız WAL'da", std::nullopt, true, no_list, std::nullopt, "", 0 },
            } },
        // ZSTATUS and ZENDDATE stand in; without Z_PRIMARYKEY every titled row
        // counts. Then a store with none of the optional columns; one without
        // ZTITLE and one whose file is missing give nothing.
        { "variants",
            {
                { 1, "Durum 1", std::nullopt, true, "Durumlu", 978307200000, "2001-01-01 00:00", 0 },
                { 2, "Durum 0", std::nullopt, false, "Durumlu", std::nullopt, "", 0 },
                { 3, "Durum 2", std::nullopt, false, "Durumlu", std::nullopt, "", 0 },
                { 4, "Durum yok", std::nullopt, false, "Durumlu", std::nullopt, "", 0 },
                { 5, "Her satır anımsatıcı", std::nullopt, false, no_list, std::nullopt, "", 0 },
                { 1, "Sade", std::nullopt, false, no_list, std::nullopt, "", 0 },
            } },
        { "none", {} },
        { "no-manifest", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto reminders = reminders_of(backup(c.backup));
        ASSERT_TRUE(reminders) << reminders.error().text();
        ASSERT_EQ(reminders->size(), c.reminders.size());
        for (std::size_t i = 0; i < reminders->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(to_json((*reminders)[i]).dump(), json_of(c.reminders[i]).dump());
        }
    }
}

TEST(Reminders, FindsTheStoresWhereDevicesKeepThem)
{
    struct Case {
        const char* backup;
        std::vector<std::pair<std::string, std::string>> stores;
    };
    const Case cases[] = {
        { "ios16",
            {
                { "HomeDomain",
                    "Library/Reminders/Container_v1/Stores/"
                    "Data-2A8C1D3E-0000-4000-8000-000000000001.sqlite" },
                { "HomeDomain", "Library/Reminders/Container_v1/Stores/Data-local.sqlite" },
            } },
        { "ios17",
            { { "AppDomainGroup-group.com.apple.reminders", "Container_v1/Stores/Data-local.sqlite" } } },
        // Any case of ".sqlite"; the companions are not stores.
        { "variants",
            {
                { "AppDomain-com.example.reminders", "Library/Eski.SQLITE" },
                { "AppDomainGroup-group.com.apple.reminders", "Container_v1/Stores/Data-min.sqlite" },
                { "AppDomainGroup-group.com.apple.reminders", "Container_v1/Stores/Data-missing.sqlite" },
                { "AppDomainGroup-group.com.apple.reminders", "Container_v1/Stores/Data-notitle.sqlite" },
            } },
        { "none", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto opened = backup::format::OpenedBackup::open(backup(c.backup), qt::test_sessions());
        ASSERT_TRUE(opened) << opened.error().text();
        auto stores = find_reminder_stores(*opened);
        ASSERT_TRUE(stores) << stores.error().text();
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& store : *stores)
            found.emplace_back(store.domain, store.relative_path);
        EXPECT_EQ(found, c.stores);
    }
}

TEST(Reminders, FailsWhenTheIndexCannotBeRead)
{
    struct Case {
        const char* backup;
        const char* error;
    };
    const Case cases[] = {
        { "locked", "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın." },
        { "garbage-manifest", "file is not a database" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto reminders = reminders_of(backup(c.backup));
        ASSERT_FALSE(reminders);
        EXPECT_EQ(reminders.error().text(), c.error);
    }
}

} // namespace
