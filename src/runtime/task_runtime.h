// The task runtime: worker threads for command tasks and a
// separate pool of blocking threads, where the dispatcher runs the bodies of
// the task + pool commands (the worker waits for them), so that long file,
// database and device work never starves the workers.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <type_traits>

namespace quarnel::runtime {

class TaskRuntime {
public:
    TaskRuntime(std::size_t workers, std::size_t blocking_threads);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts `task` on a worker; nobody waits for it. Any thread.
    void spawn(std::function<void()> task);
    // How many workers run the tasks.
    std::size_t worker_count() const { return m_worker_count; }

    // Runs `work` on the blocking pool and waits for its value. Command workers
    // only (never the main thread, never the blocking pool itself).
    template<typename F> std::invoke_result_t<F> run_blocking(F&& work)
    {
        using T = std::invoke_result_t<F>;
        std::packaged_task<T()> packaged(std::forward<F>(work));
        auto future = packaged.get_future();
        asio::post(m_blocking, std::move(packaged));
        return future.get();
    }

    // Waits until every posted task has finished; at exit.
    void join();

private:
    std::size_t m_worker_count;
    asio::thread_pool m_workers;
    asio::thread_pool m_blocking;
};

} // namespace quarnel::runtime
