// How the backup comparison compares with the reads it stands on, measured in
// the same run, and how much memory a very large index costs it.
//
// Time: two generated backups of 100,000 stored files each (90,000 in common,
// 10,000 only in each). The first call (no fingerprint kept: the stored files
// of the keys in both are read) is set against sha1sum hashing all 200,000
// files with as many processes in parallel as the comparison has readers; a
// later page (every index row walked and every stored file examined again,
// the fingerprints kept) against reading both indexes and a stat of every
// stored file. Both read from the page cache once the first run has warmed
// it. The machine may be shared: figures vary.
//
// Memory (--memory ROWS): two indexes of ROWS rows each written directly with
// SQLite (the newer one's rows shifted by a tenth, so a tenth of each side
// differs) into generated backups whose stored files are absent; a separate
// process compares them for the first page and reports its peak and its
// resident memory once the answer is in.
//
// The rows are the library's (calls in this process) but the last two:
// compare_backups called as the page calls it, in a process of its own: the
// first page with no fingerprint kept (the kept file removed before it), and
// a later page after it, which finds the fingerprints the first one kept.
//
//     build/bin/bench_comparison [repetitions]
//     build/bin/bench_comparison --memory 10000000
#include "analysis/comparison/compare_backups.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "platform/files/paths.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarnel;
using namespace quarnel::analysis::comparison;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

using qt::median;
using qt::print_ratio;
using qt::seconds_of;

constexpr int files_per_backup = 100000;
constexpr int shifted_files = 10000;
constexpr int file_bytes = 2048;

nlohmann::json bulk_backup(const char* folder, int start, const char* date, int count)
{
    nlohmann::json desc
        = { { "folder", folder }, { "autoDirs", false }, { "info", { { "lastBackupDate", date } } } };
    if (count > 0)
        desc["bulk"] = { { "count", count }, { "start", start }, { "store", true }, { "size", file_bytes },
            { "domain", "CameraRollDomain" }, { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } };
    return desc;
}

// The stored files of a backup, NUL-separated, for xargs -0.
std::string stored_files_of(const fs::path& backup)
{
    std::string list;
    auto db = QZ_MUST(core::open_sqlite_immutable(backup / "Manifest.db"));
    auto statement = QZ_MUST(core::Statement::prepare(db.get(), "SELECT fileID FROM Files WHERE flags = 1"));
    while (QZ_MUST(statement.step())) {
        std::string id = statement.text(0);
        list += (backup / id.substr(0, 2) / id).string();
        list.push_back('\0');
    }
    return list;
}

// Keeps the reference's reads from being optimised away.
volatile std::size_t s_sink = 0;

// Reads the file rows of a backup's index and stats every stored file: what
// any check that the stored files stayed the same must do at least.
std::size_t read_index_and_stat(const fs::path& backup)
{
    std::size_t found = 0;
    auto db = QZ_MUST(core::open_sqlite_immutable(backup / "Manifest.db"));
    auto statement = QZ_MUST(core::Statement::prepare(
        db.get(), "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1 AND relativePath != ''"));
    while (QZ_MUST(statement.step())) {
        std::string id = statement.text(0);
        found += statement.text(1).size() + statement.text(2).size();
        if (platform::file_status(backup / id.substr(0, 2) / id)) ++found;
    }
    return found;
}

