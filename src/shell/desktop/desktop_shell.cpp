#include "shell/desktop/desktop_shell.h"

#include "app/app_services.h"
#include "app/exit_cleanup.h"
#include "app/media_access.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_internal.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quarnel::shell::desktop {

namespace {

// Starts the program again in this process. Descriptors the toolkit opened
// without close-on-exec must not leak into the new program, nor keep the old
// page processes attached to it.
void restart_program(const std::vector<std::string>& argv)
{
    auto program = platform::executable_path();
    if (!program) {
        log::error(log_target, "cannot restart: the program's own path is unknown");
        return;
    }
    std::vector<std::string> arguments = argv.empty() ? std::vector<std::string> { program->string() } : argv;
    log::info(log_target, "restarting");
    log::flush_all();
    platform::SysError failed = platform::replace_process(*program, arguments);
    log::error(log_target, "cannot restart {}: {}", program->string(), failed.plain_text());
}

} // namespace

bool initialize_toolkit()
{
    // Once a process: both the check for a display and the window's build ask
    // for it, and GLib warns when the application is named a second time.
    static const bool initialized = [] {
        g_set_prgname("quarnel");
        g_set_application_name("Quarnel");
        if (!gtk_init_check(nullptr, nullptr)) return false;
        mark_main_thread();
        return true;
    }();
    return initialized;
}

DesktopShell::DesktopShell(std::vector<std::string> argv)
    : m_argv(std::move(argv))
{
}

std::optional<std::string> DesktopShell::prepare()
{
    std::vector<std::string> displays;
    for (const char* name : { "WAYLAND_DISPLAY", "DISPLAY" })
        if (auto value = platform::env_value(name); value && !value->empty())
            displays.push_back(fmt::format("{}={}", name, *value));
    if (displays.empty())
        return "Quarnel needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set.";
    if (!initialize_toolkit())
        return fmt::format("Quarnel needs a graphical display, and the display ({}) refused the connection.",
            fmt::join(displays, ", "));
    return std::nullopt;
}

const app::AssetTable& DesktopShell::asset_table() const
{
    return app::embedded_asset_table();
}

Result<commands::CommandApplicationHandle> DesktopShell::build(
    const app::AppContext& context, commands::CommandHandler handler)
{
    if (!initialize_toolkit()) return fail("cannot open a display for the window");
    m_context = context;
    std::shared_ptr<platform::MediaServer> media_server;
    if (auto media = app::start_media_access(*m_context); media)
        media_server = std::move(*media);
    else
        log::warn(
            log_target, "videos will not play: the media server did not start: {}", media.error().text());
    ShellOptions options;
    options.invoke_handler = std::move(handler);
    options.services = app::make_app_services(std::move(media_server));
    auto window = QZ_TRY(ShellWindow::create(*m_context, std::move(options)));
    m_window = window;
    return commands::CommandApplicationHandle(window);
}

int DesktopShell::run_event_loop(app::SetupHook ready)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_early_quit) return *m_early_quit;
    }
    // The setup hook runs from the loop, once it turns.
    post_to_main_thread([this, ready = std::move(ready)] {
        if (m_window && m_window->is_open()) ready(m_window);
    });
    if (m_window->is_open()) gtk_main();
    m_window->gtk_dialogs().shutdown();

    ExitRequest exit = m_window->exit_request();
    if (exit.restart) {
        // What the exit event does, before the new program starts in this process.
        log::info(log_target, "the page asked for a restart");
        app::cleanup_after_panic(&m_window->services());
        restart_program(m_argv);
        return 1;
    }
    return exit.code;
}

void DesktopShell::request_quit(int exit_status)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_early_quit) m_early_quit = exit_status;
    }
    post_to_main_thread([this, exit_status] {
        if (m_window) m_window->request_exit(exit_status);
    });
}

} // namespace quarnel::shell::desktop
