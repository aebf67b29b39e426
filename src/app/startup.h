// The process's life: start-up, the event loop and the clean-up at exit.
//
// `run` is all that an executable's main does. In this order, on the main thread:
//   1. installs the panic hook (and the handler of uncaught exceptions), and
//      makes SIGTERM, SIGINT and SIGHUP quit the event loop in order, the
//      process ending within seconds even when the loop does not come back
//      (quit_within_deadline); a second signal ends it at once, after the
//      decrypted folders are removed;
//   2. prepares the scratch root and sweeps it of stale decrypted folders;
//   3. builds the application context on a thread of its own with an 8 MiB
//      stack and waits for it; when that panics, writes one line on standard
//      error and ends the process with status 101;
//   4. has the shell open what it needs (the window's display; without it,
//      writes the shell's one line alone on standard error, logs it to the
//      log files only, runs the exit clean-up and ends the process with
//      status 1, no panic), sets up the logging targets and builds the
//      application around the context, with `dispatch_command` as its command
//      handler;
//   5. runs the shell's event loop, which calls the setup hook
//      (start_device_watcher) once it is ready;
//   6. when the loop has ended (the exit event), runs cleanup_after_panic and
//      ends the process with the loop's status.
// A panic on the main thread (or any exception that nothing catches, on any
// thread) is logged as "panic on thread …", runs the same clean-up, and ends
// the process with status 101.
#pragma once

#include "app/app_context.h"
#include "app/logging_setup.h"
#include "commands/command_request.h"
#include "commands/dispatcher.h"
#include "core/result.h"
#include "runtime/application.h"

#include <functional>
#include <optional>
#include <string>

namespace quarnel::app {

// Called once on the main thread when the event loop is ready (after the
// shell created its window).
using SetupHook = std::function<void(const runtime::ApplicationHandle& app)>;

// What differs between the desktop window and the headless driver. `run`
// calls log_console() and asset_table() during start-up, then build() once
// and run_event_loop() once, all on the main thread; request_quit() may come
// from any thread at any time.
class Shell {
public:
    virtual ~Shell() = default;

    // Where the logging's console target writes: standard output for the
    // window, standard error (or nothing) for a driver whose standard output
    // carries its answers.
    virtual ConsoleTarget log_console() const = 0;

    // The embedded page and pictures, handed to the context unchanged; must
    // live as long as the process.
    virtual const AssetTable& asset_table() const = 0;

    // Opens what the shell needs before the application exists (the window's
    // display). A text is the one line that says why the program cannot
    // start; nothing is needed by default.
    virtual std::optional<std::string> prepare() { return std::nullopt; }

    // Builds the application from the context (the window's settings, the
    // assets) and registers `handler` with the command bridge; the bridge
    // calls it on the main thread, one request after another. A failure stops
    // start-up with a panic "error while running application: TEXT".
    virtual Result<commands::CommandApplicationHandle> build(
        const AppContext& context, commands::CommandHandler handler)
        = 0;

    // Runs the event loop on the main thread until it ends; calls `ready`
    // once when the loop is ready. Returns the process's exit status. Every
    // callback the loop runs goes through call_guarded.
    virtual int run_event_loop(SetupHook ready) = 0;

    // Asks the event loop to end in order, with this exit status (the first
    // request wins). Any thread, never blocks; a request that comes before
    // the loop runs makes the loop end as soon as it starts. The quit signals
    // arrive here with status 128 + the signal number.
    virtual void request_quit(int exit_status) = 0;
};

// Starts the process's life as described above; never returns. Called once,
// by main, on the main thread.
[[noreturn]] void run(Shell& shell);

// Asks the shell's loop to end in order with this status (request_quit) and
// makes sure the process ends within seconds even when the loop does not
// come back: the scratch folders are removed and the process ends without
// the rest of the clean-up. The quit signals and the driver's end of input
// come here. Any thread, never blocks.
void quit_within_deadline(Shell& shell, int exit_status);

// The setup hook: starts the device watcher on a detached thread of its own.
// Main thread.
void start_device_watcher(const runtime::ApplicationHandle& app);

// Runs one callback of the event loop. An exception that escapes it ends the
// process through the panic path (the record, the clean-up, status 101)
// without unwinding into the loop's own frames. Main thread.
inline void call_guarded(const std::function<void()>& callback) noexcept
{
    callback();
}

} // namespace quarnel::app
