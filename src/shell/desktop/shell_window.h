// The application's one window: a GTK window labelled "main" holding one
// WebKit web view that shows the embedded page, and the `Application` that
// command bodies see.
//
// The page is served from the context's asset table under "quarnel://localhost"
// (a scheme registered as secure and CORS-enabled), with the content security
// policy as a response header; files of the asset scope are served under
// "asset://localhost/". The page calls the backend through the script-message
// handler "quarnel" with reply; answers and events made on other threads are
// delivered on the main thread, and events reach the page as arguments of a
// function call, never as script text. Navigation away from the application's
// origin is refused; links that leave it go to the opener.
//
// Threads: create, close and the query functions on the main thread; emit,
// dialogs, opener, request_restart and request_exit on any thread.
#pragma once

#include "app/app_context.h"
#include "app/page_calls.h"
#include "commands/app_services.h"
#include "shell/desktop/gtk_dialogs.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::shell::desktop {

struct ShellOptions {
    // Where page calls of the application's commands go (start-up registers
    // `dispatch_command`).
    commands::CommandHandler invoke_handler;
    // The services the application's command bodies share; a new set unless given.
    std::shared_ptr<commands::AppServices> services;
    // Opens links and reveals paths; the desktop's default handlers unless set.
    std::shared_ptr<platform::Opener> opener;
    // The web view's persistent storage; the application's data and cache
    // folders ("…/com.quarnel.app/webview") unless set.
    std::optional<std::filesystem::path> web_data_dir;
    std::optional<std::filesystem::path> web_cache_dir;
    // Writes the page's console messages to standard output (tests, development).
    bool log_console_messages = false;
    // Told of each refused navigation, with its address (tests watch it).
    std::function<void(const std::string& uri)> on_navigation_refused;
};

struct ExitRequest {
    bool restart = false;
    int code = 0;
};

class ShellWindow final : public commands::CommandApplication,
                          public commands::ShellHost,
                          public std::enable_shared_from_this<ShellWindow> {
public:
    // Main thread, toolkit initialised: creates the window from the context's
    // window "main" and starts loading its page. `context` must outlive it.
    static Result<std::shared_ptr<ShellWindow>> create(const app::AppContext& context, ShellOptions options);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    // Application
    void emit(std::string_view event, const Json& payload) override;
    platform::Dialogs& dialogs() override { return m_dialogs; }
    platform::Opener& opener() override { return *m_opener; }
    // Main thread: queues WebKit's print dialog for the page (it opens when no
    // other dialog is open) and answers at once.
    Result<void> print_current_window() override;
    std::optional<std::filesystem::path> log_dir() const override;
    commands::AppServices& services() const override { return *m_options.services; }

    // ShellHost: both close the window, which ends the event loop; the first
    // request's outcome is the one kept.
    void request_restart() override;
    void request_exit(int code) override;

    // Main thread.
    bool is_open() const;
    void close();
    ExitRequest exit_request() const { return m_exit; }
    GtkDialogs& gtk_dialogs() { return m_dialogs; }

    struct Geometry {
        std::string title;
        int inner_width = 0; // the web view's allocation
        int inner_height = 0;
        int min_inner_width = 0;
        int min_inner_height = 0;
    };
    Geometry geometry() const;
    // Asks the toolkit for a new inner size; it keeps to the minimum.
    void resize(int width, int height);
    // True once the page's main resource has finished loading.
    bool page_loaded() const { return m_page_loaded; }
    std::string current_uri() const;

    // Main thread: runs `body` in the page as the body of an async function
    // whose parameters are the keys of `arguments` (strings, numbers and
    // booleans); `done` receives the JSON text of its value, or the failure.
    void call_page_function(
        std::string body, const Json& arguments, std::function<void(Result<std::string>)> done);

    struct Impl;

private:
    ShellWindow(const app::AppContext& context, ShellOptions options);
    void deliver_event(const std::string& event, const std::string& payload_json);
    void end_loop(ExitRequest request);

    const app::AppContext& m_context;
    ShellOptions m_options;
    std::shared_ptr<platform::Opener> m_opener;
    GtkDialogs m_dialogs;
    std::unique_ptr<Impl> m_impl; // the GTK and WebKit objects; main thread only
    bool m_page_loaded = false;
    bool m_exit_requested = false;
    ExitRequest m_exit;
};

} // namespace quarnel::shell::desktop
