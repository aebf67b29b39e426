// Result<T>: a value or the CommandError that explains why there is none.
//
// Every fallible function returns a Result; with -Werror a dropped one does not
// compile. QZ_TRY propagates a failure with an early return; QZ_MUST is for what
// cannot fail and raises the panic exception when it does.
#pragma once

#include "core/command_error.h"
#include "core/panic.h"

#include <expected>
#include <string>
#include <utility>

namespace quarnel::core {

template<typename T> class [[nodiscard]] Result : public std::expected<T, CommandError> {
public:
    using std::expected<T, CommandError>::expected;
};

inline std::unexpected<CommandError> fail(std::string text)
{
    return std::unexpected(CommandError(std::move(text)));
}

// A coded text, "KQZ::" + code + "::" + detail.
inline std::unexpected<CommandError> fail(ErrorCode code, std::string_view detail)
{
    return std::unexpected(CommandError(code, coded_error(code, detail)));
}

// A failure of a known kind whose text stays the sentence it has always been;
// the code and the parameters travel beside it.
inline std::unexpected<CommandError> fail_as(ErrorCode code, std::string text, ErrorParams params = {})
{
    return std::unexpected(CommandError(code, std::move(text), std::move(params)));
}

// A failed system call, told as `text`.
inline std::unexpected<CommandError> fail(SysError sys, std::string text)
{
    return std::unexpected(CommandError(std::move(sys), std::move(text)));
}

inline std::unexpected<CommandError> fail(CommandError error)
{
    return std::unexpected(std::move(error));
}

} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::fail;
using core::fail_as;
using core::Result;
} // namespace quarnel

// Evaluates `expr` (a Result); on failure returns its error from the enclosing
// function, otherwise yields the value. The enclosing function must return a
// Result (a lambda using it names its return type). Do not use it in a
// condition or an initializer list: it is a statement expression.
#define QZ_TRY(expr)                                                                                         \
    __extension__({                                                                                          \
        auto qz_result_ = (expr);                                                                            \
        if (!qz_result_.has_value()) [[unlikely]]                                                            \
            return std::unexpected(std::move(qz_result_).error());                                           \
        std::move(qz_result_).value();                                                                       \
    })

// Like QZ_TRY for a Result<void>.
#define QZ_TRY_VOID(expr)                                                                                    \
    do {                                                                                                     \
        auto qz_result_ = (expr);                                                                            \
        if (!qz_result_.has_value()) [[unlikely]]                                                            \
            return std::unexpected(std::move(qz_result_).error());                                           \
    } while (0)

// For what cannot fail: yields the value, or panics with the error's text.
#define QZ_MUST(expr)                                                                                        \
    __extension__({                                                                                          \
        auto qz_result_ = (expr);                                                                            \
        if (!qz_result_.has_value()) [[unlikely]]                                                            \
            ::quarnel::panic(qz_result_.error().text());                                                     \
        std::move(qz_result_).value();                                                                       \
    })
