// How a benchmark reports a ratio against the reference it measured in the
// same run: beside the ratio, its target (lower is better) and whether this
// run met it. Benchmarks never fail on a number; the verdict is for the reader.
#pragma once

#include "build_paths.h"
#include "temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace quarnel::testing {

// "ratio 0.43 (target <= 0.50: met)"; a target of 0 marks a figure shown for
// information only: "ratio 1.02 (no target)".
inline std::string ratio_against_target(double ratio, double target)
{
    if (target <= 0) return fmt::format("ratio {:.2f} (no target)", ratio);
    return fmt::format(
        "ratio {:.2f} (target <= {:.2f}: {})", ratio, target, ratio <= target ? "met" : "not met");
}

// The process's peak resident size so far, in bytes: measured before and
// after a call (after reset_peak_resident), the growth is what the call cost
// at most.
inline double peak_resident_bytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Sets the peak resident size back to the present one (Linux's clear_refs),
// so that a measurement after a larger one still shows its own peak.
inline void reset_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One line on what an answer of `answer_bytes` cost in memory at its peak.
inline void print_answer_memory(const std::string& what, double answer_bytes, double peak_growth)
{
    std::printf("%s: answer %.1f MB, peak growth %.1f MB: %.2f x the answer (target <= 2)\n", what.c_str(),
        answer_bytes / 1e6, peak_growth / 1e6, peak_growth / answer_bytes);
    std::fflush(stdout);
}

// The seconds `work` takes on the steady clock.
inline double seconds_of(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the upper middle of an even count).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One line: what was measured (in a column of `width`), its time, the
// reference's and the ratio.
inline void print_ratio(const std::string& what, double ours, double reference, double target, int width = 52)
{
    std::printf("%-*s %10.2f ms  reference %10.2f ms  %s\n", width, what.c_str(), ours * 1e3, reference * 1e3,
        ratio_against_target(ours / reference, target).c_str());
    std::fflush(stdout);
}

// The median wall time of `repetitions` runs of `work`, in seconds.
inline double median_seconds(int repetitions, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i)
        times.push_back(seconds_of(work));
    return median(std::move(times));
}

// The reference of Debian's sqlite3 shell: `sql` (one statement, ?1 replaced
// by `parameter` as a quoted literal) run read-only on the database file,
// its rows printed and dropped; the wall time in seconds, process start
// included, or none when the shell is missing or fails.
inline std::optional<double> shell_seconds(
    const std::filesystem::path& database, std::string sql, const std::string& parameter = {})
{
    if (auto at = sql.find("?1"); at != std::string::npos) sql.replace(at, 2, "'" + parameter + "'");
    RunResult run;
    double seconds = seconds_of([&] {
        run = run_program("/usr/bin/sqlite3", { "-readonly", "-batch", database.string() }, sql + ";\n");
    });
    if (run.exit_status != 0) return std::nullopt;
    return seconds;
}

// The median of `repetitions` shell runs; none when one failed.
inline std::optional<double> median_shell_seconds(int repetitions, const std::filesystem::path& database,
    const std::string& sql, const std::string& parameter = {})
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto seconds = shell_seconds(database, sql, parameter);
        if (!seconds) return std::nullopt;
        times.push_back(*seconds);
    }
    return median(std::move(times));
}

} // namespace quarnel::testing

