#include "backup/direct/engine_output.h"

#include "core/ascii_text.h"
#include "core/command_error.h"
#include "core/utf8.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <span>
#include <unistd.h>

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

// First matching row wins. Standard output knows two phrases more, and needs
// "backup failed" where standard error takes "failed" alone.
constexpr std::array<ErrorRule, 6> stdout_error_rules = {
    space_rule,
    ErrorRule { { "operation not permitted" }, ErrorCode::TargetNotWritable, ErrorDetail::Line },
    locked_rule,
    unreachable_rule,
    ErrorRule { { "could not perform backup protocol version exchange" }, ErrorCode::DeviceProtocolFailed,
        ErrorDetail::Line },
    ErrorRule { { "backup failed", "error", "could not", "abort" }, {}, ErrorDetail::RawLine },
};

constexpr std::array<ErrorRule, 4> stderr_error_rules = {
    space_rule,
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
            if (!state.error) state.error = std::string(line);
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
        else
            m_line.push_back(c);
    }
}

void EngineLineSplitter::finish()
{
    end_line();
}

void EngineLineSplitter::end_line()
{
    if (m_line.empty()) return;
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
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    splitter.finish();
}

} // namespace quarnel::backup::direct
