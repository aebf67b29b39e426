// quarnel-invoke: runs commands through the real dispatcher without a window.
//
//   quarnel-invoke NAME [JSON]          one call; prints {"ok":VALUE} or {"err":"TEXT"} (with
//                                       "code" and "params" as the bridge adds them)
//   quarnel-invoke --batch              "NAME [JSON]" lines from standard input, in order
//   quarnel-invoke --list-commands      each command's name, mode and argument keys
//   quarnel-invoke --help               the usage, the exit statuses and the options
//
// Calls run the application's own start-up and clean-up (panic hook, scratch
// sweep, logging, exit clean-up) around an event loop without a window.
// Standard output carries only the JSON lines; the log's console target is
// standard error, so that log lines never mix with the answers.
#include "app/startup.h"
#include "commands/bridge_protocol.h"
#include "commands/dispatcher.h"
#include "core/handles.h"
#include "core/panic.h"
#include "core/thread_group.h"
#include "platform/files/paths.h"
#include "runtime/scratch_area.h"
#include "runtime/task_runtime.h"
#include "shell/headless/headless_application.h"
#include "shell/headless/headless_shell.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
using namespace quarnel::runtime;

namespace {

// One line at a time on standard output. Never destroyed: the event printer
// may still run while the process ends.
std::mutex& output_mutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

void print_line(const std::string& line)
{
    std::lock_guard lock(output_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The answer's line, its envelope written around the answer's text rather
// than into a copy of it: a long answer goes out as it is held.
void print_answer(const CommandAnswer& answer)
{
    if (!answer.ok || answer.text.empty()) {
        print_line(bridge_reply_text(answer));
        return;
    }
    constexpr std::string_view head = "{\"ok\":";
    std::lock_guard lock(output_mutex());
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}

std::string_view mode_name(CommandMode mode)
{
    switch (mode) {
    case CommandMode::Task:
        return "task";
    case CommandMode::TaskPool:
        return "task+pool";
    case CommandMode::Sync:
        return "sync";
    }
    return "?";
}

constexpr std::string_view usage_text = "usage: quarnel-invoke [--dialogs FILE] NAME [JSON]\n"
                                        "       quarnel-invoke [--dialogs FILE] [--linger SECONDS] --batch\n"
                                        "       quarnel-invoke --list-commands\n"
                                        "       quarnel-invoke --help\n";

constexpr std::string_view help_text
    = "\n"
      "Runs commands of Quarnel through its real dispatcher, without a window.\n"
      "A call prints one line on standard output: {\"ok\":VALUE} or {\"err\":\"TEXT\"}.\n"
      "JSON is the command's payload, an object of its argument keys (see\n"
      "--list-commands); it defaults to {}. Log lines go to standard error.\n"
      "\n"
      "Options:\n"
      "  --batch             read \"NAME [JSON]\" lines from standard input and answer\n"
      "                      each in order, in one process, with the device watcher's\n"
      "                      events as {\"event\":...,\"payload\":...} lines between them\n"
      "  --dialogs FILE      answer the dialogs that commands open from FILE, in order,\n"
      "                      one answer a line: a path, \"cancel\", \"yes\" or \"no\"\n"
      "  --linger SECONDS    with --batch: stay that long after the last answer, for events\n"
      "  --list-commands     print each command's name, mode (sync, task, task+pool) and\n"
      "                      argument keys with their kinds, tab-separated; a command not\n"
      "                      built yet says so in a fourth column\n"
      "  --help              print this text\n"
      "\n"
      "Exit status:\n"
      "  0  every command answered {\"ok\":...}\n"
      "  1  a command answered {\"err\":...}\n"
      "  2  the call itself was wrong: unknown option, missing name, a payload that is\n"
      "     not JSON (answered as {\"err\":...} too), or an unreadable --dialogs file\n";

int usage()
{
    std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
    return 2;
}

int help()
{
    std::string text = std::string(usage_text) + std::string(help_text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// "backupPath: text, offset: uint32", or "(no arguments)".
std::string argument_list(const CommandSpec& row)
{
    std::string text;
    for (const auto& argument : row.arguments()) {
        if (!text.empty()) text += ", ";
        text += std::string(argument.key) + ": " + std::string(argument_kind_name(argument.kind));
    }
    return text.empty() ? "(no arguments)" : text;
}

int list_commands()
{
    for (const auto& row : command_table()) {
        std::string line
            = std::string(row.name) + "\t" + std::string(mode_name(row.mode)) + "\t" + argument_list(row);
        if (!row.has_body()) line += "\tnot available yet";
        print_line(line);
    }
    return 0;
}

constexpr std::string_view payload_not_json = "quarnel-invoke: the payload is not JSON";

// "{}" when no payload is given, as the page sends for a call without arguments.
std::optional<CommandPayload> parse_payload(std::string_view text)
{
    if (text.find_first_not_of(" \t") == std::string_view::npos)
        return CommandPayload(nlohmann::json::object());
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return CommandPayload(std::move(value));
}

#ifdef QUARNEL_TEST_HOOKS
// A worker that never stops writing into the scratch area: it makes a
// decrypted folder of this process, and in it writes files under temporary
// names and renames them into place, as fast as it can and ignoring every
// failure, making a new folder whenever its own has gone. It stands for a
// worker caught at any point of its work when the process is told to end.
// Answers once the first file is in place.
CommandAnswer start_scratch_writer()
{
    auto root = scratch_root();
    if (!root) return CommandAnswer { false, root.error().text() };
    auto first = std::make_shared<std::promise<void>>();
    // The process's until it ends: it never stops by itself.
    core::process_threads().start([root = *root, first]() mutable {
        core::set_current_thread_name("quarnel-worker");
        std::filesystem::path folder;
        for (std::uint64_t n = 0;; ++n) {
            std::error_code error;
            if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
                auto made = make_scratch_folder(
                    root / fmt::format("kqz_decrypted_pid_{}_writer_{}", ::getpid(), n));
                folder = made ? made->path() : std::filesystem::path();
                if (!made) continue;
            }
            auto temporary = folder / fmt::format(".{}.tmp", n);
            core::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd.is_open()) continue;
            const std::string bytes(4096, 'd');
            [[maybe_unused]] auto written = ::write(fd.get(), bytes.data(), bytes.size());
            fd.reset();
            auto target = folder / fmt::format("payload_{}", n % 16);
            ::unlink(target.c_str());
            auto renamed = platform::rename_no_replace(temporary, target);
            if (first && renamed) {
                first->set_value();
                first.reset();
            }
        }
    });
    first->get_future().wait();
    return CommandAnswer { true, "null" };
}

// Batch lines that only test builds know: panics on demand, on the main
// thread (inside the event loop) or on a command worker (caught there, as the
// dispatcher catches a body's panic). Anything else is a command name.
std::optional<CommandAnswer> run_test_line(HeadlessShell& shell, std::string_view name)
{
    if (name == ":panic-main") {
        shell.post([] { panic("test panic on the main thread"); });
        // The panic ends the process; this thread only waits for that.
        std::promise<void> never;
        never.get_future().wait();
    }
    if (name == ":panic-worker") {
        std::promise<void> done;
        shell.app()->services().runtime().spawn([&done] {
            try {
                panic("test panic on a worker");
            } catch (const Panic&) {
                done.set_value();
            }
        });
        done.get_future().wait();
        return CommandAnswer { true, "null" };
    }
    if (name == ":block-main") {
        // Holds the main thread for good, as a modal dialog or a stuck task
        // would; the loop then never comes back to end the process.
        // Answers once the main thread is inside it.
        auto inside = std::make_shared<std::promise<void>>();
        shell.post([inside] {
            inside->set_value();
            std::promise<void> never;
            never.get_future().wait();
        });
        inside->get_future().wait();
        return CommandAnswer { true, "null" };
    }
    if (name == ":scratch-writer") return start_scratch_writer();
    return std::nullopt;
}
#endif

CommandAnswer run_line(HeadlessShell& shell, std::string_view name, CommandPayload payload)
{
#ifdef QUARNEL_TEST_HOOKS
    if (auto answer = run_test_line(shell, name)) return *answer;
#endif
    return shell.invoke(name, std::move(payload));
}

int run_batch(HeadlessShell& shell, double linger_seconds)
{
    bool all_ok = true;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto blank = line.find(' ');
        std::string name = line.substr(0, blank);
        auto payload
            = parse_payload(blank == std::string::npos ? "" : std::string_view(line).substr(blank + 1));
        if (!payload) {
            print_answer({ false, std::string(payload_not_json) });
            all_ok = false;
            continue;
        }
        auto answer = run_line(shell, name, std::move(*payload));
        all_ok = all_ok && answer.ok;
        print_answer(answer);
    }
    // Events of work that is still running may come in this time; it is the
    // caller's choice, not a wait for anything in particular.
    if (linger_seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(linger_seconds));
    return all_ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> dialogs_file;
    double linger_seconds = 0;
    bool batch = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--list-commands") {
            return list_commands();
        } else if (args[i] == "--help" || args[i] == "-h") {
            return help();
        } else if (args[i] == "--batch") {
            batch = true;
        } else if (args[i] == "--dialogs" && i + 1 < args.size()) {
            dialogs_file = args[++i];
        } else if (args[i] == "--linger" && i + 1 < args.size()) {
            linger_seconds = std::stod(args[++i]);
        } else if (args[i].starts_with("--")) {
            return usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (batch ? !positional.empty() : (positional.empty() || positional.size() > 2)) return usage();

    std::optional<CommandPayload> single_payload;
    if (!batch) {
        single_payload = parse_payload(positional.size() == 2 ? positional[1] : "");
        if (!single_payload) {
            print_answer({ false, std::string(payload_not_json) });
            return 2;
        }
    }

    std::vector<std::string> dialogs;
    if (dialogs_file) {
        auto loaded = platform::ScriptedDialogs::read_script(*dialogs_file);
        if (!loaded) {
            std::fprintf(stderr, "quarnel-invoke: cannot read %s\n", dialogs_file->c_str());
            return 2;
        }
        dialogs = std::move(*loaded);
    }
    auto app = std::make_shared<HeadlessApplication>(
        std::move(dialogs), [](std::string_view event, const Json& payload) {
            Json line;
            line["event"] = event;
            line["payload"] = payload;
            print_line(encode_json(line));
        });

    HeadlessShell::Driver driver;
    if (batch) {
        driver = [linger_seconds](HeadlessShell& shell) { return run_batch(shell, linger_seconds); };
    } else {
        driver = [name = positional[0], payload = std::move(*single_payload)](HeadlessShell& shell) mutable {
            auto answer = run_line(shell, name, std::move(payload));
            bool ok = answer.ok;
            print_answer(answer);
            return ok ? 0 : 1;
        };
    }
    // The JSON answers own standard output; log lines go to standard error. A
    // batch stands for the running application, with the device watcher's
    // events between the answers; a single call prints its answer alone.
    HeadlessShell shell(std::move(app), ConsoleTarget::StandardError, std::move(driver),
        batch ? HeadlessShell::SetupHookUse::Run : HeadlessShell::SetupHookUse::Skip);
    run(shell);
}
