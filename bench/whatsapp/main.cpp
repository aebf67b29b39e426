// How the WhatsApp readers compare with the SQLite statements they run,
// measured in the same run on one generated store: the messages of one chat
// of 100,000 messages (get_whatsapp_messages: open, schema check, query and
// the answer's JSON text) against the same SELECT through the SQLite library
// alone and through Debian's sqlite3 shell, with the memory the answer
// takes; the conversation list of 2,000 chats against its SELECT; the CSV and
// JSON exports of every chat against one statement over all chats in the
// shell. Then a phone's scale: the memory of the answer of one chat of
// 1,000,000 messages, and a store of 1,000,000 messages in 1,000 chats (the
// largest 100,900): its largest chat against the shell, and both exports of
// all chats against the one statement. The stores have no "-wal" companion,
// so all read them in place. Prints the medians and their ratios; never
// fails on a number.
//
// Last, the CSV export as the page asks for it (bench_csv_commands). Rows
// of calls in this process are the library's.
//
//     build/bin/bench_whatsapp [repetitions] [messages|csv|json|commands|windows]
//
// With "messages", "csv" or "json", only get_whatsapp_messages or that export
// runs, `repetitions` times, for a profiler; with "commands", only the
// commands' CSV rows; with "windows", only the message view's calls as the
// page makes them (the newest window of a long chat, a chat whole).
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "platform/files/paths.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/exports.h"
#include "readers/whatsapp/messages.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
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

// Every message of every chat, chat by chat and oldest first: the one
// statement the exports stand against.
constexpr const char* all_messages_sql
    = "SELECT m.Z_PK, COALESCE(m.ZTEXT, ''), m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), "
      "COALESCE(m.ZMESSAGESTATUS, 0), COALESCE(m.ZMESSAGETYPE, 0), COALESCE(m.ZFROMJID, ''), s.ZCONTACTJID "
      "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK "
      "WHERE s.ZCONTACTJID IN (SELECT ZCONTACTJID FROM ZWACHATSESSION) ORDER BY s.ZCONTACTJID, "
      "m.ZMESSAGEDATE";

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
    std::printf("%-44s %9.2f ms  reference %9.2f ms  %s\n", what, ours * 1e3, reference * 1e3,
        qt::ratio_against_target(ratio, target).c_str());
    std::fflush(stdout);
}

void print_shell_ratio(const char* what, double ours, const std::optional<double>& shell, double target)
{
    if (!shell) {
        std::printf("%-44s sqlite3 shell not found or failed\n", what);
        return;
    }
    print_ratio(what, ours, *shell, target);
}

// The files of an export's folder: name and size, in name order.
std::vector<std::pair<std::string, std::uintmax_t>> files_in(const fs::path& folder)
{
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.emplace_back(entry.path().filename().string(), entry.file_size());
    std::sort(files.begin(), files.end());
    return files;
}

