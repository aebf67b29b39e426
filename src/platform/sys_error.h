// The failure of a system call as data: what was done, to what, and errno.
// Code below the edge branches on the number (`is(ENOENT)`), never on a text;
// the texts are made only where an answer leaves for the page or the log, in
// the two renderings the program has always shown:
//  - os_text():    "No such file or directory (os error 2)"
//  - plain_text(): "No such file or directory"
// A file that opened but is not what was asked for (a FIFO where a regular
// file was wanted, a file past its limit, a folder swapped while it was
// opened, a symbolic link on a path that must have none) carries a fault
// instead, with its own fixed text.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quarnel::platform {

enum class SysFault : std::uint8_t {
    Os, // errno says it all
    NotRegular, // "not a regular file"
    TooLarge, // "file is larger than {limit} bytes"
    Changed, // "changed while it was opened"
    NotFolder, // a path part is no folder (errno ENOTDIR)
    LinkOnTheWay, // a symbolic link before the last part (errno ELOOP)
    LinkAtTheEnd, // the last part is a symbolic link (errno ELOOP)
};

struct SysError {
    std::string operation; // "open", "openat2", "read", "unlinkat", "mkdir"...
    std::filesystem::path path; // the path, or the entry name of an fd-relative call; may be empty
    int error_number = 0;
    SysFault fault = SysFault::Os;
    std::uint64_t limit = 0; // TooLarge: the byte limit

    // "{operation} {path}: {os_text()}".
    std::string text() const;
    // The OS text with its number, or the fault's text.
    std::string os_text() const;
    // The OS text alone (strerror), or the fault's text.
    std::string plain_text() const;
    bool is(int code) const { return error_number == code; }
    bool is(SysFault kind) const { return fault == kind; }
};

template<typename T> using SysResult = std::expected<T, SysError>;

std::unexpected<SysError> sys_failure(
    std::string operation, const std::filesystem::path& path, int error_number);
std::unexpected<SysError> sys_fault(
    std::string operation, const std::filesystem::path& path, SysFault fault, std::uint64_t limit = 0);

// At the edge: the answer the page or the log has always had, the OS text.
inline std::unexpected<core::CommandError> fail_os(const SysError& error)
{
    return core::fail(error.os_text());
}

// At the edge of the callers that have always shown the plain text.
inline std::unexpected<core::CommandError> fail_plain(const SysError& error)
{
    return core::fail(error.plain_text());
}

} // namespace quarnel::platform
