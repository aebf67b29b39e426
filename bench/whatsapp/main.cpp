// How the WhatsApp readers compare with the SQLite statements they run,
// measured in the same run on one generated store: the messages of one chat
// of 100,000 messages (get_whatsapp_messages: open, schema check, query,
// records and their JSON) against the same SELECT through the SQLite library
// alone, and the conversation list of 2,000 chats against its SELECT. The
// store has no "-wal" companion, so both read it in place. Prints the medians
// and their ratios; never fails on a number.
//
//     build/bin/bench_whatsapp [repetitions]
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/messages.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace wa = quarnel::readers::whatsapp;
namespace fs = std::filesystem;

namespace {

constexpr const char* big_chat = "905550000000@s.whatsapp.net";

constexpr const char* messages_sql
    = "SELECT m.Z_PK, COALESCE(m.ZTEXT, ''), m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), "
      "COALESCE(m.ZMESSAGESTATUS, 0), COALESCE(m.ZMESSAGETYPE, 0), COALESCE(m.ZFROMJID, '') "
      "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK "
      "WHERE s.ZCONTACTJID = ?1 ORDER BY m.ZMESSAGEDATE ASC";
constexpr const char* chats_sql
    = "SELECT s.Z_PK, COALESCE(s.ZCONTACTJID, ''), COALESCE(s.ZPARTNERNAME, ''), COALESCE(s.ZUNREADCOUNT, "
      "0), "
      "s.ZLASTMESSAGEDATE, COALESCE(s.ZMESSAGECOUNTER, 0), (SELECT m.ZTEXT FROM ZWAMESSAGE m WHERE "
      "m.ZCHATSESSION = s.Z_PK ORDER BY m.ZMESSAGEDATE DESC LIMIT 1) "
      "FROM ZWACHATSESSION s WHERE s.ZCONTACTJID IS NOT NULL AND s.ZCONTACTJID != '' "
      "ORDER BY s.ZLASTMESSAGEDATE DESC";

// Keeps the reference's reads from being optimised away.
volatile std::size_t s_sink = 0;

// The reference: the statement alone on the store in place, every column of
// every row read as its type.
std::size_t run_statement(const fs::path& store, const char* sql, const char* jid)
{
    auto db = QZ_MUST(core::open_sqlite_immutable(store));
    auto statement = QZ_MUST(core::Statement::prepare(db.get(), sql));
    if (jid) QZ_MUST(statement.bind(1, std::string_view(jid)));
    std::size_t rows = 0;
    while (QZ_MUST(statement.step())) {
        for (int column = 0; column < 7; ++column)
            s_sink = s_sink
                + (statement.column_type(column) == SQLITE_TEXT
                        ? statement.text(column).size()
                        : static_cast<std::size_t>(statement.real(column)));
        ++rows;
    }
    return rows;
}

void print_ratio(const char* what, double ours, double reference, double target)
{
    double ratio = ours / reference;
    std::printf("%-44s %9.2f ms  reference %9.2f ms  ratio %5.2f (target <= %.1f: %s)\n", what, ours * 1e3,
        reference * 1e3, ratio, target, ratio <= target ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    qt::TempHome home;
    nlohmann::json desc = { { "apps",
        { { { "app", "whatsapp-store" }, { "companions", nlohmann::json::array() },
            { "chats", nlohmann::json::array() },
            { "generate",
                { { "chats", 2000 }, { "messagesPerChat", 5 }, { "firstChatMessages", 100000 } } } } } } };
    std::printf("generating a store of 2,000 chats and 109,995 messages...\n");
    std::fflush(stdout);
    auto generated = qt::generate_backups(desc, home.root() / "gen");
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }
    const auto& backup = generated->backups.at(0);
    const auto* database = backup.find_database("whatsapp-standard");
    auto store = backup.find_file(database->domain, database->relative_path)->stored_path;

    auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup.path, qt::test_sessions()));
    std::size_t messages = 0;
    double ours = qt::median_seconds(repetitions, [&] {
        auto read = QZ_MUST(wa::read_whatsapp_messages(opened, big_chat, wa::WhatsAppAccountType::Standard));
        Json list = Json::array();
        for (const auto& message : read)
            list.push_back(wa::to_json(message));
        messages = list.size();
    });
    double reference = qt::median_seconds(
        repetitions, [&] { s_sink = s_sink + run_statement(store, messages_sql, big_chat); });
    std::printf("messages of one chat: %zu\n", messages);
    print_ratio("get_whatsapp_messages, 100,000 messages", ours, reference, 1.5);

    std::size_t chats = 0;
    ours = qt::median_seconds(repetitions, [&] {
        auto read = QZ_MUST(wa::read_whatsapp_chats(opened, wa::WhatsAppAccountType::Standard));
        Json list = Json::array();
        for (const auto& chat : read)
            list.push_back(wa::to_json(chat));
        chats = list.size();
    });
    reference = qt::median_seconds(
        repetitions, [&] { s_sink = s_sink + run_statement(store, chats_sql, nullptr); });
    std::printf("chats: %zu\n", chats);
    print_ratio("get_whatsapp_chats, 2,000 chats", ours, reference, 1.5);
    return 0;
}
