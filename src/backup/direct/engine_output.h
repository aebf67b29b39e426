// What the backup engine's output says: its last error, phase and percent
// figure and its last twelve lines, read by one thread per stream from the
// engine's pipes and read in turn by the job's poller (each second) and
// waiter (once, after the engine has ended).
//
// The engine (Debian's idevicebackup2) writes lines for people: progress bars
// redrawn after a carriage return, "ErrorCode 105: ..." when the device finds
// too little space, "ERROR: Could not connect to lockdownd, error code -3"
// and the like. Nothing a line says makes a reader fail; an undecodable line
// is dropped.
#pragma once

#include "core/handles.h"
#include "core/poison_mutex.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::direct {

inline constexpr std::size_t kept_output_lines = 12;
// The longest line kept, in bytes: the engine's lines are short, and a
// runaway one must not fill the events, the memory and the log.
inline constexpr std::size_t max_engine_line_bytes = 4096;

// One per started engine. All fields start empty; rules only overwrite.
struct EngineOutputState {
    std::deque<std::string> recent_lines; // oldest first, at most twelve, none blank
    // "awaiting_passcode", "insufficient_space", "handshake", "receiving",
    // "writing" or "succeeded".
    std::optional<std::string> phase;
    // A coded error text, or the first unrecognised error line.
    std::optional<std::string> error;
    // The last figure read, at least 0 and below 99.9.
    std::optional<float> percent;
};

// The state with its mutex, shared by the two readers, the poller and the
// waiter. The mutex guards `state`; each holder takes it only briefly and
// takes no other lock meanwhile. A poisoned mutex is used unchanged.
struct SharedEngineOutput {
    core::PoisonMutex mutex;
    EngineOutputState state;

    // How many readers still read a pipe; set by the driver before it starts
    // them, counted down by each reader at the end of its stream.
    std::mutex readers_mutex;
    std::condition_variable readers_done;
    int open_readers = 0; // guarded by readers_mutex

    // Waits until every reader has reached the end of its pipe, at most
    // `limit`: a child of the engine may keep a pipe open. Any thread.
    void wait_for_readers(std::chrono::milliseconds limit);
};

// The line rules of each stream; the caller holds the state's mutex.
void handle_engine_stdout_line(EngineOutputState& state, std::string_view line);
void handle_engine_stderr_line(EngineOutputState& state, std::string_view line);

// The figure directly before the first "%" of a progress line ("[===]  45%
// Finished" gives 45); none for a line that is no progress line, for a
// per-file bar holding "/" and "(" ("(1.2 MB/6.0 MB)"), and for 99.9 and above.
std::optional<float> parse_progress_percent(std::string_view line);

// Keeps a non-blank line, dropping the oldest beyond twelve.
void push_recent_output_line(std::deque<std::string>& lines, std::string_view line);

// Cuts a byte stream into lines at every carriage return and line feed,
// skipping empty ones and dropping lines that are not valid UTF-8; each line
// goes to `on_line` trimmed, when something is left. A line longer than
// `max_engine_line_bytes` keeps its first bytes (cut at a character's
// boundary) followed by " [… N bytes cut]"; the rest is never held.
class EngineLineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;
    explicit EngineLineSplitter(LineHandler on_line)
        : m_on_line(std::move(on_line))
    {
    }
    void feed(std::string_view bytes);
    // Ends the stream: the unfinished line, if any, is handled.
    void finish();

private:
    void end_line();
    LineHandler m_on_line;
    std::string m_line;
    std::uint64_t m_cut_bytes = 0; // bytes of the current line beyond the cap
};

enum class EngineStream : std::uint8_t { Stdout, Stderr };

// Thread body: reads `pipe` in blocks of 8,192 bytes until its end or a read
// error, handing every line to the stream's rules under the state's mutex,
// then closes the pipe and counts itself out of `open_readers`. Runs on a
// reader thread of its own.
void read_engine_stream(std::shared_ptr<SharedEngineOutput> output, core::UniqueFd pipe, EngineStream stream);

} // namespace quarnel::backup::direct
