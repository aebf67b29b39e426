// The private scratch area: the one place where decrypted backup data may live.
//
// Layout, under the scratch root:
//   kqz_decrypted_pid_<pid>_<suffix>/   decrypted files of one unlocked backup of process <pid>
//   kqz_decrypted_pid_<pid>_<suffix>/.pid  optional marker: the owner's process ID as decimal text
//   kqz_diagnostics_staging_<pid>/      the diagnostics bundle's staging folder (never swept)
//
// Invariants:
//   1. Decrypted data is written only below a root that scratch_root() accepted:
//      a real directory of this user with mode 0700.
//   2. A decrypted folder lives while its owner process runs. It goes when its
//      backup is closed, when its process exits or panics on the main thread
//      (remove_decrypted_dirs_of), or at the next sweep once its owner is gone.
//   3. The sweep and the clean-up act only on entries directly in the root,
//      never follow a symbolic link, and never touch anything outside the root.
//   4. Once the process begins to end, the area is closed: no folder of this
//      process can be made in the root any more, and the clean-up then removes
//      every folder of this process, whatever a worker that still runs is
//      doing inside it (see remove_decrypted_dirs_of for why nothing a late
//      worker writes survives).
#pragma once

#include "core/result.h"
#include "platform/files/paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::runtime {

inline constexpr std::string_view decrypted_dir_prefix = "kqz_decrypted_pid_";
inline constexpr std::string_view pid_marker_name = ".pid";

// The scratch root: "kqz_scratch" in $XDG_RUNTIME_DIR when that is set, else
// "kqz_scratch-<uid>" in the temporary folder (which other users share).
// Created with mode 0700 in one step, then checked with lstat to be a real
// directory owned by this user with mode 0700; anything else is refused, so
// that decrypted data never lands in a folder someone else controls.
// Blocks briefly; any thread.
Result<std::filesystem::path> scratch_root();

// The owner's process ID from a decrypted folder's name: the decimal text
// between the prefix and the next "_" (or the end). An optional leading "+",
// then ASCII digits only, at most 4294967295; anything else gives none.
std::optional<std::uint32_t> parse_decrypted_dir_pid(std::string_view name);

// The process ID in `folder`/.pid: the whole file as UTF-8 with white space
// trimmed at both ends, read as the same decimal text. A missing, unreadable,
// non-UTF-8 or oversized (over 4 KiB) file, or one that is not a regular file,
// gives none. Blocks briefly.
std::optional<std::uint32_t> read_pid_marker(const std::filesystem::path& folder);

// Whether a process with this ID runs: 0 never does; an ID that does not fit
// the system's process-ID type never does (no signal is sent for it);
// otherwise the signal-0 probe, where "not permitted" (someone else's
// process) counts as running.
bool is_process_alive(std::uint32_t pid);

// Removes the decrypted folders directly in `root` whose owner process no
// longer runs or cannot be told, and every symbolic link directly in it (the
// link itself, not counted); returns how many folders went. A missing root
// gives 0. The only failure: "Failed to read scratch parent directory: TEXT"
// when the root cannot be listed. Blocks on the file system; any thread.
Result<std::size_t> sweep_stale_scratch(const std::filesystem::path& root);

// Makes a private folder (platform::PrivateDir::make) directly in the scratch
// root for this process's decrypted data, unless the area has been closed;
// then it fails with ESHUTDOWN and makes nothing. Every folder of decrypted
// data is made through here. Any thread; never waits for the clean-up.
platform::FsResult<platform::PrivateDir> make_scratch_folder(const std::filesystem::path& path);

// Closes the area for good (this process is ending): make_scratch_folder
// refuses from now on, and this waits, at most until `deadline`, for the
// folders that are being made at this moment (never for one that the calling
// thread itself is making). True when none is left in the making. Any thread;
// any number of times.
bool close_scratch_area(std::chrono::steady_clock::time_point deadline);

// Deletes every directory directly in `root` (symbolic links are neither
// followed nor deleted) whose name carries `pid`, with everything in it, pass
// after pass, until a pass finds none or `deadline` passes (a second pass
// runs even past it); true when the last pass found none. Each folder is
// first renamed (keeping `pid` in its name, so that a later sweep still knows
// its owner): the paths that workers hold then lead nowhere, and what they
// try to create there fails. Failures are skipped. Calls on several threads
// at once take their passes one after the other (a call waits for another's,
// which end by that one's deadline), so that none returns while another is
// still removing. The exit and panic clean-up, after close_scratch_area; any
// thread.
bool remove_decrypted_dirs_of(
    const std::filesystem::path& root, std::uint32_t pid, std::chrono::steady_clock::time_point deadline);

#if QUARNEL_TEST_HOOKS
// Opens the area again, for test programs that run the exit clean-up in
// their own process and go on making folders.
void reopen_scratch_area_for_testing();
#endif

} // namespace quarnel::runtime
