/*
 * Command tasks and blocking work run on two separate asio pools, which live until join has
 * drained both.
 */
#include "runtime/task_runtime.h"

#include "core/log.h"
#include "core/panic.h"

#include <algorithm>
#include <thread>

namespace quarnel::runtime {

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : m_worker_count(workers)
    , m_workers(workers)
    , m_blocking(blocking_threads)
{
}

TaskRuntime::~TaskRuntime()
{
    join();
}

void TaskRuntime::spawn(std::function<void()> task)
{
    asio::post(m_workers, [task = std::move(task)] {
        static thread_local bool named = false;
        if (!named) {
            core::set_current_thread_name("quarnel-worker");
            named = true;
        }
        task();
    });
}

void TaskRuntime::join()
{
    // Workers go first: a task still running may call run_blocking and needs live blocking threads
    // to finish.
    m_workers.join();
    m_blocking.join();
}

} // namespace quarnel::runtime
