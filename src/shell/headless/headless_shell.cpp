#include "shell/headless/headless_shell.h"

#include "commands/dispatcher.h"

#include <future>
#include <thread>

namespace quarnel {

HeadlessShell::HeadlessShell(ApplicationHandle app, ConsoleTarget console, Driver driver, SetupHookUse hook)
    : m_app(std::move(app)), m_console(console), m_driver(std::move(driver)), m_hook(hook) {}

Result<ApplicationHandle> HeadlessShell::build(const AppContext&, CommandHandler handler) {
    m_handler = std::move(handler);
    return m_app;
}

int HeadlessShell::run_event_loop(SetupHook ready) {
    if (m_hook == SetupHookUse::Run) call_guarded([&] { ready(m_app); });
    // Detached: at a quit signal the driver may be blocked on its input, and
    // the process ends without waiting for it.
    std::thread([this] {
        set_current_thread_name("driver");
        request_quit(m_driver(*this));
    }).detach();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit_status || !m_tasks.empty(); });
            if (m_quit_status) return *m_quit_status;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        call_guarded(task);
    }
}

void HeadlessShell::request_quit(int exit_status) {
    std::lock_guard lock(m_mutex);
    if (!m_quit_status) m_quit_status = exit_status;
    m_wake.notify_all();
}

void HeadlessShell::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_wake.notify_all();
}

CommandAnswer HeadlessShell::invoke(std::string_view name, CommandPayload payload) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<CommandResponder>(
        std::string(name), [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    auto request = std::make_shared<CommandRequest>(CommandRequest { std::string(name), std::move(payload), m_app, responder });
    post([this, request, responder] {
        std::string requested = request->name;
        if (!m_handler(std::move(*request))) responder->fail(command_not_found_text(requested));
    });
    return future.get();
}

} // namespace quarnel
