#include "backup/direct/engine_output.h"

#include "core/ascii_text.h"
#include "core/command_error.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"

#include <array>
#include <charconv>
#include <fmt/format.h>
#include <span>

namespace quarnel::backup::direct {

namespace {

// How a recognised line sets `error`.
enum class ErrorDetail : std::uint8_t {
    Code105, // the coded error with the detail "ErrorCode 105"
    Line, // the coded error with the whole line as detail
    RawLine, // the line itself, uncoded, only while no error is recorded
};

struct ErrorRule {
    std::array<std::string_view, 4> phrases; // any of them (empty ones never match)
    ErrorCode code;
    ErrorDetail detail;
};

struct PhaseRule {
    std::array<std::string_view, 3> phrases;
    std::string_view phase;
};

constexpr ErrorRule space_rule { { "insufficient free disk space", "errorcode 105" },
    ErrorCode::DiskSpaceInsufficient, ErrorDetail::Code105 };
constexpr ErrorRule locked_rule { { "password protected", "device is locked" }, ErrorCode::DeviceLocked,
    ErrorDetail::Line };
constexpr ErrorRule unreachable_rule { { "could not connect to lockdownd", "no device found" },
    ErrorCode::DeviceUnreachable, ErrorDetail::Line };

// The system's own texts (strerror) that the engine prints when it cannot
// write the backup: a folder it may not write, a read-only volume, a full one.
constexpr ErrorRule unwritable_rule { { "operation not permitted", "permission denied",
                                          "read-only file system" },
    ErrorCode::TargetNotWritable, ErrorDetail::Line };
// Standard error takes the other two texts as well; "operation not
// permitted" alone stays unrecognised there, as it always was.
constexpr ErrorRule stderr_unwritable_rule { { "permission denied", "read-only file system" },
    ErrorCode::TargetNotWritable, ErrorDetail::Line };
constexpr ErrorRule volume_full_rule { { "no space left on device" }, ErrorCode::DiskSpaceInsufficient,
    ErrorDetail::Line };

// Lines the engine prints that are no error of the backup: "Could not read
// Status.plist!" comes from its own final look at the snapshot state, which
// the waiter makes itself.
constexpr std::array<std::string_view, 1> harmless_lines = { "could not read status.plist" };

// First matching row wins. Standard output knows two phrases more, and needs
// "backup failed" where standard error takes "failed" alone.
constexpr std::array<ErrorRule, 7> stdout_error_rules = {
    space_rule,
    volume_full_rule,
    unwritable_rule,
    locked_rule,
    unreachable_rule,
    ErrorRule { { "could not perform backup protocol version exchange" }, ErrorCode::DeviceProtocolFailed,
        ErrorDetail::Line },
    ErrorRule { { "backup failed", "error", "could not", "abort" }, {}, ErrorDetail::RawLine },
};

constexpr std::array<ErrorRule, 6> stderr_error_rules = {
    space_rule,
    volume_full_rule,
    stderr_unwritable_rule,
    locked_rule,
    unreachable_rule,
    ErrorRule { { "error", "failed", "could not", "abort" }, {}, ErrorDetail::RawLine },
};

constexpr std::array<PhaseRule, 6> phase_rules = {
    PhaseRule { { "enter passcode", "waiting for passcode", "passcode" }, "awaiting_passcode" },
    PhaseRule { { "insufficient free disk space", "errorcode 105" }, "insufficient_space" },
    PhaseRule { { "starting backup", "negotiated protocol" }, "handshake" },
    PhaseRule { { "receiving files", "received" }, "receiving" },
    PhaseRule { { "writing files", "writing " }, "writing" },
    PhaseRule { { "backup successful" }, "succeeded" },
};

template<std::size_t N>
bool contains_any(std::string_view lower, const std::array<std::string_view, N>& phrases)
{
    for (auto phrase : phrases)
        if (!phrase.empty() && lower.find(phrase) != lower.npos) return true;
    return false;
}

void apply_error_rules(
    EngineOutputState& state, std::span<const ErrorRule> rules, std::string_view lower, std::string_view line)
{
    for (const auto& rule : rules) {
        if (!contains_any(lower, rule.phrases)) continue;
        switch (rule.detail) {
        case ErrorDetail::Code105:
            state.error = coded_error(rule.code, "ErrorCode 105");
            break;
        case ErrorDetail::Line:
            state.error = coded_error(rule.code, line);
            break;
        case ErrorDetail::RawLine:
            if (!state.error && !contains_any(lower, harmless_lines)) state.error = std::string(line);
            break;
        }
        return;
    }
}

void apply_percent(EngineOutputState& state, std::string_view line)
{
    if (auto percent = parse_progress_percent(line)) state.percent = percent;
}

} // namespace

void push_recent_output_line(std::deque<std::string>& lines, std::string_view line)
{
    if (core::ascii_trim(line).empty()) return;
    if (lines.size() >= kept_output_lines) lines.pop_front();
    lines.emplace_back(line);
}

void handle_engine_stdout_line(EngineOutputState& state, std::string_view line)
{
    push_recent_output_line(state.recent_lines, line);
    std::string lower = core::ascii_lower(line);
    apply_error_rules(state, stdout_error_rules, lower, line);
    apply_percent(state, line);
    for (const auto& rule : phase_rules) {
        if (!contains_any(lower, rule.phrases)) continue;
        state.phase = std::string(rule.phase);
        break;
    }
}

void handle_engine_stderr_line(EngineOutputState& state, std::string_view line)
{
    push_recent_output_line(state.recent_lines, line);
    apply_error_rules(state, stderr_error_rules, core::ascii_lower(line), line);
    apply_percent(state, line);
}

std::optional<float> parse_progress_percent(std::string_view line)
{
    std::string lower = core::ascii_lower(line);
    bool candidate = lower.find('[') != lower.npos || lower.find("progress") != lower.npos
        || lower.find("transfer") != lower.npos || lower.find("received") != lower.npos;
    if (!candidate) return std::nullopt;
    // A per-file bar, "(1.2 MB/6.0 MB)", tells about one file, not the backup.
    if (line.find('/') != line.npos && line.find('(') != line.npos) return std::nullopt;
    auto sign = line.find('%');
    if (sign == line.npos || sign == 0) return std::nullopt;
    auto begin = sign;
    while (begin > 0 && ((line[begin - 1] >= '0' && line[begin - 1] <= '9') || line[begin - 1] == '.'))
        --begin;
    std::string_view figure = line.substr(begin, sign - begin);
    if (figure.empty()) return std::nullopt;
    float value = 0;
    auto [end, error] = std::from_chars(figure.data(), figure.data() + figure.size(), value);
    if (error != std::errc {} || end != figure.data() + figure.size()) return std::nullopt;
    if (!(value >= 0.0f && value < 99.9f)) return std::nullopt;
    return value;
}

void EngineLineSplitter::feed(std::string_view bytes)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n')
            end_line();
        else if (m_line.size() < max_engine_line_bytes)
            m_line.push_back(c);
        else
            ++m_cut_bytes;
    }
}

