// The failure of a system call as data (core/sys_error.h), how platform makes
// one, and how the edge turns one into a command's failure that keeps it.
#pragma once

#include "core/result.h"
#include "core/sys_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quarnel::platform {

using core::SysError;
using core::SysFault;

template<typename T> using SysResult = std::expected<T, SysError>;

std::unexpected<SysError> sys_failure(
    std::string operation, const std::filesystem::path& path, int error_number);
std::unexpected<SysError> sys_fault(
    std::string operation, const std::filesystem::path& path, SysFault fault, std::uint64_t limit = 0);

// At the edge: the answer the page or the log has always had, the OS text;
// the failure keeps the system error itself.
inline std::unexpected<core::CommandError> fail_os(const SysError& error)
{
    return core::fail(error, error.os_text());
}

// At the edge of the callers that have always shown the plain text.
inline std::unexpected<core::CommandError> fail_plain(const SysError& error)
{
    return core::fail(error, error.plain_text());
}

} // namespace quarnel::platform
