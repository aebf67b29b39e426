// The failure of every command: one UTF-8 text, plain or coded
// ("KQZ::" + code + "::" + detail), handed to the page unchanged.
#pragma once

#include "core/error_code.h"

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quarnel::core {

class CommandError {
public:
    CommandError() = default;
    explicit CommandError(std::string text)
        : m_text(std::move(text))
    {
    }

    const std::string& text() const& { return m_text; }
    std::string text() && { return std::move(m_text); }
    bool is_coded(ErrorCode code) const;

    bool operator==(const CommandError&) const = default;

private:
    std::string m_text;
};

// "KQZ::" + code + "::" + detail; the detail may be empty or hold "::" itself.
std::string coded_error(ErrorCode code, std::string_view detail);

// The system's description of an error number, a blank and the number:
// "Permission denied (os error 13)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// "KQZ::" + code + "::" + the OS error text of `error_number`.
std::string coded_io_error(ErrorCode code, int error_number);
std::string coded_io_error(ErrorCode code, const std::error_code& error);

} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::coded_error;
using core::coded_io_error;
using core::CommandError;
using core::os_error_text;
} // namespace quarnel
