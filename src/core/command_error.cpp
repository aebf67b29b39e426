/*
 * Finds, builds and rewords failure texts that may carry a code after "KQZ::". In code(), a code
 * given to the object goes before one in its text, which is searched only when none was given.
 * coded_error lays out the form that code_in_text reads back. Rewording replaces the text alone,
 * so code, parameters and system error stay with the failure.
 */
#include "core/command_error.h"

#include <cstring>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

constexpr std::string_view code_mark = "KQZ::";

bool is_code_char(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

std::optional<ErrorCode> code_in_text(std::string_view text)
{
    // A mark without a proper code after it is passed over: in "KQZ::x KQZ::DEVICE_LOCKED" the
    // second mark counts.
    for (auto at = text.find(code_mark); at != std::string_view::npos; at = text.find(code_mark, at + 1)) {
        auto rest = text.substr(at + code_mark.size());
        std::size_t length = 0;
        while (length < rest.size() && is_code_char(rest[length]))
            ++length;
        if (length == 0) continue;
        // The code has to end at "::" or at the end of the text, so "KQZ::DEVICE_LOCKED2" is not
        // taken for DEVICE_LOCKED.
        if (length != rest.size() && !rest.substr(length).starts_with("::")) continue;
        // The first well-formed mark decides: if its name is not in the list the result is none,
        // even when a known code follows.
        return parse_error_code(rest.substr(0, length));
    }
    return std::nullopt;
}

std::optional<ErrorCode> CommandError::code() const
{
    if (m_code) return m_code;
    return code_in_text(m_text);
}

bool CommandError::is_coded(ErrorCode code) const
{
    // The empty detail leaves "::" at the end of the prefix, and that is part of the match.
    std::string prefix = coded_error(code, "");
    return m_text.starts_with(prefix);
}

std::optional<ErrorCode> CommandError::code_beside() const
{
    // A text that holds a different code does not count as holding this one, so m_code is still
    // returned.
    if (!m_code || code_in_text(m_text) == m_code) return std::nullopt;
    return m_code;
}

std::string_view CommandError::param(std::string_view name) const
{
    // The view points into m_params and lasts only while that entry is unchanged. An empty result
    // can mean a missing parameter or an empty value.
    for (const auto& param : m_params)
        if (param.name == name) return param.value;
    return {};
}

CommandError& CommandError::with_param(std::string name, std::string value)
{
    for (auto& param : m_params) {
        if (param.name != name) continue;
        param.value = std::move(value);
        return *this;
    }
    m_params.push_back({ std::move(name), std::move(value) });
    return *this;
}

CommandError CommandError::retold(std::string text) const&
{
    CommandError copy = *this;
    copy.m_text = std::move(text);
    return copy;
}

CommandError CommandError::retold(std::string text) &&
{
    m_text = std::move(text);
    return std::move(*this);
}

CommandError CommandError::prefixed(std::string_view prefix) const&
{
    // Behind a plain prefix the code is still found by code_in_text, which searches the whole
    // text, but is_coded no longer holds.
    return retold(fmt::format("{}{}", prefix, m_text));
}

std::string coded_error(ErrorCode code, std::string_view detail)
{
    return fmt::format("KQZ::{}::{}", error_code_name(code), detail);
}

std::string os_error_text(int error_number)
{
    // Has to live until the text is formatted, since the result may point into it.
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string os_error_text(const std::error_code& error)
{
    // Values of these two categories are errno numbers; a number from another category would get
    // an unrelated description, so its own message is used.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

std::string coded_io_error(ErrorCode code, int error_number)
{
    return coded_error(code, os_error_text(error_number));
}

std::string coded_io_error(ErrorCode code, const std::error_code& error)
{
    return coded_error(code, os_error_text(error));
}

} // namespace quarnel::core
