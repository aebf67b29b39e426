#include "app/startup.h"

#include "app/exit_cleanup.h"
#include "backup/files/listing_order.h"
#include "commands/dispatcher.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/thread_group.h"
#include "device/info/device_watcher.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "readers/photos/photo_export.h"
#include "runtime/scratch_area.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace quarnel::app {

namespace {

constexpr std::string_view log_target = "quarnel_lib";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int panic_exit_status = 101;
constexpr int cannot_start_exit_status = 1;

std::atomic<core::PanicHook> g_previous_hook { nullptr };
// The running application's services, for the clean-up of the panic paths;
// set once the shell has built the application, and kept alive by it.
std::atomic<commands::AppServices*> g_services { nullptr };

// Logs the panic; after a panic on the main thread also throws away the
// decrypted data, before the previous hook writes its report.
void panic_hook(const Panic& panic)
{
    core::report_panic(panic.what());
    if (core::current_thread_name() == "main") cleanup_after_panic(g_services.load(), ScratchArea::KeepOpen);
    if (auto previous = g_previous_hook.load()) previous(panic);
}

// An exception that nothing catches ends the process, on whatever thread it
// was raised: there is no ending just one thread as there is for a caught
// panic. So the main-thread clean-up applies to every thread here, and the
// process ends with the panic status rather than an abort, which would leave
// a core image holding whatever was decrypted in memory.
[[noreturn]] void on_uncaught_exception() noexcept
{
    static std::atomic<bool> entered { false };
    if (entered.exchange(true)) platform::wait_forever(); // another thread is already ending the process
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Panic& p) {
            run_panic_hook(p);
        } catch (const std::exception& e) {
            run_panic_hook(Panic(e.what()));
        } catch (...) {
            run_panic_hook(Panic("an exception of unknown type"));
        }
    } else {
        run_panic_hook(Panic("terminate called without an active exception"));
    }
    cleanup_after_panic(g_services.load());
    log::flush_all();
    // Not fflush(nullptr): the driver may hold the lock of standard input,
    // blocked in a read.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(panic_exit_status);
}

// Once the process has been told to end, it ends within seconds whatever
// its threads do: the orderly end (the loop comes back, the clean-up runs)
// gets this long, and when it has not ended the process by then (a main
// thread held in a dialog or a stuck task, a clean-up waiting on a lock that
// a stuck worker holds), a thread of its own removes the scratch folders and
// ends the process without it. The removal has a second of its own, so the
// process is gone well within five seconds of the request.
constexpr std::chrono::milliseconds orderly_exit_budget { 3000 };
constexpr std::chrono::milliseconds forced_scratch_budget { 1000 };

std::atomic<bool> g_exit_deadline_armed { false };
// Set by run: only the process's own life ends the process at a deadline,
// never a shell that a test drives inside its own process.
std::atomic<bool> g_process_life { false };

// Ends the process now, after only the scratch part of the clean-up: nothing
// that could still block (the logs, the standard streams, locks of the
// application's state) is touched. Workers that still run are abandoned; the
// removal leaves nothing of what they write (runtime::remove_decrypted_dirs_of).
[[noreturn]] void end_without_waiting(int status, std::string_view why)
{
    static std::atomic<bool> entered { false };
    if (entered.exchange(true)) platform::wait_forever(); // another thread is already ending the process
    platform::write_to_standard_error(why);
    remove_scratch_before_exit(std::chrono::steady_clock::now() + forced_scratch_budget);
    std::_Exit(status);
}

void arm_exit_deadline(int exit_status)
{
    if (!g_process_life.load() || g_exit_deadline_armed.exchange(true)) return;
    try {
        core::process_threads().start([exit_status] {
            core::set_current_thread_name("quarnel-exit");
            // Not a wait for anything: the time the orderly end is given.
            std::this_thread::sleep_for(orderly_exit_budget);
            end_without_waiting(
                exit_status, "quarnel: the orderly exit did not finish in time; ending now\n");
        });
    } catch (const std::system_error&) {
        // No thread for the deadline: the orderly end is all there is.
    }
}

// The quit signals reach the event loop through a thread of its own, which
// turns each into an orderly quit request (platform/signals.h).
void install_quit_signals(Shell& shell)
{
    if (auto installed = platform::install_quit_signals(); !installed) {
        log::warn(log_target, "cannot watch for quit signals: {}", installed.error().os_text());
        return;
    }
    core::process_threads().start([&shell] {
        core::set_current_thread_name("quarnel-signals");
        bool quitting = false;
        while (auto signal_number = platform::next_quit_signal()) {
            // A second signal, for a user who does not want to wait for the
            // orderly end: the decrypted folders go, and the process at once.
            if (quitting)
                end_without_waiting(128 + *signal_number, "quarnel: a second quit signal; ending now\n");
            quitting = true;
            log::info(log_target, "received {}; quitting", ::strsignal(*signal_number));
            quit_within_deadline(shell, 128 + *signal_number);
        }
    });
}

