// The files the program is writing in folders it does not own (an export's
// temporary files in the user's folder, a photo export's partial files): each
// is named here from the moment it is created until it is renamed into place
// or removed, and written down, as it is created, in a list of this process's
// own ("unfinished-outputs/PID.list" in the application's data folder; the
// list, and the folders made for it, exist only while a file is unfinished). So
// the exit clean-up removes what an interrupted run leaves behind, and the
// next start what a run that was killed left (backup/deletion removes them,
// and only while a name still names the file that was made).
//
// A list holds one line a file: the device and inode numbers in decimal, the
// path's length in bytes, and the path, each followed by one blank but the
// path, which a line feed ends (a path may hold any byte but NUL, so its
// length, not the line feed, tells where it ends). A file is first written
// down before its creation, with device 0 and, in the inode's place, the
// time of its naming (a kill between the creation and the line would
// otherwise leave a file no list names), and again, with its identity, once
// made, unless its file system keeps a birth time that tells it
// (born_at_its_naming: the naming's line then stands for it); the last
// line of a path holds.
//
// Any thread. The lock is held across each creation, so that the clean-up
// that closes the register either sees a file or keeps it from being made.
#pragma once

#include "platform/sys_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// A file named before its creation is made at once after: a later start
// takes a file born within this long after a name's naming as the one named.
inline constexpr std::int64_t unfinished_output_creation_window_ns = 10'000'000'000;

// Whether a file born at `born_ns` is the one named at `named_at_ns` (both
// in nanoseconds of the coarse real-time clock; 0: not known).
inline bool born_at_its_naming(std::int64_t born_ns, std::int64_t named_at_ns)
{
    return named_at_ns > 0 && born_ns >= named_at_ns
        && born_ns - named_at_ns <= unfinished_output_creation_window_ns;
}

struct UnfinishedOutput {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // For a file not identified: when it was named, in nanoseconds of the
    // coarse real-time clock, the one file systems stamp a birth with
    // (0: not known).
    std::int64_t named_at_ns = 0;
    // False for a file named before its creation by a process that ended
    // before it could write down what it made (or whether it made it).
    bool identified() const { return device != 0 || inode != 0; }
    bool operator==(const UnfinishedOutput&) const = default;
};

// Creates `path` exclusively (O_EXCL, no link followed, write only, `mode`)
// and names it in the register. Fails with the open's error, or ECANCELED
// once the register is closed (the process is ending).
SysResult<int> create_unfinished_output(const std::filesystem::path& path, std::uint32_t mode);

// The file at `path` is no longer unfinished: renamed into place, or removed.
void forget_unfinished_output(const std::filesystem::path& path);

// Closes the register, so that no unfinished file is made from now on, and
// answers the files it names; waits for the lock until `deadline` at most
// (none when a creation held it that long). The list stays until
// remove_unfinished_output_list.
std::optional<std::vector<UnfinishedOutput>> close_unfinished_outputs(
    std::chrono::steady_clock::time_point deadline);

// Removes this process's list (after its files were removed).
void remove_unfinished_output_list();

// The folder of the lists; none without a data folder (then the files are
// named in memory only).
std::optional<std::filesystem::path> unfinished_output_folder();

// The process ID a list's file name gives ("4242.list"); none for any other name.
std::optional<std::uint32_t> unfinished_output_list_owner(std::string_view file_name);

// The files a list names, each path once with its last line, in the order
// they were first named; a line cut short (a process killed while writing it) ends
// the reading. Empty when the list cannot be read.
std::vector<UnfinishedOutput> read_unfinished_output_list(const std::filesystem::path& list);

#if QUARNEL_TEST_HOOKS
// Opens the register again after close_unfinished_outputs, for a test that
// runs the exit clean-up inside its own process.
void reopen_unfinished_outputs();
#endif

} // namespace quarnel::platform
