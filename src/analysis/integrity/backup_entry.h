// Entries of a backup folder reached without following a link: the property
// lists, the index and its companions, and every stored file.
//
// A backup folder is outside input, and a link inside it (or one swapped in
// while a check runs) must not make the program read something elsewhere. So
// the folder is held open and every name below it is walked one component at
// a time, each opened relative to the folder before it with O_NOFOLLOW: what
// is finally opened lies inside the folder by construction, whatever changes
// in between. Blocking on the file system only; a BackupRoot may be used by
// any number of threads at once (it is only read).
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::analysis::integrity {

// Why an entry cannot be used: it does not exist, the system refused to show
// or open it, or it is something the backup never holds there (a link, a
// folder, a FIFO, a name with "." or "..").
enum class EntryStatus : std::uint8_t { Missing, Unreadable, Invalid };

// "missing", "unreadable" or "invalid".
std::string_view status_text(EntryStatus status);

template<typename T> using EntryResult = std::expected<T, EntryStatus>;

// a + b, or the largest value when the sum does not fit: byte counts of a
// backup are added this way.
constexpr std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A relative name made of normal components only: not empty, no leading
// "/", no "." or ".." component (repeated and trailing separators are none).
bool is_normal_relative_path(std::string_view relative_path);

// True when `path` is `folder` or lies below it, compared component by
// component ("/a/bc" is not inside "/a/b"). Both should be canonical. Pure.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A backup folder held open by its canonical path. Move-only.
class BackupRoot {
public:
    // Opens the folder (which the caller has canonicalised). Fails with the OS
    // error text.
    static Result<BackupRoot> open(const std::filesystem::path& canonical_folder);

    const std::filesystem::path& path() const { return m_path; }

    // Opens the regular file at `relative_name` ("Manifest.db", "ab/ab12..."):
    // each component must be a normal one (no leading "/", no "." or ".."),
    // else Invalid; a component that does not exist gives Missing; a link
    // anywhere, or a last component that is no regular file (a folder, a
    // FIFO, a device), gives Invalid; any other refusal gives Unreadable. The
    // file is opened read-only and without blocking.
    EntryResult<core::UniqueFd> open_file(std::string_view relative_name) const;

    // A folder directly below the root (a store folder), opened as a folder
    // of a relative name is entered: never through a link; Missing,
    // Unreadable or Invalid (a link) as above, Unreadable for anything that
    // is no folder.
    EntryResult<core::UniqueFd> open_folder(std::string_view name) const;

    // The regular file `name` directly in the open folder `dir`, checked and
    // opened as the last component of open_file is.
    static EntryResult<core::UniqueFd> open_file_at(int dir, const std::string& name);

    int fd() const { return m_fd.get(); }

    // The entry at `relative_name` without opening it: the components as
    // above, a link anywhere gives Invalid, Missing and Unreadable as above;
    // any kind of file is accepted. Gives its path below the folder as named
    // (not canonicalised), which only stays inside the folder as long as no
    // link is swapped in: open_file is the safe road to the content.
    EntryResult<std::filesystem::path> resolve(std::string_view relative_name) const;

private:
    BackupRoot(std::filesystem::path path, core::UniqueFd fd)
        : m_path(std::move(path))
        , m_fd(std::move(fd))
    {
    }

    struct Parent {
        core::UniqueFd folder; // closed when it is the root itself
        int fd = -1;
        std::string name;
    };
    EntryResult<Parent> enter_parent(std::string_view relative_name) const;

    std::filesystem::path m_path;
    core::UniqueFd m_fd;
};

// What reading an open file to its end gave: the bytes counted (saturating at
// the maximum), or Unreadable for a failed read. Uses `buffer` for every read.
EntryResult<std::uint64_t> count_file_bytes(int fd, std::span<std::byte> buffer);

// The whole content of an open file when it holds at most `max_bytes`. Fails
// with "file is larger than {} bytes" or the OS text of a failed read.
Result<std::string> read_open_file(int fd, std::size_t max_bytes);

} // namespace quarnel::analysis::integrity
