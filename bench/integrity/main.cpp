// How the integrity audit compares with the least work it can do, measured in
// the same run: over a generated backup of 200,000 small stored files and a
// few large ones, the whole audit (index check, inventory, every file opened
// without following links and read to its end, the tally) against a plain
// parallel stat-and-read of the same files, both with 1, 2, 4 and all
// threads, warm page cache. Prints files and MB per second and the ratio of
// the medians; never fails on a number.
//
//     build/bin/bench_integrity [repetitions] [small files] [existing backup folder]
//
// The audit's rows are the library's (a call in this process); the last row
// is the command as the page calls it, in a process of its own.
//
// BENCH_THREADS=N measures N threads only. CPU time (all threads) is printed
// beside each wall time.
#include "analysis/integrity/backup_audit.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "temp_home.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
namespace integrity = quarnel::analysis::integrity;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference: each thread takes the next path, stats it, opens it, reads
// it to its end with a buffer of the audit's size and closes it.
std::uint64_t stat_and_read(const std::vector<std::string>& paths, std::size_t threads)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::uint64_t> bytes { 0 };
    auto worker = [&] {
        std::vector<char> buffer(integrity::audit_read_chunk_bytes);
        std::uint64_t mine = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
            struct stat seen { };
            if (::stat(paths[i].c_str(), &seen) != 0) continue;
            int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
                mine += static_cast<std::uint64_t>(got);
            ::close(fd);
        }
        bytes += mine;
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    for (auto& thread : pool)
        thread.join();
    return bytes;
}

std::vector<std::string> stored_paths(const fs::path& backup)
{
    std::vector<std::string> paths;
    auto db = QZ_MUST(core::open_sqlite_immutable(backup / "Manifest.db"));
    auto rows = QZ_MUST(core::Statement::prepare(db.get(), "SELECT fileID FROM Files WHERE flags = 1"));
    while (QZ_MUST(rows.step())) {
        auto id = rows.text(0);
        paths.push_back((backup / id.substr(0, 2) / id).string());
    }
    return paths;
}

double cpu_seconds()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The wall time of `work`, its CPU time (all threads) added to `cpu`.
template<typename F> double seconds_of(F&& work, std::vector<double>& cpu)
{
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    work();
    cpu.push_back(cpu_seconds() - cpu_start);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    int small_files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000;
    qt::TempHome home;
    fs::path backup;
    if (argc > 3) {
        backup = argv[3];
    } else {
        nlohmann::json desc = { { "folder", "big" }, { "autoDirs", false },
            { "bulk",
                { { "count", small_files }, { "store", true }, { "size", 700 },
                    { "domain", "CameraRollDomain" },
                    { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } },
            { "files", nlohmann::json::array() } };
        for (int i = 0; i < 3; ++i)
            desc["files"].push_back({ { "domain", "HomeDomain" },
                { "path", fmt::format("Library/large-{}.bin", i) }, { "size", 48 << 20 } });
        std::printf("generating %d small files and 3 of 48 MiB...\n", small_files);
        std::fflush(stdout);
        qt::GeneratorOptions options;
        options.deadline = std::chrono::minutes(20);
        auto generated = qt::generate_backups(desc, home.root() / "gen", options);
        if (!generated) {
            std::fprintf(stderr, "cannot generate the backup: %s\n", generated.error().c_str());
            return 2;
        }
        backup = generated->backups.front().path;
    }
    auto paths = stored_paths(backup);
    std::uint64_t total_bytes = stat_and_read(paths, std::thread::hardware_concurrency()); // warms the cache
    std::printf("%zu stored files, %.1f MB; medians of %d runs, reference measured in the same run\n",
        paths.size(), static_cast<double>(total_bytes) / 1e6, repetitions);

    std::vector<std::size_t> thread_counts = { 1, 2, 4 };
    if (const char* only = std::getenv("BENCH_THREADS")) thread_counts = { std::strtoul(only, nullptr, 10) };
    std::size_t all = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    if (!std::getenv("BENCH_THREADS")
        && std::find(thread_counts.begin(), thread_counts.end(), all) == thread_counts.end())
        thread_counts.push_back(all);
    for (auto threads : thread_counts) {
        std::vector<double> ours, reference, ours_cpu, reference_cpu;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(seconds_of([&] { stat_and_read(paths, threads); }, reference_cpu));
            ours.push_back(seconds_of(
                [&] {
                    auto report = QZ_MUST(
                        integrity::audit_backup_folder(backup, std::nullopt, { .threads = threads }));
                    if (report.readable_files != paths.size())
                        std::printf("  note: %llu of %zu files readable\n",
                            static_cast<unsigned long long>(report.readable_files), paths.size());
                },
                ours_cpu));
        }
        double audit = median(ours), plain = median(reference);
        std::printf(
            "%2zu threads: audit %9.0f files/s %8.1f MB/s (%.2f s); stat+read %9.0f files/s %8.1f MB/s "
            "(%.2f s); %s; CPU %.2f s against %.2f s\n",
            threads, static_cast<double>(paths.size()) / audit,
            static_cast<double>(total_bytes) / 1e6 / audit, audit, static_cast<double>(paths.size()) / plain,
            static_cast<double>(total_bytes) / 1e6 / plain, plain,
            qt::ratio_against_target(audit / plain, 1.3).c_str(), median(ours_cpu), median(reference_cpu));
        std::fflush(stdout);
    }
    // As the page asks for it: audit_backup in a process of its own (its
    // threads as the program chooses them), against the plain read with all
    // threads in this process.
    {
        std::vector<double> ours, reference, unused;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(seconds_of([&] { stat_and_read(paths, all); }, unused));
            ours.push_back(qt::must_run_command(
                "audit_backup", { { "backupPath", backup.string() } }, home.root() / "audit-answer.json")
                               .answer_seconds);
        }
        qt::print_ratio("command: audit_backup", median(ours), median(reference), 1.3);
    }
    return 0;
}