// An index of `rows` file rows, numbered from `first`, in the layout of a
// device's own (its table and indexes), written in one transaction.
void write_index(const fs::path& path, std::uint64_t first, std::uint64_t rows)
{
    fs::remove(path);
    auto db = QZ_MUST(core::open_sqlite_for_writing(path));
    QZ_MUST(core::execute_sql(db.get(),
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; "
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file "
        "BLOB); CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB); BEGIN;"));
    auto insert = QZ_MUST(core::Statement::prepare(
        db.get(), "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)"));
    for (std::uint64_t i = first; i < first + rows; ++i) {
        // Spread over the store's sub-folders, as SHA-1 names are.
        std::uint64_t mixed = (i + 1) * 0x9e3779b97f4a7c15ULL;
        insert.reset();
        QZ_MUST(insert.bind(1, fmt::format("{:016x}{:016x}{:08x}", mixed, i, 0u)));
        QZ_MUST(insert.bind(2, fmt::format("AppDomain-com.example.app{}", i % 100)));
        QZ_MUST(insert.bind(3, fmt::format("Library/Caches/{:03d}/file-{:010d}.dat", i % 1000, i)));
        QZ_MUST(insert.step());
    }
    QZ_MUST(core::execute_sql(db.get(),
        "COMMIT; CREATE INDEX FilesDomainIdx ON Files(domain); "
        "CREATE INDEX FilesRelativePathIdx ON Files(relativePath); CREATE INDEX FilesFlagsIdx ON "
        "Files(flags);"));
}

// A figure of this process's memory from /proc, in KiB: "VmRSS" (resident
// now) or "VmHWM" (its peak). Unlike getrusage's peak, which Linux carries
// over from the parent across fork and exec, these start with the program.
long memory_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The comparison as a process of its own, so that its peak is its own.
int compare_only(const char* older, const char* newer)
{
    ComparisonCache cache;
    std::uint64_t total = 0;
    double seconds = seconds_of([&] {
        auto page = QZ_MUST(compare_backups({ older, newer, 0, 5000 }, cache, qt::test_direct_backup()));
        total = page.differences.items_total;
    });
    long peak = memory_kib("VmHWM");
    std::printf("compared in %.1f s, %llu differences; peak %.0f MiB, resident after the answer %.0f MiB, "
                "%zu fingerprints kept\n",
        seconds, static_cast<unsigned long long>(total), static_cast<double>(peak) / 1024,
        static_cast<double>(memory_kib("VmRSS")) / 1024, cache.size());
    double peak_gib = static_cast<double>(peak) / (1024 * 1024);
    std::printf("peak %.2f GiB (target <= 1.00 GiB: %s)\n", peak_gib, peak_gib <= 1.0 ? "met" : "not met");
    return 0;
}

