// How the apps list of a backup compares with the index query it stands on,
// measured in the same run on one generated backup of 100,000 app files:
// get_backup_apps (Info.plist, the app rows with each row's recorded size
// read from its metadata, the documents query, the sort) against the
// grouped count and sum of the metadata records' lengths through the SQLite
// library alone, which reads every row and blob too but decodes none. The
// ratio shows what decoding the sizes costs; there is no target. Prints the
// medians and their ratio; never fails on a number. The "command" row is the
// call as the page makes it, in a process of its own, against the shell's
// statement; the "library" row calls the reader in this process.
//
//     build/bin/bench_backup_apps [repetitions]
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "readers/apps/backup_apps.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

constexpr int app_files = 100000;
constexpr const char* reference_sql = "SELECT domain, count(*), coalesce(sum(length(file)), 0) FROM Files "
                                      "WHERE domain LIKE 'AppDomain-%' GROUP BY domain";

volatile std::uint64_t s_sink = 0;

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    nlohmann::json desc = { { "bulk",
        { { "count", app_files }, { "domain", "AppDomain-com.example.bulk" },
            { "pathTemplate", "Documents/file_{i:06d}.bin" }, { "size", 4096 } } } };
    std::printf("generating a backup with %d app files...\n", app_files);
    std::fflush(stdout);
    auto generated = qt::generate_backups(desc, home.root() / "gen");
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }
    const fs::path folder = generated->backups.at(0).path;

    std::uint64_t total = 0;
    double ours = qt::median_seconds(repetitions, [&] {
        auto opened = QZ_MUST(backup::format::OpenedBackup::open(
            folder, qt::test_sessions(), backup::format::BackupReading::AsItLies));
        auto apps = QZ_MUST(readers::apps::read_backup_apps(opened));
        total = apps.at(0).total_size_bytes;
    });
    double reference = qt::median_seconds(repetitions, [&] {
        auto db = QZ_MUST(core::open_sqlite_immutable(folder / "Manifest.db"));
        auto statement = QZ_MUST(core::Statement::prepare(db.get(), reference_sql));
        while (QZ_MUST(statement.step()))
            s_sink = s_sink + static_cast<std::uint64_t>(statement.int64(2));
    });
    std::printf("recorded sizes summed: %llu bytes\n", static_cast<unsigned long long>(total));
    std::printf("library: get_backup_apps, %d files %9.2f ms  reference %9.2f ms  %s\n", app_files,
        ours * 1e3, reference * 1e3, qt::ratio_against_target(ours / reference, 0).c_str());
    // As the page asks for it: the command in a process of its own, against
    // the same statement in the sqlite3 shell's process.
    std::vector<double> command;
    for (int i = 0; i < repetitions; ++i)
        command.push_back(qt::must_run_command(
            "get_backup_apps", { { "backupPath", folder.string() } }, home.root() / "apps-answer.json")
                              .answer_seconds);
    auto shell = qt::median_shell_seconds(repetitions, folder / "Manifest.db", reference_sql);
    if (shell)
        std::printf("command: get_backup_apps, %d files %9.2f ms  shell %9.2f ms  %s\n", app_files,
            qt::median(command) * 1e3, *shell * 1e3,
            qt::ratio_against_target(qt::median(command) / *shell, 0).c_str());
    return 0;
}
