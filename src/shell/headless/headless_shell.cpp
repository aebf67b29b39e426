/*
 * Runs a queue of tasks on the thread that calls run_event_loop, while the driver works on a
 * second thread and sends its commands through that queue. build must come first, since it stores
 * the handler that invoke's tasks call. The loop ends when a quit status is set, and that status
 * is its return value.
 */
#include "shell/headless/headless_shell.h"

#include "commands/dispatcher.h"
#include "core/thread_group.h"

#include <future>
#include <thread>

namespace quarnel::shell::headless {

HeadlessShell::HeadlessShell(
    commands::CommandApplicationHandle app, app::ConsoleTarget console, Driver driver, SetupHookUse hook)
    : m_app(std::move(app))
    , m_console(console)
    , m_driver(std::move(driver))
    , m_hook(hook)
{
}

Result<commands::CommandApplicationHandle> HeadlessShell::build(
    const app::AppContext&, commands::CommandHandler handler)
{
    m_handler = std::move(handler);
    return m_app;
}

int HeadlessShell::run_event_loop(app::SetupHook ready)
{
    if (m_hook == SetupHookUse::Run) app::call_guarded([&] { ready(m_app); });
    // The process's: at a quit signal the driver may be blocked on its input,
    // and the process ends without waiting for it.
    core::process_threads().start([this] {
        core::set_current_thread_name("driver");
        // The end of the driver's work (the end of its input) ends the
        // process as a quit signal does.
        app::quit_within_deadline(*this, m_driver(*this));
    });
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit_status || !m_tasks.empty(); });
            // A quit goes before waiting tasks, which are then not run.
            if (m_quit_status) return *m_quit_status;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run after the lock is released, so a task may itself call post or request_quit.
        app::call_guarded(task);
    }
}

void HeadlessShell::request_quit(int exit_status)
{
    std::lock_guard lock(m_mutex);
    // The first status stands; later requests do not change it.
    if (!m_quit_status) m_quit_status = exit_status;
    m_wake.notify_all();
}

void HeadlessShell::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_wake.notify_all();
}

commands::CommandAnswer HeadlessShell::invoke(std::string_view name, commands::CommandPayload payload)
{
    // Shared because the responder's callback may outlive this scope.
    auto promise = std::make_shared<std::promise<commands::CommandAnswer>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<commands::CommandResponder>(std::string(name),
        [promise](commands::CommandAnswer answer) { promise->set_value(std::move(answer)); });
    auto request = std::make_shared<commands::CommandRequest>(
        commands::CommandRequest { std::string(name), std::move(payload), m_app, responder });
    post([this, request, responder] {
        // The name is copied first, as the request is moved into the handler.
        std::string requested = request->name;
        if (!m_handler(std::move(*request))) responder->fail(commands::command_not_found_text(requested));
    });
    // Blocks until the responder answers. On the loop's own thread this would wait forever, since
    // the posted task could not run.
    return future.get();
}

} // namespace quarnel::shell::headless
