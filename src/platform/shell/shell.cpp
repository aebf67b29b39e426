/*
 * Sets up GTK, runs the main window until its loop ends, then shuts down and either returns an
 * exit code or starts the program again in the same process. initialize_toolkit must succeed
 * first, on the thread that will call run_shell. Closing work runs in a fixed order: the exit
 * request is read, dialogs shut down, on_exit runs, logs are flushed, and only then may a restart
 * happen.
 */
#include "platform/shell/shell.h"

#include "common/log.h"
#include "platform/paths.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell_internal.h"

#include <cerrno>
#include <cstring>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarnel::platform::shell {

namespace {

constexpr std::string_view log_target = "quarnel_lib::shell";

// Starts the program again in this process. Descriptors the toolkit opened
// without close-on-exec must not leak into the new program, nor keep the old
// page processes attached.
void restart_program(const std::vector<std::string>& argv) {
    auto program = platform::executable_path();
    if (!program) {
        log::error(log_target, "cannot restart: the program's own path is unknown");
        return;
    }
    // Without a saved argument vector the program's path serves as argv[0].
    std::vector<std::string> arguments = argv.empty() ? std::vector<std::string> { program->string() } : argv;
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    log::info(log_target, "restarting");
    // A successful exec discards this process's memory, including log lines not yet written.
    log::flush_all();
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execv(program->c_str(), pointers.data());
    // Reached only when the exec failed.
    log::error(log_target, "cannot restart {}: {}", program->string(), std::strerror(errno));
}

} // namespace

bool initialize_toolkit() {
    g_set_prgname("quarnel");
    g_set_application_name("Quarnel");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    mark_main_thread();
    return true;
}

int run_shell(const app_config::AppContext& context, ShellOptions options) {
    // The callbacks and arguments are taken out before options is moved into create, since they
    // are needed afterwards.
    auto on_ready = std::move(options.on_ready);
    auto on_exit = std::move(options.on_exit);
    auto argv = options.argv;
    auto created = ShellWindow::create(context, std::move(options));
    // On this path neither on_ready nor on_exit is called.
    if (!created) {
        log::error(log_target, "the window could not be created: {}", created.error().text());
        return 1;
    }
    std::shared_ptr<ShellWindow> window = std::move(*created);
    if (on_ready) on_ready(window);
    // on_ready may already have closed the window, in which case the loop is skipped and shutdown
    // follows directly.
    if (window->is_open()) gtk_main();

    ExitRequest exit = window->exit_request();
    window->gtk_dialogs().shutdown();
    if (on_exit) on_exit();
    log::flush_all();
    if (exit.restart) {
        restart_program(argv);
        // A successful restart does not return, so getting here means it failed.
        return 1;
    }
    return exit.code;
}

} // namespace quarnel::platform::shell
