// How the Messages readers compare with the statements they run, measured in
// the same run: the messages of one conversation of 100,000 messages (a
// quarter only in their archives, one in ten with an attachment) against
// SQLite stepping the message statement alone, and the conversation list of
// a database of 300,000 messages in 3,000 conversations against its
// statement alone; then a phone's scale: the memory of the answer of one
// conversation of 1,000,000 messages, and a database of 1,000,000 messages in
// 1,000 conversations (the largest 100,900), its largest conversation against
// the sqlite3 shell and its conversation list against its statement. All
// databases are opened in place. Prints the medians, their ratios and the
// messages read per second; never fails on a number.
//
//     build/bin/bench_sms [repetitions]
//     build/bin/bench_sms [repetitions] --windows   (the view as the page calls it)
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"
#include "readers/sms/sms_queries_internal.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quarnel;
using namespace quarnel::readers::sms;
namespace qt = quarnel::testing;

namespace {

using qt::median;
using qt::seconds_of;

// Keeps the reference's reads from being optimised away.
volatile std::size_t s_sink = 0;

// The generator's bulk conversations are named from +905550000000 on.
constexpr const char* first_bulk_identifier = "+905550000000";

// The reference: the statement stepped to its end, every column of every
// row read in the form the reader reads it.
std::size_t step_all(sqlite3* db, const std::string& sql, const char* identifier)
{
    auto statement = QZ_MUST(core::Statement::prepare(db, sql));
    if (identifier) QZ_MUST(statement.bind(1, std::string_view(identifier)));
    std::size_t rows = 0;
    int columns = sqlite3_column_count(statement.get());
    while (QZ_MUST(statement.step())) {
        for (int column = 0; column < columns; ++column) {
            if (statement.is_blob(column))
                s_sink = s_sink + statement.blob(column).size();
            else if (statement.is_text(column))
                s_sink = s_sink + statement.text(column).size();
            else
                s_sink = s_sink + static_cast<std::size_t>(statement.int64(column));
        }
        ++rows;
    }
    return rows;
}

// Its labels are wider or narrower than the default column.
void print_ratio(const std::string& what, double ours, double reference, double target)
{
    qt::print_ratio(what, ours, reference, target, 56);
}

nlohmann::json bulk_backup(const char* folder, int chats, int messages, int first_messages = 0)
{
    nlohmann::json bulk = { { "chats", chats }, { "messages", messages } };
    if (first_messages > 0) bulk["firstMessages"] = first_messages;
    return { { "folder", folder },
        { "apps",
            { { { "app", "sms" }, { "chats", nlohmann::json::array() }, { "journal", "delete" },
                { "bulk", bulk } } } } };
}

} // namespace

// The view as the page calls it, each call in a process of its own:
// a conversation of 100,500 messages and one of 1,005,000 (in a database of
// 1,500,000), their newest window of 500 (the view opens on it) against each
// other, the whole conversation in one call against the sqlite3 shell on the
// reader's statements, and the view's opening (the conversation list, then
// the long chat's newest window, in one process) against the list's
// statement in the shell.
// `sql` with every ?1 the bulk conversation's identifier as a literal, for
// the shell: the attachments' and the messages' statements each take it.
std::string every_parameter(std::string sql)
{
    for (auto at = sql.find("?1"); at != std::string::npos; at = sql.find("?1", at))
        sql.replace(at, 2, fmt::format("'{}'", first_bulk_identifier));
    return sql;
}

