#include "shell/desktop/main_thread.h"

#include "shell/desktop/shell_internal.h"

#include <atomic>
#include <thread>

namespace quarnel::shell::desktop {

namespace {

// Written once by mark_main_thread before any other thread asks.
std::atomic<std::thread::id> g_main_thread {};

// Exceptions must not unwind into GLib's C frames: one that escapes a task
// ends the process through the panic path (noexcept calls terminate).
gboolean run_posted(gpointer data) noexcept
{
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void mark_main_thread()
{
    g_main_thread.store(std::this_thread::get_id());
}

bool is_main_thread()
{
    return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main_thread(std::function<void()> task)
{
    // An idle source at default priority: thread-safe, always deferred, FIFO
    // among sources of one priority, and not starved by redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(task)), &delete_posted);
}

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer keeps the iterations coming when what `done` waits for is
    // changed by another thread without waking the loop.
    guint waker = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(waker);
    return reached;
}

} // namespace quarnel::shell::desktop
