#include "core/command_error.h"

#include <cstring>
#include <fmt/format.h>

namespace quarnel::core {

bool CommandError::is_coded(ErrorCode code) const
{
    std::string prefix = coded_error(code, "");
    return m_text.starts_with(prefix);
}

std::string coded_error(ErrorCode code, std::string_view detail)
{
    return fmt::format("KQZ::{}::{}", error_code_name(code), detail);
}

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string os_error_text(const std::error_code& error)
{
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