// The least that durable files cost: the same names and sizes written into
// a fresh folder, each under a temporary name (created exclusively, written,
// closed), then all flushed with fdatasync by 64 threads at once, renamed
// into place, and the folder flushed once. No reading, no formatting.
void write_durable_files(
    const fs::path& folder, const std::vector<std::pair<std::string, std::uintmax_t>>& files)
{
    fs::create_directories(folder);
    std::vector<fs::path> temporary;
    temporary.reserve(files.size());
    std::string bytes;
    for (const auto& [name, size] : files) {
        temporary.push_back(folder / ("." + name + ".tmp"));
        bytes.assign(size, 'x');
        int fd = ::open(temporary.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
    std::atomic<std::size_t> next { 0 };
    auto flush = [&] {
        for (std::size_t at = next++; at < temporary.size(); at = next++) {
            int fd = ::open(temporary[at].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
            ::close(fd);
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 64; ++i)
            threads.emplace_back(flush);
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!platform::rename_no_replace(temporary[i], folder / files[i].first)) std::abort();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) std::abort();
    ::close(dir);
}

// The CSV export of 2,000 chats as the page asks for it: one
// export_whatsapp_csv call in a process of its own (the backup opened in the
// call, every chat's file written and flushed together, the answer written
// out), at 10,000, 100,000 and 1,000,000 messages, against the one statement
// over every chat in the sqlite3 shell; then the same call made after
// another in one process, as the page calls the running program. Beside it,
// the same command against what its 2,000 durable files cost alone (write_durable_files, with the
// export's own names and sizes), and against the statement and those files
// together.
void bench_csv_commands(const fs::path& root, int repetitions)
{
    struct Size {
        const char* folder;
        int per_chat;
    };
    const Size sizes[] = { { "csv-10k", 5 }, { "csv-100k", 50 }, { "csv-1m", 500 } };
    nlohmann::json backups = nlohmann::json::array();
    for (const auto& size : sizes)
        backups.push_back({ { "folder", size.folder },
            { "apps",
                { { { "app", "whatsapp-store" }, { "companions", nlohmann::json::array() },
                    { "chats", nlohmann::json::array() },
                    { "generate",
                        { { "chats", 2000 }, { "messagesPerChat", size.per_chat },
                            { "firstChatMessages", size.per_chat } } } } } } });
    std::printf("generating stores of 2,000 chats of 10,000, 100,000 and 1,000,000 messages...\n");
    std::fflush(stdout);
    qt::GeneratorOptions options;
    options.deadline = std::chrono::minutes(20);
    auto generated = qt::generate_backups({ { "backups", backups } }, root / "csv-gen", options);
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        std::exit(1);
    }
    int runs = std::min(repetitions, 3);
    for (const auto& size : sizes) {
        const auto& found = *generated->find(size.folder);
        const auto* database = found.find_database("whatsapp-standard");
        auto store = found.find_file(database->domain, database->relative_path)->stored_path;
        auto opened = QZ_MUST(backup::format::OpenedBackup::open(found.path, qt::test_sessions()));
        std::vector<std::string> chats;
        for (const auto& chat : QZ_MUST(wa::read_whatsapp_chats(opened, wa::WhatsAppAccountType::Standard)))
            chats.push_back(chat.jid);
        std::vector<double> ours, running, durable;
        nlohmann::json request
            = { { "backupPath", found.path.string() }, { "chatJids", chats }, { "outputDir", "" } };
        for (int i = 0; i < runs; ++i) {
            auto out = root / "csv-command-out";
            request["outputDir"] = out.string();
            ours.push_back(qt::must_run_command("export_whatsapp_csv", request, root / "csv-answer.json")
                               .answer_seconds);
            auto files = files_in(out);
            fs::remove_all(out);
            // The page calls the running program: the same call after
            // another one, from the end of the first answer to the end of
            // the export's (the backup still opened in the call).
            auto run = qt::run_commands_process({ { "get_default_export_dir", nlohmann::json::object() },
                                                    { "export_whatsapp_csv", request } },
                root / "csv-answers.json");
            if (!run.ok || run.line_seconds.size() != 2) {
                std::fprintf(stderr, "export_whatsapp_csv after a first call failed: %s\n", run.head.c_str());
                std::exit(2);
            }
            running.push_back(run.line_seconds[1] - run.line_seconds[0]);
            fs::remove_all(out);
            auto plain = root / "csv-durable-out";
            durable.push_back(qt::seconds_of([&] { write_durable_files(plain, files); }));
            fs::remove_all(plain);
        }
        auto shell = qt::median_shell_seconds(runs, store, all_messages_sql);
        std::string what = fmt::format("command: CSV export, 2,000 chats, {} messages", 2000 * size.per_chat);
        print_shell_ratio(what.c_str(), qt::median(ours), shell, 2.0);
        print_shell_ratio(
            (what + ", a call of the running program").c_str(), qt::median(running), shell, 2.0);
        print_ratio((what + " / durable files alone").c_str(), qt::median(ours), qt::median(durable), 0);
        if (shell)
            print_ratio((what + " / statement + durable files").c_str(), qt::median(ours),
                *shell + qt::median(durable), 0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    qt::TempHome home;
    auto store_of = [](const char* folder, int chats, int per_chat, int first) {
        return nlohmann::json { { "folder", folder },
            { "apps",
                { { { "app", "whatsapp-store" }, { "companions", nlohmann::json::array() },
                    { "chats", nlohmann::json::array() },
                    { "generate",
                        { { "chats", chats }, { "messagesPerChat", per_chat },
                            { "firstChatMessages", first } } } } } } };
    };
    nlohmann::json desc = { { "backups",
        { store_of("store", 2000, 5, 100'000), store_of("one-million", 1, 0, 1'000'000),
            store_of("million", 1000, 900, 100'900) } } };
    std::printf("generating a store of 2,000 chats and 109,995 messages, one of a chat of 1,000,000 "
                "messages and one of 1,000,000 messages in 1,000 chats...\n");
    std::fflush(stdout);
    qt::GeneratorOptions options;
    options.deadline = std::chrono::minutes(10);
    auto generated = qt::generate_backups(desc, home.root() / "gen", options);
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }
    auto stored_store = [&](const char* folder) {
        const auto& found = *generated->find(folder);
        const auto* database = found.find_database("whatsapp-standard");
        return found.find_file(database->domain, database->relative_path)->stored_path;
    };
    auto open = [&](const char* folder) {
        return QZ_MUST(
            backup::format::OpenedBackup::open(generated->find(folder)->path, qt::test_sessions()));
    };
    const auto& backup = *generated->find("store");
    auto store = stored_store("store");

    auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup.path, qt::test_sessions()));

    std::string_view only = argc > 2 ? argv[2] : "";
    if (only == "commands") {
        bench_csv_commands(home.root(), repetitions);
        return 0;
    }
    if (only == "windows") {
        // As the page calls it, each call in a process of its own: the newest
        // window of 500 (the view opens on it) of a chat of 100,000 and of
        // one of 1,000,000 against each other, and each chat whole in one
        // call against the shell on the reader's statement.
        auto answer_file = home.root() / "answer.json";
        auto newest = [&](const char* folder, std::uint64_t count) {
            nlohmann::json args = { { "backupPath", generated->find(folder)->path.string() },
                { "chatJid", big_chat }, { "accountType", "standard" }, { "offset", (count - 1) / 500 * 500 },
                { "limit", 500 } };
            std::vector<double> times;
            for (int i = 0; i < repetitions; ++i)
                times.push_back(
                    qt::must_run_command("get_whatsapp_messages", args, answer_file).answer_seconds);
            return qt::median(times);
        };
        double small = newest("store", 100'000);
        double large = newest("one-million", 1'000'000);
        std::printf("command: get_whatsapp_messages, newest 500 of 100,000: %.3f s; of 1,000,000: %.3f s\n",
            small, large);
        print_ratio("command: newest window, 1,000,000 against 100,000", large, small, 2.0);
        for (auto [folder, count] :
            { std::pair { "store", "100,000" }, std::pair { "one-million", "1,000,000" } }) {
            nlohmann::json args = { { "backupPath", generated->find(folder)->path.string() },
                { "chatJid", big_chat }, { "accountType", "standard" } };
            std::vector<double> ours;
            for (int i = 0; i < repetitions; ++i)
                ours.push_back(
                    qt::must_run_command("get_whatsapp_messages", args, answer_file).answer_seconds);
            auto shell = qt::median_shell_seconds(repetitions, stored_store(folder), messages_sql, big_chat);
            print_shell_ratio(fmt::format("command: get_whatsapp_messages, whole {}", count).c_str(),
                qt::median(ours), shell, 1.5);
        }
        return 0;
    }
    if (only == "messages") {
        for (int i = 0; i < repetitions; ++i)
            s_sink = s_sink
                + QZ_MUST(
                    wa::read_whatsapp_messages_json(opened, big_chat, wa::WhatsAppAccountType::Standard))
                      .size();
        return 0;
    }
    if (only == "csv" || only == "json") {
        std::vector<std::string> chats;
        for (const auto& chat : QZ_MUST(wa::read_whatsapp_chats(opened, wa::WhatsAppAccountType::Standard)))
            chats.push_back(chat.jid);
        auto export_all = only == "csv" ? wa::write_whatsapp_csv_export : wa::write_whatsapp_json_export;
        for (int i = 0; i < repetitions; ++i)
            QZ_MUST(export_all(opened, chats, home.root() / "exports", wa::WhatsAppAccountType::Standard));
        return 0;
    }

    // First, while the process holds little: one chat of 1,000,000 messages.
    {
        auto million = open("one-million");
        double before = qt::peak_resident_bytes();
        auto answer
            = QZ_MUST(wa::read_whatsapp_messages_json(million, big_chat, wa::WhatsAppAccountType::Standard));
        qt::print_answer_memory("get_whatsapp_messages, one chat of 1,000,000 messages",
            static_cast<double>(answer.size()), qt::peak_resident_bytes() - before);
    }

    qt::reset_peak_resident();
    double before = qt::peak_resident_bytes();
    auto answer
        = QZ_MUST(wa::read_whatsapp_messages_json(opened, big_chat, wa::WhatsAppAccountType::Standard));
    qt::print_answer_memory("get_whatsapp_messages, one chat of 100,000 messages",
        static_cast<double>(answer.size()), qt::peak_resident_bytes() - before);
    answer = {};

    std::size_t answer_bytes = 0;
    double direct = qt::median_seconds(repetitions, [&] {
        answer_bytes
            = QZ_MUST(wa::read_whatsapp_messages_json(opened, big_chat, wa::WhatsAppAccountType::Standard))
                  .size();
    });
    double library = qt::median_seconds(
        repetitions, [&] { s_sink = s_sink + run_statement(store, messages_sql, big_chat); });
    auto shell = qt::median_shell_seconds(repetitions, store, messages_sql, big_chat);
    print_ratio("get_whatsapp_messages (JSON text), library", direct, library, 1.5);
    print_shell_ratio("get_whatsapp_messages (JSON text), shell", direct, shell, 1.5);
    std::printf("  %.0f messages per second (target >= 150,000)\n", 100000.0 / direct);

    std::vector<std::string> every_chat;
    for (const auto& chat : QZ_MUST(wa::read_whatsapp_chats(opened, wa::WhatsAppAccountType::Standard)))
        every_chat.push_back(chat.jid);
    auto out = home.root() / "exports";
    double csv = qt::median_seconds(repetitions, [&] {
        QZ_MUST(wa::write_whatsapp_csv_export(
            opened, every_chat, out / "csv", wa::WhatsAppAccountType::Standard));
    });
    double json = qt::median_seconds(repetitions, [&] {
        QZ_MUST(wa::write_whatsapp_json_export(
            opened, every_chat, out / "json", wa::WhatsAppAccountType::Standard));
    });
    auto one_statement = qt::median_shell_seconds(repetitions, store, all_messages_sql);
    print_shell_ratio("CSV export, 2,000 chats, vs one statement", csv, one_statement, 2.0);
    print_shell_ratio("JSON export, 2,000 chats, vs one statement", json, one_statement, 2.0);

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
    print_ratio("records and Json values, 100,000 messages", ours, reference, 0);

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

    // 1,000,000 messages in 1,000 chats.
    {
        auto million = open("million");
        auto million_store = stored_store("million");
        std::printf("1,000,000 messages in 1,000 chats:\n");
        double read = qt::median_seconds(repetitions, [&] {
            s_sink = s_sink
                + QZ_MUST(
                    wa::read_whatsapp_messages_json(million, big_chat, wa::WhatsAppAccountType::Standard))
                      .size();
        });
        print_shell_ratio("  get_whatsapp_messages of 100,900, shell", read,
            qt::median_shell_seconds(repetitions, million_store, messages_sql, big_chat), 1.5);
        std::printf("  %.0f messages per second (target >= 150,000)\n", 100900.0 / read);
        std::vector<std::string> chats;
        for (const auto& chat : QZ_MUST(wa::read_whatsapp_chats(million, wa::WhatsAppAccountType::Standard)))
            chats.push_back(chat.jid);
        // Fewer runs: each writes the whole store out.
        int export_runs = std::min(repetitions, 3);
        qt::reset_peak_resident();
        double before_exports = qt::peak_resident_bytes();
        double million_csv = qt::median_seconds(export_runs, [&] {
            QZ_MUST(wa::write_whatsapp_csv_export(
                million, chats, out / "million-csv", wa::WhatsAppAccountType::Standard));
        });
        double million_json = qt::median_seconds(export_runs, [&] {
            QZ_MUST(wa::write_whatsapp_json_export(
                million, chats, out / "million-json", wa::WhatsAppAccountType::Standard));
        });
        double export_peak = qt::peak_resident_bytes();
        auto all = qt::median_shell_seconds(export_runs, million_store, all_messages_sql);
        print_shell_ratio("  CSV export, 1,000 chats, vs one statement", million_csv, all, 2.0);
        print_shell_ratio("  JSON export, 1,000 chats, vs one statement", million_json, all, 2.0);
        std::error_code error;
        std::printf("  the JSON file %.1f MB; the process's peak resident size %.1f MB during both "
                    "exports, %.1f MB before them\n",
            static_cast<double>(fs::file_size(out / "million-json" / "whatsapp_export.json", error)) / 1e6,
            export_peak / 1e6, before_exports / 1e6);
    }
    bench_csv_commands(home.root(), repetitions);
    return 0;
}