struct ContextJob {
    const AssetTable* assets = nullptr;
    std::optional<AppContext> context;
};

void context_thread_main(ContextJob& job)
{
    core::set_current_thread_name("app-context");
    try {
#ifdef QUARNEL_TEST_HOOKS
        if (platform::env_value("QUARNEL_TEST_PANIC_IN_CONTEXT"))
            panic("test panic while building the application context");
#endif
        job.context = build_app_context(*job.assets);
    } catch (const Panic& p) {
        run_panic_hook(p);
    } catch (const std::exception& e) {
        run_panic_hook(Panic(e.what()));
    }
}

extern "C" void* context_thread_entry(void* job)
{
    context_thread_main(*static_cast<ContextJob*>(job));
    return nullptr;
}

// A pthread because std::thread cannot choose its stack size.
std::optional<AppContext> build_context_on_thread(const AssetTable& assets)
{
    ContextJob job { &assets, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, &context_thread_entry, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

[[noreturn]] void end_process(int status)
{
    log::flush_all();
    // Not fflush(nullptr): the driver may hold the lock of standard input,
    // blocked in a read.
    std::fflush(stdout);
    std::fflush(stderr);
    // The process's threads (the device watcher, a driver blocked on its
    // input) and command workers may still run; ending here keeps them from meeting
    // destroyed statics during a normal exit.
    std::_Exit(status);
}

} // namespace

void quit_within_deadline(Shell& shell, int exit_status)
{
    shell.request_quit(exit_status);
    arm_exit_deadline(exit_status);
}

void start_device_watcher(const runtime::ApplicationHandle& app)
{
    device::info::start_device_watcher(app);
}

void run(Shell& shell)
{
    // Before any thread exists: glibc gives each thread that allocates at
    // once an arena of its own (up to eight a core), and a freed decode
    // buffer stays in the arena and heap that held it, while the threshold
    // above which a block is mapped on its own grows with the first such
    // block freed; eight thumbnails decoded side by side then peak at
    // several times one decode. Two arenas, and a block of 2 MiB or more
    // always mapped on its own (so given back when freed), keep the peak
    // near one decode's, no slower (bench/thumbnails).
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 2 << 20);
    g_process_life = true;
    g_previous_hook = set_panic_hook(&panic_hook);
    std::set_terminate(&on_uncaught_exception);
    install_quit_signals(shell);

    std::optional<std::size_t> swept;
    if (auto root = runtime::scratch_root()) {
        auto count = runtime::sweep_stale_scratch(*root);
        if (count && *count > 0) swept = *count;
    }

    std::size_t unfinished = sweep_unfinished_outputs();

    auto context = build_context_on_thread(shell.asset_table());
    if (!context) {
        std::fputs("quarnel: creating the generated application context panicked\n", stderr);
        end_process(panic_exit_status);
    }

    // A shell that cannot start (no display) is the user's situation, not a
    // fault: its one line stands alone on the terminal (the log lines around
    // it go to the log files only), then the clean-up and a plain failure
    // status.
    auto refusal = shell.prepare();
    set_up_logging({ .console = refusal ? ConsoleTarget::Off : shell.log_console(),
        .log_dir = platform::app_log_dir() });
    log::info(log_target, "{} {} starting (process {})", context->config.product_name,
        context->config.version, platform::process_id());
    // The sweep ran before any log target existed; its record waited until now
    // so that it reaches the log files.
    if (swept) log::info(log_target, "Swept {} stale scratch directories on startup", *swept);
    if (unfinished > 0)
        log::info(log_target, "Removed {} unfinished export files of an earlier run", unfinished);

    if (refusal) {
        log::error(log_target, "{}", *refusal);
        std::fputs((*refusal + "\n").c_str(), stderr);
        log::info(log_target, "exiting with status {}", cannot_start_exit_status);
        cleanup_after_panic(nullptr);
        end_process(cannot_start_exit_status);
    }

    auto app = shell.build(*context,
        [](commands::CommandRequest request) { return commands::dispatch_command(std::move(request)); });
    if (!app) panic(fmt::format("error while running application: {}", app.error().text()));
    g_services = &(*app)->services();

    int status = shell.run_event_loop(
        [](const runtime::ApplicationHandle& ready_app) { start_device_watcher(ready_app); });

    // However the loop ended, the process is ending now: bounded like a quit.
    arm_exit_deadline(status);
    // A photo export cut off between its calls: its complete files go into
    // place rather than stay behind under their partial names.
    readers::photos::place_waiting_exports();
    // A listing's order being sorted is kept for the next start (the exit
    // deadline bounds the wait).
    (*app)->services().listing_orders().finish_builds();
    log::info(log_target, "exiting with status {}", status);
    cleanup_after_panic(g_services.load());
    end_process(status);
}

} // namespace quarnel::app
