// quarnel-invoke: runs commands through the real dispatcher without a window.
//
//   quarnel-invoke NAME [JSON]          one call; prints {"ok":VALUE} or {"err":"TEXT"}
//   quarnel-invoke --batch              "NAME [JSON]" lines from standard input, in order
//   quarnel-invoke --list-commands      each command's name and mode
// Options: --dialogs FILE (scripted dialog answers), --linger SECONDS (with
// --batch: stay that long after the last answer for events).
//
// Calls run the application's own start-up and clean-up (panic hook, scratch
// sweep, logging, exit clean-up) around an event loop without a window.
// Standard output carries only the JSON lines; the log's console target is
// standard error, so that log lines never mix with the answers.
#include "app/startup.h"
#include "commands/dispatcher.h"
#include "core/panic.h"
#include "runtime/task_runtime.h"
#include "shell/headless/headless_application.h"
#include "shell/headless/headless_shell.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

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

std::string answer_line(const CommandAnswer& answer)
{
    if (answer.ok) return "{\"ok\":" + answer.text + "}";
    return "{\"err\":" + encode_json(Json(answer.text)) + "}";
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

int usage()
{
    std::fputs("usage: quarnel-invoke [--dialogs FILE] NAME [JSON]\n"
               "       quarnel-invoke [--dialogs FILE] [--linger SECONDS] --batch\n"
               "       quarnel-invoke --list-commands\n",
        stderr);
    return 2;
}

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
        task_runtime().spawn([&done] {
            try {
                panic("test panic on a worker");
            } catch (const Panic&) {
                done.set_value();
            }
        });
        done.get_future().wait();
        return CommandAnswer { true, "null" };
    }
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
            print_line(answer_line({ false, "quarnel-invoke: the payload is not JSON" }));
            all_ok = false;
            continue;
        }
        auto answer = run_line(shell, name, std::move(*payload));
        all_ok = all_ok && answer.ok;
        print_line(answer_line(answer));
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
            for (const auto& entry : command_table())
                print_line(std::string(entry.name) + "\t" + std::string(mode_name(entry.mode)));
            return 0;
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
            std::fputs("quarnel-invoke: the payload is not JSON\n", stderr);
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
            print_line(answer_line(answer));
            return answer.ok ? 0 : 1;
        };
    }
    // The JSON answers own standard output; log lines go to standard error. A
    // batch stands for the running application, with the device watcher's
    // events between the answers; a single call prints its answer alone.
    HeadlessShell shell(std::move(app), ConsoleTarget::StandardError, std::move(driver),
        batch ? HeadlessShell::SetupHookUse::Run : HeadlessShell::SetupHookUse::Skip);
    run(shell);
}
