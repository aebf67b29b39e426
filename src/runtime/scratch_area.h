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

#include <atomic>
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

// The bound on what the area holds. Only decrypted files that must be files
// (the index and the databases SQLite and the readers open) are kept there;
// listings read sizes from the index and exports and thumbnails decrypt
// straight into their destination or memory, so that a camera roll of tens
// of gigabytes never passes through it. The area lies in the runtime folder,
// a RAM-backed file system of a tenth of the machine's memory that the whole
// desktop shares: the files this process keeps there may take at most three
// quarters of its size (and never more than 4 GiB), and each must fit in
// what is free there now, a reserve of 1 MiB left for the others. Running
// out is a failure (ErrorCode::ScratchAreaFull), never a shorter answer.
inline constexpr std::uint64_t scratch_bound_cap_bytes = 4ull << 30;
inline constexpr std::uint64_t scratch_free_reserve_bytes = 1ull << 20;

// Room taken in the area for one decrypted file, given back when it goes
// (with the file it stands for). Move-only; any thread.
class ScratchReservation {
public:
    ScratchReservation() = default;
    ScratchReservation(ScratchReservation&& other) noexcept
        : m_bytes(std::exchange(other.m_bytes, 0))
    {
    }
    ScratchReservation& operator=(ScratchReservation&& other) noexcept;
    ScratchReservation(const ScratchReservation&) = delete;
    ScratchReservation& operator=(const ScratchReservation&) = delete;
    ~ScratchReservation();
    std::uint64_t bytes() const { return m_bytes; }

private:
    friend Result<ScratchReservation> reserve_scratch(const std::filesystem::path&, std::uint64_t);
    explicit ScratchReservation(std::uint64_t bytes)
        : m_bytes(bytes)
    {
    }
    std::uint64_t m_bytes = 0;
};

// Takes room for `bytes` of decrypted data to be written below `where` (a
// folder of the area). Fails with ScratchAreaFull (param "folder", the
// area's folder) when the bound or the file system's free space leaves no
// room. Blocks for one statvfs; any thread.
Result<ScratchReservation> reserve_scratch(const std::filesystem::path& where, std::uint64_t bytes);

// The failure of a write into the area that ran out of room (ENOSPC, EDQUOT
// or the bound): ScratchAreaFull, the text naming `where` and `detail`.
core::CommandError scratch_area_full(const std::filesystem::path& where, std::string_view detail);
// The same around the failure that ran out of room, its system error kept.
core::CommandError scratch_area_full(const std::filesystem::path& where, const core::CommandError& cause);
// Whether a failed write into the area ran out of room.
bool is_out_of_room(int error_number);

// What this process holds reserved now, and the most it held since the
// start (or the last reset).
std::uint64_t scratch_bytes_reserved();
std::uint64_t scratch_peak_bytes();
void reset_scratch_peak();

#if QUARNEL_TEST_HOOKS
// Opens the area again, for test programs that run the exit clean-up in
// their own process and go on making folders.
void reopen_scratch_area_for_testing();
#endif

} // namespace quarnel::runtime