void EngineLineSplitter::finish()
{
    end_line();
}

void EngineLineSplitter::end_line()
{
    if (m_line.empty()) return;
    if (m_cut_bytes > 0) {
        // Back to the start of a character, so that a cut inside one does not
        // make the whole line undecodable.
        std::size_t end = m_line.size();
        std::size_t back = 0;
        while (back < 3 && end > back && core::is_utf8_continuation(m_line[end - 1 - back]))
            ++back;
        if (end > back && (static_cast<unsigned char>(m_line[end - 1 - back]) & 0x80) != 0) {
            std::size_t lead = end - 1 - back;
            auto first = static_cast<unsigned char>(m_line[lead]);
            std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (lead + length > end) {
                m_cut_bytes += end - lead;
                m_line.resize(lead);
            }
        }
        m_line += fmt::format(" [… {} bytes cut]", m_cut_bytes);
        m_cut_bytes = 0;
    }
    if (core::is_valid_utf8(m_line)) {
        auto trimmed = core::ascii_trim(m_line);
        if (!trimmed.empty()) m_on_line(trimmed);
    }
    m_line.clear();
}

void read_engine_stream(std::shared_ptr<SharedEngineOutput> output, core::UniqueFd pipe, EngineStream stream)
{
    EngineLineSplitter splitter([&](std::string_view line) {
        auto guard = output->mutex.lock();
        if (stream == EngineStream::Stdout)
            handle_engine_stdout_line(output->state, line);
        else
            handle_engine_stderr_line(output->state, line);
    });
    char buffer[8192];
    while (true) {
        auto got = platform::read_some(pipe.get(), std::span(buffer));
        if (!got || *got == 0) break;
        splitter.feed(std::string_view(buffer, *got));
    }
    splitter.finish();
    pipe = {};
    {
        std::lock_guard lock(output->readers_mutex);
        --output->open_readers;
    }
    output->readers_done.notify_all();
}

void SharedEngineOutput::wait_for_readers(std::chrono::milliseconds limit)
{
    std::unique_lock lock(readers_mutex);
    readers_done.wait_for(lock, limit, [&] { return open_readers <= 0; });
}

} // namespace quarnel::backup::direct
