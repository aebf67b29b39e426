/*
 * Makes SysError values for failed calls and turns them into a CommandError that carries both the
 * text and the error. The overloads of os_failure differ in what they start from: a bare errno is
 * first wrapped in a SysError, and a std::error_code goes through sys_of and with_sys. Those
 * taking an ErrorCode build their prefix from it, then attach the code itself.
 */
#include "platform/sys_error.h"

#include <fmt/format.h>
#include <optional>

namespace quarnel::platform {

std::unexpected<SysError> sys_failure(
    std::string operation, const std::filesystem::path& path, int error_number)
{
    return std::unexpected(SysError { std::move(operation), path, error_number });
}

std::unexpected<SysError> sys_fault(
    std::string operation, const std::filesystem::path& path, SysFault fault, std::uint64_t limit)
{
    // The errno is derived from the fault, so the two cannot disagree.
    return std::unexpected(SysError { std::move(operation), path, core::fault_errno(fault), fault, limit });
}

namespace {

// The errno of a std::error_code that is a system error, else none.
std::optional<SysError> sys_of(const std::error_code& error)
{
    // Both categories hold errno values on Linux; a number from another category would be misread
    // as one.
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return std::nullopt;
    // A std::error_code names no call and no path, so both stay empty.
    return SysError { {}, {}, error.value() };
}

core::CommandError with_sys(std::optional<SysError> sys, std::string text)
{
    if (!sys) return core::CommandError(std::move(text));
    return core::CommandError(std::move(*sys), std::move(text));
}

} // namespace

core::CommandError os_failure(const SysError& error, std::string_view prefix)
{
    return core::CommandError(error, fmt::format("{}{}", prefix, error.os_text()));
}

core::CommandError plain_failure(const SysError& error, std::string_view prefix)
{
    return core::CommandError(error, fmt::format("{}{}", prefix, error.plain_text()));
}

core::CommandError os_failure(const std::error_code& error, std::string_view prefix)
{
    // The text comes from the error code itself, so a category that sys_of turns down still gets
    // its message.
    return with_sys(sys_of(error), fmt::format("{}{}", prefix, core::os_error_text(error)));
}

core::CommandError os_failure(int error_number, std::string_view prefix)
{
    return os_failure(SysError { {}, {}, error_number }, prefix);
}

core::CommandError os_failure(core::ErrorCode code, const SysError& error)
{
    // coded_error with an empty text gives just the prefix, and the OS text follows it.
    return os_failure(error, core::coded_error(code, "")).with_code(code);
}

core::CommandError os_failure(core::ErrorCode code, const std::error_code& error)
{
    return os_failure(error, core::coded_error(code, "")).with_code(code);
}

core::CommandError os_failure(core::ErrorCode code, int error_number)
{
    return os_failure(SysError { {}, {}, error_number }, core::coded_error(code, "")).with_code(code);
}

} // namespace quarnel::platform
