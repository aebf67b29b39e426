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
//
// It lives in core so that a command's failure (CommandError) can keep it up
// to the edge; platform makes them (platform/sys_error.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarnel::core {

enum class SysFault : std::uint8_t {
    Os, // errno says it all
    NotRegular, // "not a regular file"
    TooLarge, // "file is larger than {limit} bytes"
    Changed, // "changed while it was opened"
    NotFolder, // a path part is no folder (errno ENOTDIR)
    LinkOnTheWay, // a symbolic link before the last part (errno ELOOP)
    LinkAtTheEnd, // the last part is a symbolic link (errno ELOOP)
    NotRecorded, // no list of unfinished files can be written (errno ENOLCK)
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
    // The errno's symbolic name ("EINVAL"), "E{number}" for one the C
    // library does not name; a fault that is not an errno gives its errno's
    // name, or "" when it has none.
    std::string code_name() const;
    bool is(int code) const { return error_number == code; }
    bool is(SysFault kind) const { return fault == kind; }

    bool operator==(const SysError&) const = default;
};

// The errno a fault stands for (ENOTDIR, ELOOP), or 0.
int fault_errno(SysFault fault);

} // namespace quarnel::core
