/*
 * Process lists are turned into "PID ARGUMENTS" lines, searched for the engine of one device, and
 * what is found is judged before a new start may watch it. Both listing functions return the same
 * line format, so the search works on either. The search is a coarse filter on joined text.
 * `engine_target_dir` then reads the exact argument vector, and `may_adopt_engine` compares its
 * result, the owner and the home folder with this run's own. No state is kept between calls.
 */
#include "backup/direct/orphan_engine.h"

#include "core/ascii_text.h"
#include "core/utf8.h"
#include "platform/files/folders.h"
#include "platform/process.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

namespace quarnel::backup::direct {

namespace {

// Runs of white space count as one separator, so no empty word is returned. The words are views
// into `line` and last only as long as its text.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(core::ascii_white_space, at);
        if (at == line.npos) break;
        auto end = line.find_first_of(core::ascii_white_space, at);
        words.push_back(line.substr(at, end == line.npos ? line.npos : end - at));
        if (end == line.npos) break;
        at = end;
    }
    return words;
}

// The whole word must be digits: "+42" gives 42, while "42a", "-1", an empty word and 4294967296
// give none. The plus sign is removed first because `from_chars` does not accept one.
std::optional<std::uint32_t> parse_pid(std::string_view word)
{
    if (word.starts_with('+')) word.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc {} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The same folder written two ways ("/b/", "/b/./c/..").
bool same_folder(const std::string& a, const std::string& b)
{
    // A trailing slash leaves the normal form without a file name: "/b/./c/.." becomes "/b/" and
    // then "/b". The root has no file name either and is kept as it is. Only the text is compared,
    // so symbolic links are not followed.
    auto normal = [](const std::string& text) {
        auto path = std::filesystem::path(text).lexically_normal();
        return path.has_filename() || path == path.root_path() ? path : path.parent_path();
    };
    return !a.empty() && !b.empty() && normal(a) == normal(b);
}

} // namespace

Result<std::string> list_processes_with_ps()
{
    // The "=" after each column name leaves out the header line, so the output starts with a
    // process.
    platform::ChildCommand ps { .program = "/bin/ps", .args = { "-axo", "pid=,command=" } };
    auto output = QZ_TRY(platform::run_process(ps, process_list_time_limit));
    if (output.timed_out) return fail("ps did not finish in time");
    return core::utf8_lossy(output.stdout_text);
}

Result<std::string> list_processes_from_proc()
{
    const std::filesystem::path proc = "/proc";
    auto entries = platform::list_folder(proc);
    if (!entries) return platform::fail_plain(entries.error(), proc.string() + ": ");
    std::string listing;
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        auto pid = parse_pid(name);
        // /proc also holds names such as "self" and "meminfo", which are no pids. The upper limit
        // keeps the cast to int below from changing the value.
        if (name.starts_with('+') || !pid || *pid > std::uint32_t(std::numeric_limits<int>::max())) continue;
        // A process without arguments (a kernel thread, or one that ended
        // meanwhile) runs no engine.
        auto arguments = platform::process_arguments(static_cast<int>(*pid));
        if (!arguments) continue;
        listing += name;
        for (const auto& argument : *arguments) {
            listing += ' ';
            // As ps shows them: a control character would split the line.
            for (char c : argument)
                listing += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
        listing += '\n';
    }
    return core::utf8_lossy(listing);
}

std::vector<int> find_orphan_engine_pids(std::string_view ps_output, std::string_view udid, int own_pid)
{
    std::vector<int> pids;
    while (!ps_output.empty()) {
        auto end = ps_output.find('\n');
        std::string_view line = ps_output.substr(0, end);
        // A last line without a newline consumes the rest. Adding 1 to `npos` would give 0, remove
        // nothing and loop forever.
        ps_output.remove_prefix(end == ps_output.npos ? ps_output.size() : end + 1);
        line = core::ascii_trim(line);
        // The blanks keep the "backup" inside "idevicebackup2" from counting as the command. Since
        // the line is trimmed, something must also follow the word.
        if (line.find("idevicebackup2") == line.npos || line.find(" backup ") == line.npos) continue;
        auto words = words_of(line);
        // The UDID as an argument of its own: a longer identifier that merely
        // contains it belongs to another device.
        if (udid.empty() || std::find(words.begin(), words.end(), udid) == words.end()) continue;
        // There is a first word here, because the UDID was found among the words.
        auto pid = parse_pid(words.front());
        if (!pid || *pid > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) continue;
        if (static_cast<int>(*pid) == own_pid) continue;
        pids.push_back(static_cast<int>(*pid));
    }
    return pids;
}

std::optional<int> find_orphan_engine_pid(std::string_view ps_output, std::string_view udid, int own_pid)
{
    auto pids = find_orphan_engine_pids(ps_output, udid, own_pid);
    if (pids.empty()) return std::nullopt;
    return pids.front();
}

std::optional<std::string> engine_target_dir(const std::vector<std::string>& arguments, std::string_view udid,
    const std::optional<std::filesystem::path>& working_dir)
{
    if (std::find(arguments.begin(), arguments.end(), udid) == arguments.end()) return std::nullopt;
    auto backup = std::find(arguments.begin(), arguments.end(), "backup");
    if (backup == arguments.end()) return std::nullopt;
    std::optional<std::string> target;
    // The loop runs on to the end so that the last argument without a dash wins: "backup --full
    // /b" gives "/b".
    for (auto it = backup + 1; it != arguments.end(); ++it)
        if (!it->starts_with("-")) target = *it;
    if (!target) return std::nullopt;
    std::filesystem::path folder(*target);
    if (folder.is_relative()) {
        // A guess at the base could name the wrong folder; without a target `may_adopt_engine`
        // refuses.
        if (!working_dir) return std::nullopt;
        folder = *working_dir / folder;
    }
    return folder.lexically_normal().string();
}

// An empty `own_home` or `own_target_dir` refuses as well, since `same_folder` matches no empty
// text.
bool may_adopt_engine(const FoundEngine& engine, unsigned own_uid, const std::string& own_home,
    const std::string& own_target_dir)
{
    if (!engine.owner || *engine.owner != own_uid) return false;
    if (!engine.home || !same_folder(*engine.home, own_home)) return false;
    return engine.target_dir && same_folder(*engine.target_dir, own_target_dir);
}

} // namespace quarnel::backup::direct
