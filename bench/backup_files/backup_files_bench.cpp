// How the backup file listing and the bulk export compare with the work they
// stand on, measured in the same run. Each "command" row is one call as the
// page makes it, in a process of its own (quarnel-invoke: the backup opened
// in the call, the answer written out), against the sqlite3 shell running the
// listing's statement in a process of its own, or cp copying the same files;
// "library" rows call the function on a backup opened in this process. The
// listing's pages on an index of 300,000 files; the first and the later pages
// of a large index (1,000,000 rows unless given): the first page with no
// order kept (answered from SQLite's LIMIT while its order is sorted after
// it), the first page of a later process (the order read from its file), and
// pages deep in it; and a bulk export of 10,000 small files. Prints the
// medians and their ratios; never fails on a number. The machine may be
// shared: figures vary.
//
//     build/bin/bench_backup_files [repetitions] [rows of the deep index, 0: 300,000]
#include "backup/files/backup_files.h"
#include "backup/files/listing_order.h"
#include "backup/format/manifest_index.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

using namespace quarnel;
using namespace quarnel::core;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

using qt::median;
using qt::seconds_of;

constexpr const char* search_sql
    = "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1 AND relativePath != '' AND "
      "(instr(lower(relativePath), lower(?1)) > 0 OR instr(lower(domain), lower(?1)) > 0) "
      "ORDER BY domain, relativePath, fileID LIMIT 200 OFFSET ?2";

// Keeps the reference's reads from being optimised away.
volatile std::size_t s_sink = 0;

// The reference: the same statement through the SQLite library, opening the
// index as the listing does and reading every column of every row.
std::size_t sqlite_page(const fs::path& index_path, const std::string& query, std::uint32_t offset)
{
    auto db = QZ_MUST(core::open_sqlite_immutable(index_path));
    auto statement = QZ_MUST(core::Statement::prepare(db.get(), search_sql));
    QZ_MUST(statement.bind(1, query));
    QZ_MUST(statement.bind(2, static_cast<std::int64_t>(offset)));
    std::size_t rows = 0;
    while (QZ_MUST(statement.step())) {
        for (int column = 0; column < 3; ++column)
            s_sink = s_sink + statement.text(column).size();
        ++rows;
    }
    return rows;
}

// The backup opened as the command's context opens it: once per call, timed
// with the call.
backup::format::OpenedBackup opened(const fs::path& folder)
{
    return QZ_MUST(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
}

// Its labels are wider or narrower than the default column.
void print_ratio(const std::string& what, double ours, double reference, double target)
{
    qt::print_ratio(what, ours, reference, target, 46);
}

// The statement of the listing with the query and the offset written in, as
// the sqlite3 shell runs it.
std::string shell_statement(const std::string& query, std::uint32_t offset)
{
    std::string sql = search_sql;
    sql.replace(sql.find("?1"), 2, "'" + query + "'");
    sql.replace(sql.find("?1"), 2, "'" + query + "'");
    sql.replace(sql.find("?2"), 2, std::to_string(offset));
    return sql;
}

double shell_page(const fs::path& index, const std::string& query, std::uint32_t offset)
{
    auto seconds = qt::shell_seconds(index, shell_statement(query, offset));
    if (!seconds) {
        std::fprintf(stderr, "the sqlite3 shell failed on %s\n", index.c_str());
        std::exit(2);
    }
    return *seconds;
}

nlohmann::json listing_call(const fs::path& backup, const std::string& query, std::uint32_t offset)
{
    return { { "backupPath", backup.string() }, { "query", query }, { "offset", offset } };
}

// The orders kept by earlier calls go, so that the next call is a first visit.
void forget_kept_orders()
{
    if (auto folder = backup::files::listing_order_dir()) fs::remove_all(*folder);
}

void bench_listing(const fs::path& root, int repetitions)
{
    auto generated = qt::generate_preset("many-files", root / "many");
    if (!generated) {
        std::fprintf(stderr, "cannot generate the many-files backup: %s\n", generated.error().c_str());
        std::exit(2);
    }
    const auto& backup = generated->backups.front();
    std::printf("index of %llu rows in %s\n", static_cast<unsigned long long>(backup.index_row_count),
        backup.path.c_str());
    struct Case {
        const char* name;
        const char* query;
        std::uint32_t offset;
    };
    const Case cases[] = {
        { "page, empty query, offset 0", "", 0 },
        { "page, empty query, offset 200", "", 200 },
        { "page, query \"sms\"", "sms", 0 },
        { "page, query \"img_01\" (many matches)", "img_01", 0 },
    };
    auto answer = root / "listing-answer.json";
    for (const auto& c : cases) {
        std::vector<double> ours, library, reference, shell;
        std::size_t listed = 0, rows = 0;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(
                seconds_of([&] { rows = sqlite_page(backup.path / "Manifest.db", c.query, c.offset); }));
            library.push_back(seconds_of([&] {
                listed = QZ_MUST(backup::files::list_backup_files(opened(backup.path), c.query, c.offset))
                             .files.size();
            }));
            // A first page is a first visit; a later page follows the first
            // page's call, as the page asks for it.
            if (c.offset == 0) forget_kept_orders();
            shell.push_back(shell_page(backup.path / "Manifest.db", c.query, c.offset));
            ours.push_back(qt::must_run_command(
                "list_backup_files", listing_call(backup.path, c.query, c.offset), answer)
                               .answer_seconds);
        }
        print_ratio(fmt::format("command: {} ({} rows)", c.name, listed), median(ours), median(shell), 1.0);
        print_ratio(fmt::format("library: {}", c.name), median(library), median(reference), 1.5);
        if (listed != rows) std::printf("  note: the listing gave %zu rows, SQLite %zu\n", listed, rows);
    }
}

