// The failure of every command: one UTF-8 text, plain or coded
// ("KQZ::" + code + "::" + detail), handed to the page unchanged, and what
// kind of failure it is, kept up to the command edge so that no layer has to
// read the text back: a code with its parameters (which the reply carries
// beside the text when the text does not hold the code), and the failed
// system call when there was one.
#pragma once

#include "core/error_code.h"
#include "core/sys_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarnel::core {

// One parameter of a coded failure, which the page's words fill in.
struct ErrorParam {
    std::string name;
    std::string value;

    bool operator==(const ErrorParam&) const = default;
};
using ErrorParams = std::vector<ErrorParam>;

class CommandError {
public:
    CommandError() = default;
    explicit CommandError(std::string text)
        : m_text(std::move(text))
    {
    }
    // A failure of a known kind that answers `text`.
    CommandError(ErrorCode code, std::string text, ErrorParams params = {})
        : m_text(std::move(text))
        , m_code(code)
        , m_params(std::move(params))
    {
    }
    // A failed system call that answers `text`.
    CommandError(SysError sys, std::string text)
        : m_text(std::move(text))
        , m_sys(std::move(sys))
    {
    }

    const std::string& text() const& { return m_text; }
    std::string text() && { return std::move(m_text); }

    // The failure's code: the one it was given, else the one its text
    // carries ("KQZ::CODE::…", after any prefix a layer added).
    std::optional<ErrorCode> code() const;
    bool is(ErrorCode code) const { return this->code() == code; }
    // True when the text itself starts with "KQZ::" + code.
    bool is_coded(ErrorCode code) const;
    // The code the reply must carry beside the text: the failure's code when
    // its text does not already hold it.
    std::optional<ErrorCode> code_beside() const;

    const ErrorParams& params() const { return m_params; }
    // The value of a parameter, or an empty text.
    std::string_view param(std::string_view name) const;
    CommandError& with_param(std::string name, std::string value);
    // Gives the failure a kind (text, parameters and system error kept).
    CommandError& with_code(ErrorCode code)
    {
        m_code = code;
        return *this;
    }

    // The failed system call, when the failure is one.
    const SysError* sys() const { return m_sys ? &*m_sys : nullptr; }
    bool is_sys(int error_number) const { return m_sys && m_sys->is(error_number); }

    // The same failure told in other words (a notice that replaces the
    // sentence, a prefix a caller adds): code, parameters and system error kept.
    CommandError retold(std::string text) const&;
    CommandError retold(std::string text) &&;
    CommandError prefixed(std::string_view prefix) const&;

    bool operator==(const CommandError&) const = default;

private:
    std::string m_text;
    std::optional<ErrorCode> m_code;
    ErrorParams m_params;
    std::optional<SysError> m_sys;
};

// "KQZ::" + code + "::" + detail; the detail may be empty or hold "::" itself.
std::string coded_error(ErrorCode code, std::string_view detail);

// The code a text carries ("KQZ::CODE" at its start or after a prefix,
// followed by "::" or the end), or none.
std::optional<ErrorCode> code_in_text(std::string_view text);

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
using core::ErrorParam;
using core::ErrorParams;
using core::os_error_text;
} // namespace quarnel
