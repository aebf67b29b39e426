// The lines of the device's system log: how the relay's bytes are cut into
// lines, and the bounded buffer of the latest lines that the page polls.
#pragma once

#include "core/poison_mutex.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::device::services::syslog {

// The first line of every session's buffer.
inline constexpr std::string_view session_start_line
    = "--- Oturum Başlatıldı (Kullanıcı Onaylı Canlı Günlük Akışı) ---";

// Cuts the relay's bytes into lines. The relay ends each message with a line
// feed and a NUL byte; NUL bytes are dropped and only the line feed ends a
// line. A line is decoded once it is complete (an escape or a sequence split
// between two reads stays whole): its vis escapes into text
// (vis_escapes.h), then as UTF-8 with U+FFFD for invalid sequences; then it
// is trimmed of white space, and empty lines are dropped. Text that reaches
// `max_line_bytes` without a line feed is cut there, or just before an
// escape or a character split by that point, and given as a line of its own.
// One reader thread owns a splitter.
class SyslogLineSplitter {
public:
    static constexpr std::size_t max_line_bytes = 16 * 1024;

    // The lines that `bytes` complete, in order.
    std::vector<std::string> feed(std::span<const std::byte> bytes);

private:
    void finish(std::string_view raw, std::vector<std::string>& lines);
    std::string m_pending; // the unfinished line's bytes
};

// The latest lines of the current session, at most 500 (the oldest goes
// first). Absent until the first start; a start resets it to the session
// start line and makes a new generation, and only the reader of the current
// generation may add lines, so a replaced reader's late lines never reach the
// next session. One mutex guards the lines and the generation; the reader
// takes it once per line, never while it waits for the device.
class SyslogLineBuffer {
public:
    static constexpr std::size_t capacity = 500;

    // Starts a new session: the lines become the session start line alone.
    // The new generation, or "poisoned lock: another task failed inside".
    Result<std::uint64_t> reset();
    // Adds a line of `generation`'s session; a line of an earlier session, or
    // one that meets a poisoned lock, is dropped (false).
    bool append(std::uint64_t generation, std::string line);
    // A copy of the lines, oldest first; none before the first start. Fails
    // with "poisoned lock: another task failed inside".
    Result<std::vector<std::string>> lines();

private:
    core::PoisonMutex m_mutex;
    std::optional<std::deque<std::string>> m_lines; // guarded by m_mutex
    std::uint64_t m_generation = 0; // guarded by m_mutex
};

// The poisoned-lock failure of the system-log commands.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

} // namespace quarnel::device::services::syslog