// The first page of a query with no order kept, the first page in a later
// process (its order read from the file the first call's process left), and
// pages at any depth, each a call of its own, against the shell's statement
// at the same offset.
void bench_deep_pages(const fs::path& root, int repetitions, int rows)
{
    nlohmann::json desc = { { "folder", "deep" }, { "bulk", { { "count", rows }, { "store", false } } } };
    if (rows == 0) desc = { { "preset", "many-files" } }; // the listing's index of 300,000 rows again
    qt::GeneratorOptions generator;
    generator.deadline = std::chrono::minutes(20);
    auto generated = qt::generate_backups(desc, root / "deep-gen", generator);
    if (!generated) {
        std::fprintf(stderr, "cannot generate the deep backup: %s\n", generated.error().c_str());
        std::exit(2);
    }
    const auto& backup = generated->backups.front();
    const auto index = backup.path / "Manifest.db";
    std::printf(
        "index of %llu rows for deep pages\n", static_cast<unsigned long long>(backup.index_row_count));
    auto rows_u = static_cast<std::uint32_t>(backup.index_row_count);
    auto answer = root / "deep-answer.json";
    for (const char* query : { "", "img_" }) {
        std::vector<double> cold, cold_exit, warm, reference;
        for (int i = 0; i < repetitions; ++i) {
            forget_kept_orders();
            reference.push_back(shell_page(index, query, 0));
            auto first
                = qt::must_run_command("list_backup_files", listing_call(backup.path, query, 0), answer);
            cold.push_back(first.answer_seconds);
            cold_exit.push_back(first.exit_seconds);
            warm.push_back(
                qt::must_run_command("list_backup_files", listing_call(backup.path, query, 0), answer)
                    .answer_seconds);
        }
        print_ratio(fmt::format("command: query \"{}\" first page, none kept", query), median(cold),
            median(reference), 1.0);
        std::printf("  its process ended after %.0f ms (the order sorted and kept after the answer)\n",
            median(cold_exit) * 1000);
        print_ratio(fmt::format("command: query \"{}\" first page, order kept", query), median(warm),
            median(reference), 1.0);
        for (std::uint32_t offset : { 200u, rows_u / 2, rows_u - 200 }) {
            std::vector<double> ours, statement;
            for (int i = 0; i < repetitions; ++i) {
                ours.push_back(qt::must_run_command(
                    "list_backup_files", listing_call(backup.path, query, offset), answer)
                                   .answer_seconds);
                statement.push_back(shell_page(index, query, offset));
            }
            std::printf("  command: page at offset %u: %.1f ms (target 50 ms: %s), the shell %.1f ms\n",
                offset, median(ours) * 1000, median(ours) <= 0.050 ? "met" : "not met",
                median(statement) * 1000);
        }
        // The library's kept order in this process, for comparison.
        backup::files::ListingOrderCache orders;
        double sorted = seconds_of(
            [&] { QZ_MUST(backup::files::list_backup_files(opened(backup.path), query, 0, orders)); });
        std::printf("  library: the order sorted in the call %.0f ms\n", sorted * 1000);
    }
}

