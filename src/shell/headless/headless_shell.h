// The shell without a window: the headless driver's (and, until the window
// exists, the application's) side of start-up. Its event loop runs posted
// tasks on the main thread; the driver's own work runs on a thread of its
// own once the loop is ready and ends the loop with its exit status.
#pragma once

#include "app/startup.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace quarnel::shell::headless {

class HeadlessShell final : public app::Shell {
public:
    // Runs on the driver thread once the loop is ready; its value is the
    // process's exit status.
    using Driver = std::function<int(HeadlessShell& shell)>;

    // Whether the loop runs the setup hook (which starts the device watcher).
    // A single call of the headless driver answers one line and nothing else.
    enum class SetupHookUse { Run, Skip };

    HeadlessShell(commands::CommandApplicationHandle app, app::ConsoleTarget console, Driver driver,
        SetupHookUse hook = SetupHookUse::Run);

    app::ConsoleTarget log_console() const override { return m_console; }
    const app::AssetTable& asset_table() const override { return app::empty_asset_table(); }
    Result<commands::CommandApplicationHandle> build(
        const app::AppContext& context, commands::CommandHandler handler) override;
    int run_event_loop(app::SetupHook ready) override;
    void request_quit(int exit_status) override;

    // Runs `task` on the main thread inside the loop. Any thread.
    void post(std::function<void()> task);

    // Hands one request to the command handler on the main thread, as the
    // window's bridge does, and waits for the answer ("Command NAME not
    // found" for a name that is no command). The driver thread only.
    commands::CommandAnswer invoke(std::string_view name, commands::CommandPayload payload);

    const commands::CommandApplicationHandle& app() const { return m_app; }

private:
    commands::CommandApplicationHandle m_app;
    app::ConsoleTarget m_console;
    Driver m_driver;
    SetupHookUse m_hook;
    commands::CommandHandler m_handler;

    std::mutex m_mutex; // guards the three below
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_quit_status;
};

} // namespace quarnel::shell::headless
