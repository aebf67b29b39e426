// The register of unfinished outputs: the files the program is writing in
// folders it does not own (an export's temporary files in the user's folder,
// a photo export's partial files), from the moment each gets its name until
// it is renamed into place or removed. The exit clean-up removes what an
// interrupted run leaves; the next start removes what a killed run left.
//
// States of a file:
//   anonymous   made with O_TMPFILE in its folder, nameless: a kill frees it;
//   recorded    its identity (device, inode) and its folder's identity are in
//               the list, the file still nameless (or under the owner's
//               temporary name, below);
//   named       linked under its name; in the list and in memory;
//   done        renamed into place (forget), or removed ("X" line, forget).
// On a file system that cannot make a nameless file (FUSE drives, exFAT) a
// file is made under its name, exclusively and empty, and its identity is
// written down before any byte is written to it; the process's own temporary
// name ".NAME.quarnel-PID-N.tmp" is written down ("N" line) before its file
// is made, too.
//
// Invariants:
//   - no byte is written to a file before its identity is in the list: a
//     kill leaves no content under a name the list does not tie to its file
//     (at most an empty file, where nameless files cannot be made);
//   - a name without an identity ("N") is only ever the owner's temporary
//     name, which no other program makes;
//   - when no list can be written, no file is made at all (the export fails
//     with ENOLCK): nothing unfinished is ever known in memory only.
//
// A later start removes a file a list names only where it proves the
// program made it (backup/deletion, remove_unfinished_output): the name,
// never followed if it is a link, still names a regular file of this user,
// of the recorded identity (or, for an "N" line, under the owner's own
// temporary name with one link), in the folder of the recorded identity,
// and the name carries the program's mark. The lists are read only where they
// are the register's: the folder "unfinished-outputs" of the application's
// data folder (else "kqz_unfinished-outputs" of the runtime or temporary
// folder, where the data folder cannot be written), opened without following a
// link and owned by this user, mode 0700; a list is a regular file of this
// user named "PID.list" (1 <= PID < 2^22), at most max_list_bytes, whose
// header names the same PID (or that is empty or holds a header cut short,
// naming nothing: a run killed as it began its list). Its run is over unless a process of that ID
// runs now that started at the time the header gives (same boot): a list of
// an ID now reused by another process is swept all the same.
//
// List format: a header "quarnel-unfinished-outputs 2 PID BOOT-ID START\n"
// (START: the process's start in clock ticks after boot, /proc/PID/stat),
// then lines
//   "F DEV INO FOLDER-DEV FOLDER-INO LENGTH PATH\n"   a file and its identity
//   "N FOLDER-DEV FOLDER-INO LENGTH PATH\n"           a temporary name, before its file
//   "X LENGTH PATH\n"                                 the path is done
// with numbers in decimal and the path absolute, in its normal form, of
// LENGTH bytes (a path may hold any byte but NUL; the length tells where it
// ends). The last line of a path holds; a line cut short (a kill while it
// was written) ends the reading.
//
// Any thread. The lock is held across each creation, so that the clean-up
// that closes the register either sees a file or keeps it from being made.
#pragma once

#include "core/handles.h"
#include "platform/sys_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// A list holds what one run had unfinished at once; a larger one is not the program's.
inline constexpr std::size_t max_list_bytes = 16 << 20;

struct UnfinishedOutput {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The folder the file was made in (its path's parent as it was then).
    std::uint64_t folder_device = 0;
    std::uint64_t folder_inode = 0;
    // False for a temporary name written down before its file was made, by a
    // process that ended before it wrote what it made.
    bool identified() const { return device != 0 || inode != 0; }
    bool operator==(const UnfinishedOutput&) const = default;
};

// Creates `path` exclusively (no link followed, write only, `mode`) and
// names it in the register. Fails with the OS error (EEXIST when the name
// is taken), ENOLCK when no list can be written, or ECANCELED once the
// register is closed (the process is ending).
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

// The register's folders, the data folder's first; none without either.
std::vector<std::filesystem::path> unfinished_output_folders();

// The process ID a list's file name gives ("4242.list", 1 <= ID < 2^22,
// no sign or leading zero); none for any other name.
std::optional<std::uint32_t> unfinished_output_list_owner(std::string_view file_name);

// Whether `name` is a temporary name the process `owner` makes
// (".NAME.quarnel-OWNER-N.tmp", with "-journal", "-wal" or "-shm" behind it).
bool is_temporary_name_of(std::string_view name, std::uint32_t owner);

// A list as read from the register's folder.
struct UnfinishedOutputList {
    std::uint32_t owner = 0;
    std::string boot_id; // "-" when not known
    std::uint64_t started = 0; // 0 when not known
    std::vector<UnfinishedOutput> files; // each path once, with its last line, in order of first naming
};

// The list's contents (format above); none for anything but a list of the
// format whose header names `owner`.
std::optional<UnfinishedOutputList> parse_unfinished_output_list(
    std::string_view content, std::uint32_t owner);

// A list of a run that is over, found in one of the register's folders.
struct StaleUnfinishedOutputList {
    std::filesystem::path path;
    core::UniqueFd folder;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    UnfinishedOutputList list;
};

// The lists of the register's folders whose runs are over (this process's
// own ID counts as over: it has written nothing yet when the start sweeps),
// with what each names. Lists that are no list of the register's are left
// out and left alone; so are the folders that are not the register's own.
std::vector<StaleUnfinishedOutputList> stale_unfinished_output_lists();

// Removes a stale list once its files were removed, while its name still
// names the list that was read.
void remove_stale_unfinished_output_list(const StaleUnfinishedOutputList& list);

#if QUARNEL_TEST_HOOKS
// Opens the register again after close_unfinished_outputs, for a test that
// runs the exit clean-up inside its own process.
void reopen_unfinished_outputs();
// Makes the register take nameless files as refused (as FUSE drives refuse
// them), for the tests of the other way.
void refuse_nameless_files_for_test(bool refuse);
#endif

} // namespace quarnel::platform