int memory_run(std::uint64_t rows)
{
    qt::TempHome home;
    auto generated = qt::generate_backups({ { "backups",
                                              { bulk_backup("older", 0, "2025-03-14T09:26:53Z", 0),
                                                  bulk_backup("newer", 0, "2025-04-01T10:00:00Z", 0) } } },
        home.root() / "gen");
    if (!generated) {
        std::fprintf(stderr, "cannot generate the backups: %s\n", generated.error().c_str());
        return 2;
    }
    auto older = generated->find("older")->path;
    auto newer = generated->find("newer")->path;
    std::printf("writing two indexes of %llu rows...\n", static_cast<unsigned long long>(rows));
    std::fflush(stdout);
    double written = seconds_of([&] {
        std::jthread other([&] { write_index(newer / "Manifest.db", rows / 10, rows); });
        write_index(older / "Manifest.db", 0, rows);
    });
    std::printf("written in %.0f s (%.0f + %.0f MB)\n", written,
        static_cast<double>(fs::file_size(older / "Manifest.db")) / 1e6,
        static_cast<double>(fs::file_size(newer / "Manifest.db")) / 1e6);
    double reference = seconds_of([&] { s_sink = read_index_and_stat(older) + read_index_and_stat(newer); });
    std::printf("both indexes read and every stored file stat'ed: %.1f s\n", reference);
    std::fflush(stdout);
    auto self = fs::read_symlink("/proc/self/exe");
    auto run = qt::run_program(self, { "--compare", older.string(), newer.string() }, {}, 3600);
    std::fputs(run.out.c_str(), stdout);
    std::fputs(run.err.c_str(), stderr);
    return run.exit_status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare_only(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return memory_run(std::max<std::uint64_t>(1, std::strtoull(argv[2], nullptr, 10)));
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    qt::GeneratorOptions generator;
    generator.deadline = std::chrono::minutes(15);
    auto generated = qt::generate_backups(
        { { "backups",
            { bulk_backup("older", 0, "2025-03-14T09:26:53Z", files_per_backup),
                bulk_backup("newer", shifted_files, "2025-04-01T10:00:00Z", files_per_backup) } } },
        home.root() / "gen", generator);
    if (!generated) {
        std::fprintf(stderr, "cannot generate the backups: %s\n", generated.error().c_str());
        return 2;
    }
    auto older = generated->find("older")->path;
    auto newer = generated->find("newer")->path;
    unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    auto list_file = home.root() / "stored.list";
    qt::write_file(list_file, stored_files_of(older) + stored_files_of(newer));
    auto sha1sum
        = fmt::format("xargs -0 -P {} -n 2000 sha1sum < '{}' > /dev/null", readers, list_file.string());

    std::printf("two backups of %d stored files of %d bytes; %u readers; medians of %d runs\n",
        files_per_backup, file_bytes, readers, repetitions);
    std::vector<double> reference, first_page, later_page, one_reader, index_and_stat;
    std::uint64_t total = 0;
    for (int i = 0; i < repetitions; ++i) {
        reference.push_back(seconds_of([&] { qt::run_program("/bin/sh", { "-c", sha1sum }, {}, 600); }));
        index_and_stat.push_back(
            seconds_of([&] { s_sink = read_index_and_stat(older) + read_index_and_stat(newer); }));
        ComparisonCache cache;
        first_page.push_back(seconds_of([&] {
            auto page = QZ_MUST(compare_backups(
                { older.string(), newer.string(), 0, 5000 }, cache, qt::test_direct_backup()));
            total = page.differences.items_total;
        }));
        later_page.push_back(seconds_of([&] {
            QZ_MUST(compare_backups(
                { older.string(), newer.string(), 15000, 5000 }, cache, qt::test_direct_backup()));
        }));
        if (i == 0) {
            ComparisonCache cold;
            one_reader.push_back(seconds_of([&] {
                QZ_MUST(compare_backups({ older.string(), newer.string(), 0, 5000 }, cold,
                    qt::test_direct_backup(), { .readers = 1 }));
            }));
        }
    }
    std::printf("%llu differences\n", static_cast<unsigned long long>(total));
    print_ratio(
        "first page (stored files read and fingerprinted)", median(first_page), median(reference), 1.5);
    print_ratio("first page with one reader (information)", median(one_reader), median(reference), 0);
    print_ratio("later page / both indexes read and every file stat'ed", median(later_page),
        median(index_and_stat), 1.5);
    // As the page asks for it: the first page, and a later page after it,
    // each call in a process of its own (nothing kept between them but what
    // the program keeps across processes).
    std::vector<double> first_call, later_call;
    auto call = [&](std::uint64_t offset) {
        return nlohmann::json { { "olderBackupPath", older.string() }, { "newerBackupPath", newer.string() },
            { "offset", offset }, { "limit", 5000 } };
    };
    auto kept = comparison_fingerprint_file();
    for (int i = 0; i < repetitions; ++i) {
        // The first page finds no fingerprint kept, as after a fresh install.
        if (kept) fs::remove(*kept);
        first_call.push_back(
            qt::must_run_command("compare_backups", call(0), home.root() / "compare-answer.json")
                .answer_seconds);
        later_call.push_back(
            qt::must_run_command("compare_backups", call(15000), home.root() / "compare-answer.json")
                .answer_seconds);
    }
    print_ratio("command: first page", median(first_call), median(reference), 1.5);
    print_ratio("command: later page / indexes read and files stat'ed", median(later_call),
        median(index_and_stat), 1.5);
    return 0;
}