void bench_bulk_export(const fs::path& root, int repetitions)
{
    constexpr int files = 10000;
    nlohmann::json desc = { { "folder", "bulk" },
        { "bulk",
            { { "count", files }, { "store", true }, { "size", 100 }, { "domain", "CameraRollDomain" },
                { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } };
    auto generated = qt::generate_backups(desc, root / "bulk-gen");
    if (!generated) {
        std::fprintf(stderr, "cannot generate the bulk backup: %s\n", generated.error().c_str());
        std::exit(2);
    }
    const auto& backup = generated->backups.front();
    std::vector<std::string> ids;
    std::string sources; // NUL-separated, for xargs -0
    {
        auto db = QZ_MUST(core::open_sqlite_immutable(backup.path / "Manifest.db"));
        auto statement = QZ_MUST(core::Statement::prepare(
            db.get(), "SELECT fileID FROM Files WHERE flags = 1 ORDER BY relativePath"));
        while (QZ_MUST(statement.step())) {
            std::string id = statement.text(0);
            sources += (backup.path / id.substr(0, 2) / id).string();
            sources.push_back('\0');
            ids.push_back(std::move(id));
        }
    }
    // A page whose every row resolves to a stored file, so that the listing's
    // own work per row (resolution, containment check, size) shows.
    {
        std::vector<double> ours, reference;
        for (int i = 0; i < repetitions * 2; ++i) {
            reference.push_back(seconds_of([&] { sqlite_page(backup.path / "Manifest.db", "", 0); }));
            ours.push_back(
                seconds_of([&] { QZ_MUST(backup::files::list_backup_files(opened(backup.path), "", 0)); }));
        }
        print_ratio(fmt::format("library: page of stored files ({}-row index)", backup.index_row_count),
            median(ours), median(reference), 0);
    }

    auto list_file = root / "sources.list";
    qt::write_file(list_file, sources);
    std::vector<double> ours, library, reference;
    for (int i = 0; i < repetitions; ++i) {
        auto cp_out = root / fmt::format("cp-{}", i);
        fs::create_directories(cp_out);
        auto command = fmt::format("xargs -0 cp -t '{}' < '{}'", cp_out.string(), list_file.string());
        reference.push_back(seconds_of([&] { qt::run_program("/bin/sh", { "-c", command }); }));
        auto out = root / fmt::format("export-{}", i);
        backup::files::BulkExportResult result;
        library.push_back(seconds_of([&] {
            result = QZ_MUST(backup::files::bulk_export_backup_files(opened(backup.path), ids, out));
        }));
        if (result.exported_count != ids.size())
            std::printf("  note: exported %llu of %zu\n",
                static_cast<unsigned long long>(result.exported_count), ids.size());
        fs::remove_all(out);
        nlohmann::json call
            = { { "backupPath", backup.path.string() }, { "fileIds", ids }, { "outputDir", out.string() } };
        ours.push_back(qt::must_run_command("bulk_export_backup_files", call, root / "export-answer.json")
                           .answer_seconds);
        fs::remove_all(cp_out);
        fs::remove_all(out);
    }
    print_ratio(fmt::format("command: bulk export of {} files of 100 bytes", ids.size()), median(ours),
        median(reference), 1.5);
    print_ratio(
        fmt::format("library: bulk export of {} files", ids.size()), median(library), median(reference), 1.5);
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    qt::TempHome home;
    std::printf("medians of %d runs; reference measured in the same run\n", repetitions);
    // 0: the listing's own index of 300,000 rows.
    int deep_rows = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000000;
    bench_listing(home.root(), repetitions);
    bench_deep_pages(home.root(), std::max(3, repetitions / 3), deep_rows);
    bench_bulk_export(home.root(), std::max(3, repetitions / 2));
    return 0;
}