int windows_as_the_page_calls_them(int repetitions)
{
    qt::TempHome home;
    std::printf("generating a conversation of 100,500 messages and a database of 1,500,000...\n");
    std::fflush(stdout);
    nlohmann::json tree = { { "backups",
        { bulk_backup("hundred-thousand", 1, 100'500), bulk_backup("view", 496, 999, 1'005'000) } } };
    qt::GeneratorOptions options;
    options.deadline = std::chrono::minutes(20);
    auto generated = qt::generate_backups(tree, home.root() / "gen", options);
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }
    auto stored_database = [&](const char* folder) {
        const auto& file = *generated->find(folder);
        const auto* database = file.find_database("sms");
        return file.find_file(database->domain, database->relative_path)->stored_path;
    };
    auto path_of = [&](const char* folder) { return generated->find(folder)->path.string(); };
    auto answer = home.root() / "answer.json";
    // The newest window as MessageWindows.open asks it: the last chunk of 500.
    auto newest = [&](const char* folder, std::uint64_t count) {
        nlohmann::json args
            = { { "backupPath", path_of(folder) }, { "chatIdentifier", first_bulk_identifier },
                  { "offset", (count - 1) / 500 * 500 }, { "limit", 500 } };
        std::vector<double> times;
        for (int i = 0; i < repetitions; ++i)
            times.push_back(qt::must_run_command("get_sms_messages", args, answer).answer_seconds);
        return median(times);
    };
    double small = newest("hundred-thousand", 100'500);
    double large = newest("view", 1'005'000);
    std::printf(
        "command: get_sms_messages, newest window of 100,500: %.3f s; of 1,005,000: %.3f s\n", small, large);
    print_ratio("command: newest window, 1,005,000 against 100,500", large, small, 2.0);

    // The whole conversation in one call against the shell on the reader's
    // statements (its attachments, then its messages).
    auto attachments_sql
        = std::string("SELECT j.message_id, a.\"filename\", a.\"mime_type\", a.\"transfer_name\" "
                      "FROM message_attachment_join j JOIN attachment a ON a.ROWID = "
                      "j.attachment_id WHERE j.message_id IN (SELECT cmj.message_id FROM "
                      "chat_message_join cmj JOIN chat c ON c.ROWID = cmj.chat_id WHERE "
                      "c.chat_identifier = ?1);\n");
    for (auto [folder, count] :
        { std::pair { "hundred-thousand", "100,500" }, std::pair { "view", "1,005,000" } }) {
        auto backup
            = QZ_MUST(backup::format::OpenedBackup::open(generated->find(folder)->path, qt::test_sessions()));
        auto handle = QZ_MUST(open_sms_db(backup));
        auto sql = attachments_sql + detail::messages_sql(QZ_MUST(sms_table_columns(handle.db(), "message")));
        nlohmann::json args
            = { { "backupPath", path_of(folder) }, { "chatIdentifier", first_bulk_identifier } };
        std::vector<double> ours, shell;
        for (int i = 0; i < repetitions; ++i) {
            ours.push_back(qt::must_run_command("get_sms_messages", args, answer).answer_seconds);
            if (auto s = qt::shell_seconds(stored_database(folder), every_parameter(sql)))
                shell.push_back(*s);
        }
        if (!shell.empty())
            print_ratio(fmt::format("command: get_sms_messages, whole {} (sqlite3 shell)", count),
                median(ours), median(shell), 1.5);
    }

    // The view's opening: the list, then the newest window of the long chat.
    {
        auto backup
            = QZ_MUST(backup::format::OpenedBackup::open(generated->find("view")->path, qt::test_sessions()));
        auto handle = QZ_MUST(open_sms_db(backup));
        auto list_sql
            = detail::conversations_sql(handle.db(), QZ_MUST(sms_table_columns(handle.db(), "message")));
        std::vector<qt::CommandCall> calls
            = { { "list_sms_conversations", { { "backupPath", path_of("view") } } },
                  { "get_sms_messages",
                      { { "backupPath", path_of("view") }, { "chatIdentifier", first_bulk_identifier },
                          { "offset", 1'004'500 }, { "limit", 500 } } } };
        std::vector<double> list, first_rows, shell;
        for (int i = 0; i < repetitions; ++i) {
            auto run = qt::run_commands_process(calls, answer);
            if (!run.ok || run.line_seconds.size() < 2) {
                std::printf("  the view's calls failed: %s\n", run.head.c_str());
                return 1;
            }
            list.push_back(run.line_seconds[0]);
            first_rows.push_back(run.line_seconds[1]);
            if (auto s = qt::shell_seconds(stored_database("view"), list_sql)) shell.push_back(*s);
        }
        std::printf(
            "command: SMS view of 1,500,000 messages: list %.2f s, first rows of its 1,005,000-message "
            "chat %.2f s (target <= 2 s)\n",
            median(list), median(first_rows));
        if (!shell.empty())
            print_ratio("command: list_sms_conversations (sqlite3 shell, its statement)", median(list),
                median(shell), 1.0);
    }
    return 0;
}

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2 && std::string(argv[2]) == "--windows") return windows_as_the_page_calls_them(repetitions);
    qt::TempHome home;
    std::printf("generating the databases...\n");
    std::fflush(stdout);
    nlohmann::json tree = { { "backups",
        { bulk_backup("one-conversation", 1, 100'000), bulk_backup("many-conversations", 3'000, 100),
            bulk_backup("one-million", 1, 1'000'000), bulk_backup("million", 1'000, 900, 100'900) } } };
    qt::GeneratorOptions options;
    options.deadline = std::chrono::minutes(10);
    auto generated = qt::generate_backups(tree, home.root() / "gen", options);
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }

    auto open = [&](const char* folder) {
        return QZ_MUST(
            backup::format::OpenedBackup::open(generated->find(folder)->path, qt::test_sessions()));
    };
    auto stored_database = [&](const char* folder) {
        const auto& file = *generated->find(folder);
        const auto* database = file.find_database("sms");
        return file.find_file(database->domain, database->relative_path)->stored_path;
    };

    // First, while the process holds little: what one conversation of
    // 1,000,000 messages costs in memory.
    {
        auto backup = open("one-million");
        double before = qt::peak_resident_bytes();
        auto answer = QZ_MUST(read_sms_messages_json(backup, first_bulk_identifier));
        qt::print_answer_memory("get_sms_messages, one conversation of 1,000,000 messages",
            static_cast<double>(answer.size()), qt::peak_resident_bytes() - before);
    }

    // The messages of one conversation.
    {
        auto backup = QZ_MUST(backup::format::OpenedBackup::open(
            generated->find("one-conversation")->path, qt::test_sessions()));
        auto handle = QZ_MUST(open_sms_db(backup));
        auto columns = QZ_MUST(sms_table_columns(handle.db(), "message"));
        auto sql = detail::messages_sql(columns);
        std::vector<double> ours, reference, whole;
        std::size_t count = 0;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(
                seconds_of([&] { count = step_all(handle.db(), sql, first_bulk_identifier); }));
            ours.push_back(seconds_of([&] {
                auto messages = QZ_MUST(read_sms_messages(handle.db(), first_bulk_identifier));
                s_sink = s_sink + to_json(messages).size();
            }));
            whole.push_back(seconds_of([&] {
                auto opened = QZ_MUST(backup::format::OpenedBackup::open(
                    generated->find("one-conversation")->path, qt::test_sessions()));
                auto messages = QZ_MUST(read_sms_messages(opened, first_bulk_identifier));
                s_sink = s_sink + to_json(messages).dump().size();
            }));
        }
        print_ratio(fmt::format("messages of one conversation ({} rows), as JSON", count), median(ours),
            median(reference), 0);
        // What the command runs: the answer's text written from the rows,
        // against the library and Debian's sqlite3 shell on the same file.
        std::vector<double> direct;
        for (int i = 0; i < repetitions; ++i)
            direct.push_back(seconds_of([&] {
                s_sink = s_sink + QZ_MUST(read_sms_messages_json(backup, first_bulk_identifier)).size();
            }));
        auto shell = qt::median_shell_seconds(
            repetitions, stored_database("one-conversation"), sql, first_bulk_identifier);
        print_ratio("  get_sms_messages (JSON text), library", median(direct), median(reference), 1.5);
        if (shell)
            print_ratio("  get_sms_messages (JSON text), sqlite3 shell", median(direct), *shell, 1.5);
        else
            std::printf("  sqlite3 shell not found or failed\n");
        std::printf("  %.0f messages per second written as the answer (target >= 150,000)\n",
            static_cast<double>(count) / median(direct));
        print_ratio("  the same from the folder, JSON text included", median(whole), median(reference), 0);
        std::printf("  %.0f messages per second (records and JSON); %.0f from the folder; "
                    "the best exporter publishes 18,000\n",
            static_cast<double>(count) / median(ours), static_cast<double>(count) / median(whole));
    }

    // The conversation list.
    {
        auto backup = QZ_MUST(backup::format::OpenedBackup::open(
            generated->find("many-conversations")->path, qt::test_sessions()));
        auto handle = QZ_MUST(open_sms_db(backup));
        auto columns = QZ_MUST(sms_table_columns(handle.db(), "message"));
        auto sql = detail::conversations_sql(handle.db(), columns);
        std::vector<double> ours, reference;
        std::size_t count = 0;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(seconds_of([&] { count = step_all(handle.db(), sql, nullptr); }));
            ours.push_back(seconds_of([&] {
                auto conversations = QZ_MUST(read_sms_conversations(handle.db()));
                s_sink = s_sink + to_json(conversations).size();
            }));
        }
        print_ratio(fmt::format("conversation list ({} of 300,000 messages), as JSON", count), median(ours),
            median(reference), 1.5);
    }

    // 1,000,000 messages in 1,000 conversations: the largest one, and the list.
    {
        auto backup = open("million");
        auto handle = QZ_MUST(open_sms_db(backup));
        auto columns = QZ_MUST(sms_table_columns(handle.db(), "message"));
        auto sql = detail::messages_sql(columns);
        std::size_t count = 0;
        double reference = qt::median_seconds(
            repetitions, [&] { count = step_all(handle.db(), sql, first_bulk_identifier); });
        double direct = qt::median_seconds(repetitions,
            [&] { s_sink = s_sink + QZ_MUST(read_sms_messages_json(backup, first_bulk_identifier)).size(); });
        auto shell
            = qt::median_shell_seconds(repetitions, stored_database("million"), sql, first_bulk_identifier);
        std::printf("1,000,000 messages in 1,000 conversations, the largest of %zu:\n", count);
        print_ratio("  get_sms_messages (JSON text), library", direct, reference, 1.5);
        if (shell)
            print_ratio("  get_sms_messages (JSON text), sqlite3 shell", direct, *shell, 1.5);
        else
            std::printf("  sqlite3 shell not found or failed\n");
        std::printf("  %.0f messages per second (target >= 150,000)\n", static_cast<double>(count) / direct);

        auto list_sql = detail::conversations_sql(handle.db(), columns);
        double list_reference
            = qt::median_seconds(repetitions, [&] { count = step_all(handle.db(), list_sql, nullptr); });
        double list = qt::median_seconds(repetitions,
            [&] { s_sink = s_sink + to_json(QZ_MUST(read_sms_conversations(handle.db()))).size(); });
        print_ratio(
            fmt::format("  conversation list ({} conversations), as JSON", count), list, list_reference, 1.5);
    }
    return 0;
}
