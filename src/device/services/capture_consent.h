// The capture consents: the process-wide record of which live captures (the
// system log, network packets) the user allowed, and when. Consent lives in
// memory only; a new process starts with none, and the exit and panic
// clean-up forget every grant.
#pragma once

#include "core/poison_mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>

namespace quarnel::device::services {

enum class ConsentKind : std::uint8_t { Syslog, Pcap };

struct ConsentGrant {
    // The monotonic clock, which stands still while the machine sleeps.
    std::chrono::steady_clock::time_point granted_at {};
    std::chrono::steady_clock::duration valid_for = std::chrono::seconds(300);
};

// Absent until the first accepted grant, and again after a reset.
using ConsentGrants = std::optional<std::map<ConsentKind, ConsentGrant>>;

// One mutex guards the grants; it is held only for short map operations.
// Poisoning is ignored: the store stays usable after a panic elsewhere.
class CaptureConsentStore {
public:
    // Runs `f(grants)` under the lock and returns its value. Any thread; never
    // while a dialog is open.
    template<typename F> decltype(auto) with_grants(F&& f)
    {
        auto guard = m_mutex.lock();
        OwnerMark mark(*this);
        return f(m_grants);
    }

    // Forgets every grant (the grants read as absent). When the calling
    // thread itself holds the lock (a panic raised inside with_grants), the
    // reset is done as that holder lets go instead of waiting for itself.
    void reset();

private:
    // Records the holding thread, and applies a reset that the holder asked
    // for while it held the lock.
    class OwnerMark {
    public:
        explicit OwnerMark(CaptureConsentStore& store)
            : m_store(store)
        {
            store.m_owner = std::this_thread::get_id();
        }
        ~OwnerMark()
        {
            if (m_store.m_reset_pending.exchange(false)) m_store.m_grants.reset();
            m_store.m_owner = std::thread::id();
        }
        OwnerMark(const OwnerMark&) = delete;
        OwnerMark& operator=(const OwnerMark&) = delete;

    private:
        CaptureConsentStore& m_store;
    };

    core::PoisonMutex m_mutex;
    ConsentGrants m_grants; // guarded by m_mutex
    std::atomic<std::thread::id> m_owner {}; // the thread inside with_grants, if any
    std::atomic<bool> m_reset_pending { false };
};

// The one store of the process.
CaptureConsentStore& capture_consent_store();

// Forgets every grant of the process's store; never fails. The exit and
// panic clean-up; any thread.
void reset_capture_consent_store();

} // namespace quarnel::device::services
