// How the backup comparison compares with the reads it stands on, measured in
// the same run: two generated backups of 100,000 stored files each (90,000 in
// common, 10,000 only in each), compared for their first page (both backups
// read and fingerprinted) and for a later page (served from the comparison
// kept for the pair), against sha1sum hashing the same 200,000 files with as
// many processes in parallel as the comparison has readers. Prints medians and
// ratios; never fails on a number. Both read from the page cache once the
// first run has warmed it. A later page, which checks that no stored file
// changed since the kept comparison, is also set against reading both indexes
// and a stat of every stored file. The machine may be shared: figures vary.
//
//     build/bin/bench_comparison [repetitions]
#include "analysis/comparison/compare_backups.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "platform/fs.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <thread>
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

nlohmann::json bulk_backup(const char* folder, int start, const char* date)
{
    return { { "folder", folder }, { "autoDirs", false }, { "info", { { "lastBackupDate", date } } },
        { "bulk",
            { { "count", files_per_backup }, { "start", start }, { "store", true }, { "size", file_bytes },
                { "domain", "CameraRollDomain" },
                { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } };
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

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    qt::GeneratorOptions generator;
    generator.deadline = std::chrono::minutes(15);
    auto generated
        = qt::generate_backups({ { "backups",
                                   { bulk_backup("older", 0, "2025-03-14T09:26:53Z"),
                                       bulk_backup("newer", shifted_files, "2025-04-01T10:00:00Z") } } },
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
            total = page.differences->items.size();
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
        "first page (both backups read and fingerprinted)", median(first_page), median(reference), 1.5);
    print_ratio("later page, offset 15000 (kept comparison)", median(later_page), median(reference), 0.05);
    print_ratio("first page with one reader (information)", median(one_reader), median(reference), 0);
    print_ratio("later page / both indexes read and every file stat'ed", median(later_page),
        median(index_and_stat), 1.5);
    return 0;
}
