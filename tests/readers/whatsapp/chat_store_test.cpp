// Which store an account reads, the accounts a backup shows, the schema
// check and WhatsApp's dates.
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/chats.h"
#include "whatsapp_backups.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quarnel;
using namespace quarnel::readers::whatsapp;
using namespace whatsapp_test;

namespace {

// Checks how a requested account leads to one ChatStorage.sqlite and what is then read from it. An
// argument becomes an account type, the type picks a store to open or a file to locate, and an
// opened store is told from another by its first chat or checked for the columns a reader needs.
// Every test walks a table of cases, and those that need a store take a named generated backup.
// The text here is the one a failed open gives; locating the file fails with texts of its own.
constexpr const char* no_store = "SQLite dosyası bulunamadı: ChatStorage.sqlite";

// The ZCONTACTJID of the store's first chat, which tells the stores apart.
std::string first_jid(const backup::format::BackupSqliteHandle& store)
{
    // Without the order SQLite may return any chat first, and a store holding several would have
    // no fixed answer.
    auto statement = QZ_MUST(
        core::Statement::prepare(store.db(), "SELECT ZCONTACTJID FROM ZWACHATSESSION ORDER BY Z_PK"));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return a string.
    EXPECT_TRUE(QZ_MUST(statement.step()));
    return statement.text(0);
}

// Only the lower-case spellings name an account. Other casing or a missing argument falls to Any
// instead of an error, so a mistyped account widens the request rather than failing it.
TEST(WhatsAppChatStore, AccountTypeIsExactText)
{
    struct Case {
        std::optional<std::string> argument;
        WhatsAppAccountType expected;
    };
    const Case cases[] = {
        { "standard", WhatsAppAccountType::Standard },
        { "business", WhatsAppAccountType::Business },
        { "Standard", WhatsAppAccountType::Any },
        { "BUSINESS", WhatsAppAccountType::Any },
        { "", WhatsAppAccountType::Any },
        { std::nullopt, WhatsAppAccountType::Any },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.value_or("(none)"));
        EXPECT_EQ(backup::raw::whatsapp_account_type(c.argument), c.expected);
    }
}

// The business app's domains contain the standard app's identifier; a
// standard request must still never read the business store.
TEST(WhatsAppChatStore, OpensTheAccountsOwnStore)
{
    constexpr const char* standard_jid = "905551112233@s.whatsapp.net";
    constexpr const char* business_jid = "905550000000@s.whatsapp.net";
    struct Case {
        const char* backup;
        WhatsAppAccountType account;
        const char* jid; // empty: the open fails with no_store
    };
    // In "both", Any takes the standard store; elsewhere it falls back to the business store or to
    // one in another domain. A Standard or Business request has no such fallback and fails. The
    // two numbers tell the stores apart only within "both": the business-only store starts with
    // the same chat as the standard one.
    const Case cases[] = {
        { "both", WhatsAppAccountType::Standard, standard_jid },
        { "both", WhatsAppAccountType::Business, business_jid },
        { "both", WhatsAppAccountType::Any, standard_jid },
        { "business-only", WhatsAppAccountType::Standard, "" },
        { "business-only", WhatsAppAccountType::Business, standard_jid },
        { "business-only", WhatsAppAccountType::Any, standard_jid },
        { "standard", WhatsAppAccountType::Business, "" },
        { "other-domain", WhatsAppAccountType::Standard, "" },
        { "other-domain", WhatsAppAccountType::Any, standard_jid },
        { "none", WhatsAppAccountType::Any, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backup) + " " + std::to_string(static_cast<int>(c.account)));
        auto store = open_whatsapp_chat_storage(opened(c.backup), c.account);
        if (*c.jid) {
            ASSERT_TRUE(store) << store.error().text();
            EXPECT_EQ(first_jid(*store), c.jid);
        } else {
            ASSERT_FALSE(store);
            EXPECT_EQ(store.error().text(), no_store);
        }
    }
}

// The error names the app that was asked for, or plain WhatsApp for Any.
TEST(WhatsAppChatStore, LocatesTheStoreFile)
{
    struct Case {
        const char* backup;
        WhatsAppAccountType account;
        const char* app; // the generated database expected; empty: fails with `error`
        const char* error;
    };
    const Case cases[] = {
        { "both", WhatsAppAccountType::Business, "whatsapp-business", "" },
        { "both", WhatsAppAccountType::Standard, "whatsapp-standard", "" },
        { "business-only", WhatsAppAccountType::Standard, "",
            "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı." },
        { "standard", WhatsAppAccountType::Business, "",
            "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı." },
        { "none", WhatsAppAccountType::Any, "", "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto path = backup::raw::locate_whatsapp_chat_storage_file(opened(c.backup), c.account);
        if (*c.app) {
            ASSERT_TRUE(path) << path.error().text();
            const auto& backup = generated(c.backup);
            // Both apps call their store ChatStorage.sqlite, so in "both" the name alone is
            // ambiguous. The domain of the expected database picks the entry whose stored path the
            // result must equal.
            const auto* file = backup.find_file(backup.find_database(c.app)->domain, "ChatStorage.sqlite");
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(*path, file->stored_path);
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().text(), c.error);
        }
    }
}

