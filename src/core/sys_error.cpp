/*
 * The texts ask first whether the fault has a fixed wording and only then turn to error_number.
 * text() is built on os_text(), and plain_text() takes the same two steps with another rendering
 * of the errno. Of these methods, only code_name() falls back on fault_errno; the texts read
 * error_number as it stands.
 */
#include "core/sys_error.h"

#include "core/command_error.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace quarnel::core {

namespace {

// The fixed text of a fault that is not an errno; none for SysFault::Os and
// the faults errno names well.
std::optional<std::string> fault_text(const SysError& error)
{
    switch (error.fault) {
    case SysFault::NotRegular:
        return "not a regular file";
    case SysFault::TooLarge:
        return fmt::format("file is larger than {} bytes", error.limit);
    case SysFault::Changed:
        return "changed while it was opened";
    case SysFault::NotRecorded:
        return "the file is not made: the program cannot write its list of unfinished files in its data, "
               "runtime or temporary folder, which would let it remove the file after a crash";
    // These are worded from error_number, so a NotFolder reads as ENOTDIR's text only if that
    // number was set along with the fault.
    case SysFault::Os:
    case SysFault::NotFolder:
    case SysFault::LinkOnTheWay:
    case SysFault::LinkAtTheEnd:
        break;
    }
    return std::nullopt;
}

} // namespace

int fault_errno(SysFault fault)
{
    switch (fault) {
    case SysFault::NotFolder:
        return ENOTDIR;
    case SysFault::LinkOnTheWay:
    case SysFault::LinkAtTheEnd:
        return ELOOP;
    case SysFault::NotRecorded:
        return ENOLCK;
    case SysFault::Os:
    case SysFault::NotRegular:
    case SysFault::TooLarge:
    case SysFault::Changed:
        break;
    }
    return 0;
}

std::string SysError::text() const
{
    return fmt::format("{} {}: {}", operation, path_to_utf8_lossy(path), os_text());
}

std::string SysError::os_text() const
{
    if (auto fixed = fault_text(*this)) return *fixed;
    return os_error_text(error_number);
}

std::string SysError::plain_text() const
{
    if (auto fixed = fault_text(*this)) return *fixed;
    // The text is copied into the returned string before this buffer goes out of scope.
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

std::string SysError::code_name() const
{
    // A number that is set wins over the fault. With 0 there, NotFolder still gives "ENOTDIR",
    // while TooLarge has no errno either and ends in the empty name.
    int number = error_number != 0 ? error_number : fault_errno(fault);
    if (number == 0) return {};
    if (const char* name = strerrorname_np(number)) return name;
    return fmt::format("E{}", number);
}

} // namespace quarnel::core
