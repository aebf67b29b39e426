// The logging targets of the running application: a console stream and two
// files in the application log folder, "Quarnel.log" (the display name) and
// "quarnel.log" (the package name). Every record of every level and target is
// written, one line each: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message",
// stamped in UTC. Nothing may log a password, a key or decrypted content.
//
// Each file is kept under 5,000,000 bytes: before a write that would take a
// non-empty file past that size, the file is renamed to
// "NAME_YYYY-MM-DD_HH-MM-SS.log" (UTC) and a new one started; of the renamed
// files the newest five are kept. A renamed file whose name is already taken
// first moves the older one aside with ".bak" added; those count among the
// five, so nothing piles up.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

enum class ConsoleTarget : std::uint8_t { StandardOutput, StandardError, Off };

inline constexpr std::uint64_t max_log_file_bytes = 5'000'000;
inline constexpr std::size_t kept_rotated_log_files = 5;

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// One log line with its line break, the stamp in UTC, the level in capitals
// ("ERROR", "WARN", "INFO", "DEBUG", "TRACE").
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
    spdlog::level::level_enum level, std::string_view message);

struct LogFileSettings {
    std::filesystem::path dir;
    std::string name; // the file is NAME.log
    std::uint64_t max_bytes = max_log_file_bytes;
    std::size_t keep = kept_rotated_log_files;
    LogClock clock {}; // the rotation stamps; the system clock when empty
};

// One log file with rotation by size. Not thread-safe: its sink serialises
// the writes.
class RotatingLogFile {
public:
    // Creates the folder, opens (or creates) NAME.log for appending, rotates
    // it at once when it has already reached the maximum, and deletes the
    // rotated files beyond the newest `keep`. Fails with the text of the
    // failed folder creation or open.
    static Result<std::unique_ptr<RotatingLogFile>> open(LogFileSettings settings);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Appends one line, rotating first when it would not fit. Write failures
    // are dropped: logging never fails its caller.
    void write(std::string_view line);

    std::filesystem::path path() const;

private:
    explicit RotatingLogFile(LogFileSettings settings);
    Result<void> reopen();
    void rotate();
    void prune(std::size_t keep);

    LogFileSettings m_settings;
    core::UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

struct LoggingSettings {
    ConsoleTarget console = ConsoleTarget::StandardOutput;
    // The application log folder; no files when absent.
    std::optional<std::filesystem::path> log_dir;
    std::vector<std::string> file_names { "Quarnel", "quarnel" };
    std::uint64_t max_file_bytes = max_log_file_bytes;
};

// Installs the targets for every logger, present and future. A file that
// cannot be opened is left out, with a warning on the other targets. Called
// once by start-up on the main thread before the event loop runs.
void set_up_logging(const LoggingSettings& settings);

} // namespace quarnel::app
