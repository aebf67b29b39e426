// The failure of a system call as data (core/sys_error.h), how platform makes
// one, and how the edge turns one into a command's failure that keeps it.
#pragma once

#include "core/result.h"
#include "core/sys_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quarnel::platform {

using core::SysError;
using core::SysFault;

template<typename T> using SysResult = std::expected<T, SysError>;

std::unexpected<SysError> sys_failure(
    std::string operation, const std::filesystem::path& path, int error_number);
std::unexpected<SysError> sys_fault(
    std::string operation, const std::filesystem::path& path, SysFault fault, std::uint64_t limit = 0);

// At the edge: a command's failure told as `prefix` and the OS text of the
// error (the answer the page or the log has always had), keeping the system
// error itself: the one place where a failed call becomes text. The plain
// variant gives strerror's text alone, for the callers that always showed it.
core::CommandError os_failure(const SysError& error, std::string_view prefix = {});
core::CommandError plain_failure(const SysError& error, std::string_view prefix = {});
// The same for a std::error_code of the standard library's calls (its errno
// kept when it is a system error) and for a bare errno.
core::CommandError os_failure(const std::error_code& error, std::string_view prefix = {});
core::CommandError os_failure(int error_number, std::string_view prefix = {});
// "KQZ::" + code + "::" + the OS text, the code and the system error kept.
core::CommandError os_failure(core::ErrorCode code, const SysError& error);
core::CommandError os_failure(core::ErrorCode code, const std::error_code& error);
core::CommandError os_failure(core::ErrorCode code, int error_number);

// The failure of a function returning a Result, as os_failure makes it.
template<typename... Args> std::unexpected<core::CommandError> fail_os(Args&&... args)
{
    return std::unexpected(os_failure(std::forward<Args>(args)...));
}

// As fail_os with a prefix, the failure's kind beside the same text.
template<typename Error>
std::unexpected<core::CommandError> fail_os_as(
    core::ErrorCode code, const Error& error, std::string_view prefix)
{
    core::CommandError failure = os_failure(error, prefix);
    failure.with_code(code);
    return std::unexpected(std::move(failure));
}

inline std::unexpected<core::CommandError> fail_plain(const SysError& error, std::string_view prefix = {})
{
    return std::unexpected(plain_failure(error, prefix));
}

} // namespace quarnel::platform
