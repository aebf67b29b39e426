// The desktop shell as start-up drives it: GTK on the main thread, the window
// "main" with the embedded page, and its event loop.
//
// `run` (lib/startup.h) calls, on the main thread: asset_table, log_console,
// build (which initialises GTK and creates the window), then run_event_loop.
// The loop ends when the window closes (status 0), when request_quit comes
// (its status), or when the page asks for an exit or a restart. For a
// restart the shell runs the exit clean-up itself and starts the program
// again in this process, so `run`'s own clean-up never runs for it.
#pragma once

#include "app/startup.h"
#include "shell/desktop/shell_window.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::shell::desktop {

// Initialises GTK on the calling thread, which becomes the main thread. False
// when there is no display to open. It runs once a process; a later call
// answers as the first did.
bool initialize_toolkit();

class DesktopShell final : public app::Shell {
public:
    // `argv`: the program's arguments, for a restart.
    explicit DesktopShell(std::vector<std::string> argv);

    app::ConsoleTarget log_console() const override { return app::ConsoleTarget::StandardOutput; }
    const app::AssetTable& asset_table() const override;
    // Initialises GTK; without a display, says so: "Quarnel needs a graphical
    // display, and neither DISPLAY nor WAYLAND_DISPLAY is set." or "...,
    // and the display (DISPLAY=:1) refused the connection."
    std::optional<std::string> prepare() override;
    // Fails with "cannot open a display for the window" without one.
    Result<commands::CommandApplicationHandle> build(
        const app::AppContext& context, commands::CommandHandler handler) override;
    int run_event_loop(app::SetupHook ready) override;
    void request_quit(int exit_status) override;

private:
    std::vector<std::string> m_argv;
    // The context the window sees: the given one with the media server's
    // origin in its policy. The window keeps a reference to it.
    std::optional<app::AppContext> m_context;
    std::shared_ptr<ShellWindow> m_window; // main thread
    std::mutex m_mutex; // guards m_early_quit
    std::optional<int> m_early_quit; // a quit asked for before the window existed
};

} // namespace quarnel::shell::desktop