// A backup without WhatsApp gives an empty list, not an error, and the standard account comes
// before the business one.
TEST(WhatsAppChatStore, ListsTheAccountsOfABackup)
{
    struct Case {
        const char* backup;
        std::vector<WhatsAppAccount> accounts;
    };
    // "standard" counts 6 chats although read_whatsapp_chats lists five, since that reader leaves
    // out a chat whose unread count it cannot read. The store in another domain is listed as a
    // standard account, yet opening it as Standard fails and Any reaches it.
    const Case cases[] = {
        { "standard", { { "standard", "WhatsApp Messenger", 6 } } },
        { "business-only", { { "business", "WhatsApp Business", 2 } } },
        { "both", { { "standard", "WhatsApp Messenger", 2 }, { "business", "WhatsApp Business", 1 } } },
        { "other-domain", { { "standard", "WhatsApp", 2 } } },
        { "none", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto accounts = QZ_MUST(get_available_whatsapp_accounts(opened(c.backup)));
        // Stops on a different size, because the loop indexes the expected list by positions of
        // the actual one.
        ASSERT_EQ(accounts.size(), c.accounts.size());
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            EXPECT_EQ(accounts[i].account_type, c.accounts[i].account_type);
            EXPECT_EQ(accounts[i].display_name, c.accounts[i].display_name);
            EXPECT_EQ(accounts[i].chat_count, c.accounts[i].chat_count);
        }
    }
}

TEST(WhatsAppChatStore, NamesMissingColumns)
{
    struct Case {
        const char* backup;
        const char* table;
        // Views an array that lives as long as the cases table; a Case copied out of the table
        // must not outlive it.
        std::initializer_list<std::string_view> required;
        const char* error;
    };
    // Missing columns are reported together, in the order they were required. A table that does
    // not exist lacks them all, hence "A, B", and the quote in its name must not break the lookup.
    const Case cases[] = {
        { "no-counter", "ZWACHATSESSION", { "Z_PK", "ZMESSAGECOUNTER" },
            "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZMESSAGECOUNTER" },
        { "no-name-unread", "ZWACHATSESSION", { "Z_PK", "ZPARTNERNAME", "ZUNREADCOUNT" },
            "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZPARTNERNAME, ZUNREADCOUNT" },
        { "standard", "NO\"SUCH", { "A", "B" }, "WhatsApp şeması desteklenmiyor; eksik sütunlar: A, B" },
        { "standard", "ZWAMESSAGE", { "Z_PK", "ZTEXT" }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto store = QZ_MUST(open_whatsapp_chat_storage(opened(c.backup), WhatsAppAccountType::Any));
        auto columns = require_whatsapp_columns(store.db(), c.table, c.required);
        if (*c.error) {
            ASSERT_FALSE(columns);
            EXPECT_EQ(columns.error().text(), c.error);
            // The code and the store parameter identify this failure without parsing its text.
            EXPECT_EQ(columns.error().code(), ErrorCode::StoreUnreadable);
            EXPECT_EQ(columns.error().param("store"), "whatsapp");
        } else {
            ASSERT_TRUE(columns) << columns.error().text();
            // ZFROMJID was not among the required names: the result also holds the table's other
            // columns, so a caller can test for optional ones.
            EXPECT_TRUE(columns->contains("ZFROMJID"));
        }
    }
}

// Unlike the SMS dates, these keep their fraction in the milliseconds, while the text rounds down
// to the second: -1.5 s gives 978,307,198,500 ms, shown as 23:59:58. Values beyond int64 clamp to
// its ends and print as Unknown. NaN becomes 0 ms and so prints as the Unix epoch.
TEST(WhatsAppChatStore, FormatsDates)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> seconds;
        // Not compared when seconds is absent, so the 0 in that case only fills the field.
        std::int64_t unix_ms;
        const char* text;
    };
    // Expected values from Python's datetime.
    const Case cases[] = {
        { 0.0, 978307200000, "2001-01-01 00:00:00 UTC" },
        { 1.9, 978307201900, "2001-01-01 00:00:01 UTC" },
        { -1.5, 978307198500, "2000-12-31 23:59:58 UTC" },
        { 700000060.5, 1678307260500, "2023-03-08 20:27:40 UTC" },
        { 1e300, std::numeric_limits<std::int64_t>::max(), "Unknown" },
        { -1e300, std::numeric_limits<std::int64_t>::min(), "Unknown" },
        { nan, 0, "1970-01-01 00:00:00 UTC" },
        { std::nullopt, 0, "Unknown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.seconds) {
            EXPECT_EQ(whatsapp_date_to_unix_ms(*c.seconds), c.unix_ms);
        }
        EXPECT_EQ(format_whatsapp_date(c.seconds), c.text);
    }
}

} // namespace
