// The live system log: a reader thread that streams the device's system-log
// relay ("com.apple.syslog_relay") into the process's line buffer, which the
// page polls.
//
// States: no reader (at start-up, after a stop, after a reader ended on its
// own), or one current reader (from a successful start until its stop flag is
// set and it reaches its next read, or its connection ends). A start replaces
// the current reader without waiting for it; the log owns its readers and
// joins them when it goes. The worker handle and the line
// buffer have a mutex each; no code holds both.
#pragma once

#include "core/poison_mutex.h"
#include "core/result.h"
#include "core/thread_group.h"
#include "device/services/consent/capture_consent.h"
#include "device/services/syslog/syslog_lines.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::syslog {

inline constexpr std::string_view syslog_relay_service = "com.apple.syslog_relay";

class LiveSyslog {
public:
    LiveSyslog();
    // Tells the current reader to stop and waits for the readers to end
    // (each within its read's timeout).
    ~LiveSyslog();
    LiveSyslog(const LiveSyslog&) = delete;
    LiveSyslog& operator=(const LiveSyslog&) = delete;

    // Checks the syslog consent (its text when missing; nothing changes),
    // connects to the device's relay (the device link's text when that
    // fails; nothing changes), tells the current reader to stop, resets the
    // buffer to the session start line and starts a reader on the new
    // connection. Returns once the reader runs. Blocking while it connects;
    // a command worker.
    Result<bool> start(consent::CaptureConsentStore& consents, std::string_view udid);
    // Tells the current reader to stop, without waiting for it; the lines
    // stay. Fails only on a poisoned lock.
    Result<bool> stop();
    // The lines gathered so far, oldest first (none before the first start).
    Result<std::vector<std::string>> lines();

    // The buffer and the current reader's stop flag, shared with the readers.
    struct State;

private:
    std::shared_ptr<State> m_state;
    // The readers, each until its stop flag is set or the relay ends.
    core::ThreadGroup m_readers;
};

} // namespace quarnel::device::services::syslog
