// Threads that an owner starts and joins. A job that needs threads of its own
// (a backup's waiter, poller and output readers, a relay of a device's log)
// starts them through the group its owner holds, rather than detaching them:
// each thread stays the group's until it has ended and been joined. Threads
// that ended are joined at the group's next start, the rest by join_all()
// and by the destructor, so a group that goes also waits for its threads.
//
// Commands run on the task runtime (runtime/task_runtime.h) and data-parallel
// loops on oneTBB's pool; a group is for the waiting and watching threads of
// a job (docs/architecture.md, "Threads").
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quarnel::core {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join_all(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts `work` on a thread of this group, after joining those that have
    // ended. Throws std::system_error when no thread can be made. Any thread,
    // one of the group's own among them.
    template<typename F> void start(F&& work)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::forward<F>(work), ended]() mutable {
            // What `work` holds goes before the thread counts as ended. (An
            // exception ends the process through std::terminate.)
            {
                auto body = std::move(work);
                body();
            }
            ended->store(true, std::memory_order_release);
        });
        keep(std::move(thread), std::move(ended));
    }

    // Waits until every thread started so far has ended. Never from one of
    // the group's own threads (it would wait for itself).
    void join_all();

    // How many threads of the group have not yet been joined.
    std::size_t size() const;

private:
    struct Member {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended);

    mutable std::mutex m_mutex;
    std::list<Member> m_members; // guarded by m_mutex
};

// The group of the threads that live as long as the process: the watcher of
// the quit signals, the exit deadline, the device watcher, a driver blocked
// on its input, the reapers of children started to outlive their command.
// The process ends through std::_Exit (app/startup.cpp) while they may
// still wait, so this group is never destroyed and never joined; being its
// threads keeps them counted and named in one place.
ThreadGroup& process_threads();

} // namespace quarnel::core
