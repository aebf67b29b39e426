#include "platform/sys_error.h"

namespace quarnel::platform {

std::unexpected<SysError> sys_failure(
    std::string operation, const std::filesystem::path& path, int error_number)
{
    return std::unexpected(SysError { std::move(operation), path, error_number });
}

std::unexpected<SysError> sys_fault(
    std::string operation, const std::filesystem::path& path, SysFault fault, std::uint64_t limit)
{
    return std::unexpected(SysError { std::move(operation), path, core::fault_errno(fault), fault, limit });
}

} // namespace quarnel::platform
