// The capture consents: the process-wide record of which live captures (the
// system log, network packets) the user allowed in the backend's own native
// question, and when. A grant lasts 300 seconds on the monotonic clock, which
// stands still while the machine sleeps, and authorises only its own kind.
// Consent lives in memory only; a new process starts with none, and the exit
// and panic clean-up forget every grant.
#pragma once

#include "core/poison_mutex.h"
#include "core/result.h"
#include "platform/dialogs.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quarnel::device::services::consent {

using ConsentClock = std::chrono::steady_clock;

enum class ConsentKind : std::uint8_t { Syslog, Pcap };

// "syslog" or "pcap", in any ASCII case and nothing else (no blanks are
// trimmed). Failure: "Unknown consent kind: {}" with the lower-cased text.
Result<ConsentKind> parse_consent_kind(std::string_view text);
// "Live System Log (syslog)", "Network Packet Capture (pcapd)".
std::string_view consent_kind_label(ConsentKind kind);

struct ConsentGrant {
    ConsentClock::time_point granted_at {};
    ConsentClock::duration valid_for = std::chrono::seconds(300);
};

// Absent until the first accepted grant, and again after a reset.
using ConsentGrants = std::optional<std::map<ConsentKind, ConsentGrant>>;

// One mutex guards the grants; it is held only for short map operations,
// never while a dialog is open. Poisoning is ignored: the store stays usable
// after a panic elsewhere.
class CaptureConsentStore {
public:
    // Runs `f(grants)` under the lock and returns its value. Any thread.
    template<typename F> decltype(auto) with_grants(F&& f)
    {
        auto guard = m_mutex.lock();
        OwnerMark mark(*this);
        return f(m_grants);
    }

    // Grants `kind` from `now` on, replacing an earlier grant of the kind.
    void grant(ConsentKind kind, ConsentClock::time_point now);
    // Removes the grant of `kind`, if any.
    void clear(ConsentKind kind);
    // Succeeds while a grant of `kind` made less than 300 seconds before
    // `now` exists (it is neither used up nor extended). Failures, with the
    // kind's label: "Missing required backend consent for {}. User
    // authorization must be granted first via grant_capture_consent." (no
    // grant yet in this process, or since the last reset), "No active
    // authorization found for {}. Authorizations are service-specific;
    // consent for other services does not authorize this operation." (none
    // of this kind), "Consent for {} has expired. Explicit user
    // re-authorization is required." (the grant is removed).
    Result<void> check(ConsentKind kind, ConsentClock::time_point now);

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

// The question for `kind`: Turkish when `language` is exactly "tr" in any
// ASCII case, English otherwise; warning style, buttons "Evet" and "Hayır"
// in Turkish, "Yes" and "No" in English.
platform::QuestionOptions consent_question(ConsentKind kind, const std::optional<std::string>& language);

// Parses `kind` (failing at once, before any question) and opens the
// question without waiting for it. When the user answers, the answer is
// recorded: "Yes" grants the kind from the moment of the answer, anything
// else withdraws a grant of the kind; then `answered` runs with true for
// "Yes". The store is not locked while the question is open. `answered` runs
// once, on the thread that closes the question (Dialogs::ask_then); `store`
// must live until then. Any thread.
Result<void> grant_capture_consent(CaptureConsentStore& store, platform::Dialogs& dialogs,
    std::string_view kind, const std::optional<std::string>& language,
    std::function<void(bool yes)> answered);

// Parses `kind` and withdraws its grant (none is no error); true.
Result<bool> revoke_capture_consent(CaptureConsentStore& store, std::string_view kind);

} // namespace quarnel::device::services::consent