namespace quarnel::testing {

// One call of a command as the page makes it: "quarnel-invoke NAME JSON" in a
// process of its own, which opens the backup in the call and writes the
// answer to its standard output (kept in `answer_file`). A small Python
// parent starts it and times it, so that the peak is the call's own (Linux
// carries a parent's peak into a forked child's).
struct CommandRun {
    bool ok = false; // exit status 0 and an {"ok":...} answer
    double answer_seconds = 0; // from the start to the (last) answer's last byte
    std::vector<double> line_seconds; // from the start to each answer line's end, in order
    double exit_seconds = 0; // from the start to the process's end
    double peak_bytes = 0; // the process's peak resident size
    std::uint64_t answer_bytes = 0;
    std::string head; // the answer's first bytes, for a failure's text
};

// A program in a process of its own, standard input from `input_file`,
// standard output kept in `output_file`; its times and its peak.
// With `until`, the answer is the first output that holds that text (an
// event's), and the program is then told to end (SIGTERM).
inline CommandRun measure_process(const std::vector<std::string>& argv,
    const std::filesystem::path& input_file, const std::filesystem::path& output_file,
    int limit_seconds = 3600, const std::string& until = {})
{
    static constexpr const char* timer = R"(import json, resource, subprocess, sys, time
out_path = sys.argv[1]
request = open(sys.argv[2], 'rb')
until = sys.argv[3].encode()
start = time.monotonic()
child = subprocess.Popen(sys.argv[4:], stdout=subprocess.PIPE, stdin=request)
answered = None
lines = []
size = 0
tail = b''
with open(out_path, 'wb') as out:
    while True:
        chunk = child.stdout.read1(1 << 20)
        if not chunk:
            break
        out.write(chunk)
        size += len(chunk)
        lines += [time.monotonic() - start] * chunk.count(b'\n')
        if until:
            tail = (tail + chunk)[-(len(until) + (1 << 20)):]
            if answered is None and until in tail:
                answered = time.monotonic() - start
                child.terminate()
        elif chunk.endswith(b'\n'):
            answered = time.monotonic() - start
status = child.wait()
ended = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(json.dumps({'status': status, 'answer': answered if answered is not None else ended, 'exit': ended,
                  'peak_kib': peak, 'size': size, 'lines': lines}))
)";
    std::vector<std::string> args { "-c", timer, output_file.string(), input_file.string(), until };
    args.insert(args.end(), argv.begin(), argv.end());
    auto run = run_program(python_program(), args, {}, limit_seconds);
    CommandRun result;
    auto figures = nlohmann::json::parse(run.out, nullptr, false);
    if (figures.is_discarded() || !figures.is_object()) {
        result.head = run.err.substr(0, 400);
        return result;
    }
    result.answer_seconds = figures["answer"].get<double>();
    result.exit_seconds = figures["exit"].get<double>();
    result.peak_bytes = figures["peak_kib"].get<double>() * 1024.0;
    result.answer_bytes = figures["size"].get<std::uint64_t>();
    result.line_seconds = figures["lines"].get<std::vector<double>>();
    std::ifstream in(output_file, std::ios::binary);
    result.head.resize(400);
    in.read(result.head.data(), static_cast<std::streamsize>(result.head.size()));
    result.head.resize(static_cast<std::size_t>(in.gcount()));
    result.ok
        = until.empty() ? figures["status"].get<int>() == 0 : result.answer_seconds < result.exit_seconds;
    return result;
}

// Calls of one process ("quarnel-invoke --batch"), one after the other, as
// the page makes them in the program's one process; `ok` when every call
// answered {"ok":...}, the answers one a line in `answer_file`.
using CommandCall = std::pair<std::string, nlohmann::json>;
inline CommandRun run_commands_process(
    const std::vector<CommandCall>& calls, const std::filesystem::path& answer_file, int limit_seconds = 3600)
{
    // The requests on standard input ("--batch", one a line): a list of
    // 10,000 file IDs is longer than one argument may be.
    auto request_file = answer_file.string() + ".request";
    std::string requests;
    for (const auto& [name, payload] : calls)
        requests += name + " " + payload.dump() + "\n";
    write_file(request_file, requests);
    auto result = measure_process(
        { built_program("quarnel-invoke").string(), "--batch" }, request_file, answer_file, limit_seconds);
    result.ok = result.ok && result.head.starts_with("{\"ok\":");
    return result;
}

inline CommandRun run_command_process(const std::string& name, const nlohmann::json& payload,
    const std::filesystem::path& answer_file, int limit_seconds = 3600)
{
    return run_commands_process({ { name, payload } }, answer_file, limit_seconds);
}

// The same, failing the benchmark (exit 2) when the call fails: a figure of
// a failed call is no figure.
inline CommandRun must_run_command(const std::string& name, const nlohmann::json& payload,
    const std::filesystem::path& answer_file, int limit_seconds = 3600)
{
    auto run = run_command_process(name, payload, answer_file, limit_seconds);
    if (!run.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), run.head.c_str());
        std::exit(2);
    }
    return run;
}

} // namespace quarnel::testing
