// How the backup file listing and the bulk export compare with the work they
// stand on, measured in the same run: a page of the listing against SQLite
// running the same statement on the same index of 300,000 files; pages deep
// in a large index (1,000,000 rows unless given) cut from the kept order,
// against the same statement at the same offset; and a bulk export of 10,000
// small files against cp copying the same files. Prints the medians and their
// ratios; never fails on a number. The machine may be shared: figures vary.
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
    for (const auto& c : cases) {
        std::vector<double> ours, reference;
        std::size_t listed = 0, rows = 0;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(
                seconds_of([&] { rows = sqlite_page(backup.path / "Manifest.db", c.query, c.offset); }));
            ours.push_back(seconds_of([&] {
                listed = QZ_MUST(backup::files::list_backup_files(opened(backup.path), c.query, c.offset))
                             .files.size();
            }));
        }
        print_ratio(fmt::format("{} ({} rows)", c.name, listed), median(ours), median(reference), 1.5);
        if (listed != rows) std::printf("  note: the listing gave %zu rows, SQLite %zu\n", listed, rows);
    }
}

// The first page of a query sorts the index once; every later page is cut
// from that order. Pages at any depth against the statement at that offset.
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
    std::printf(
        "index of %llu rows for deep pages\n", static_cast<unsigned long long>(backup.index_row_count));
    auto rows_u = static_cast<std::uint32_t>(backup.index_row_count);
    for (const char* query : { "", "img_" }) {
        backup::files::ListingOrderCache orders;
        double first = seconds_of(
            [&] { QZ_MUST(backup::files::list_backup_files(opened(backup.path), query, 0, orders)); });
        double statement_first = seconds_of([&] { sqlite_page(backup.path / "Manifest.db", query, 0); });
        std::printf("query \"%s\": first page (sorts once) %.0f ms, the statement's first page %.0f ms\n",
            query, first * 1000, statement_first * 1000);
        for (std::uint32_t offset : { 200u, rows_u / 2, rows_u - 200 }) {
            std::vector<double> ours, reference;
            for (int i = 0; i < repetitions; ++i) {
                ours.push_back(seconds_of([&] {
                    QZ_MUST(backup::files::list_backup_files(opened(backup.path), query, offset, orders));
                }));
                reference.push_back(
                    seconds_of([&] { sqlite_page(backup.path / "Manifest.db", query, offset); }));
            }
            std::printf("  page at offset %u: %.1f ms (target 50 ms), the statement %.1f ms\n", offset,
                median(ours) * 1000, median(reference) * 1000);
            print_ratio(
                fmt::format("  page at offset {} / statement", offset), median(ours), median(reference), 0);
        }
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
        print_ratio(fmt::format("page of stored files ({}-row index)", backup.index_row_count), median(ours),
            median(reference), 0);
    }

    auto list_file = root / "sources.list";
    qt::write_file(list_file, sources);
    std::vector<double> ours, reference;
    for (int i = 0; i < repetitions; ++i) {
        auto cp_out = root / fmt::format("cp-{}", i);
        fs::create_directories(cp_out);
        auto command = fmt::format("xargs -0 cp -t '{}' < '{}'", cp_out.string(), list_file.string());
        reference.push_back(seconds_of([&] { qt::run_program("/bin/sh", { "-c", command }); }));
        auto out = root / fmt::format("export-{}", i);
        backup::files::BulkExportResult result;
        ours.push_back(seconds_of([&] {
            result = QZ_MUST(backup::files::bulk_export_backup_files(opened(backup.path), ids, out));
        }));
        if (result.exported_count != ids.size())
            std::printf("  note: exported %llu of %zu\n",
                static_cast<unsigned long long>(result.exported_count), ids.size());
        fs::remove_all(cp_out);
        fs::remove_all(out);
    }
    print_ratio(fmt::format("bulk export of {} files of 100 bytes", ids.size()), median(ours),
        median(reference), 1.5);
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
