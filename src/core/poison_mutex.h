// A mutex that remembers that a panic unwound through one of its guards, for
// state whose readers must know that an update may have stopped half way.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace quarnel::core {

class PoisonMutex {
public:
    // Holds the lock; when the scope is left by an exception, marks the mutex
    // poisoned. `poisoned()` tells whether the state was poisoned on entry.
    class Guard {
    public:
        explicit Guard(PoisonMutex& mutex)
            : m_mutex(mutex)
            , m_lock(mutex.m_mutex)
            , m_exceptions(std::uncaught_exceptions())
            , m_was_poisoned(mutex.m_poisoned.load())
        {
        }
        ~Guard()
        {
            if (std::uncaught_exceptions() > m_exceptions) m_mutex.m_poisoned.store(true);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool poisoned() const { return m_was_poisoned; }

    private:
        PoisonMutex& m_mutex;
        std::lock_guard<std::mutex> m_lock;
        int m_exceptions;
        bool m_was_poisoned;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned { false };
};

} // namespace quarnel::core
