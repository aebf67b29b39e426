// The file-system calls the tree makes, each failure naming the operation and
// the path, and the two ways a file or a folder is made safely:
//  - AtomicFile: a temporary file beside the target, written, flushed,
//    renamed into place; removed on any failure, so the target holds its old
//    bytes or the new ones, never a part. Every writer that replaces or
//    creates a whole file goes through it.
//  - PrivateDir: a folder made with mode 0700 in one step and checked with
//    lstat to be a folder of this user that nobody else may enter.
// Blocking on the file system only; any thread.
#pragma once

#include "core/result.h"
#include "platform/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace quarnel::platform {

// The file-system failures are system-call failures (platform/sys_error.h).
using FsError = SysError;
template<typename T> using FsResult = SysResult<T>;

// The mode a new file gets from a plain open with 0666: the process's umask
// applied (read without changing it).
std::uint32_t default_file_mode();

// What stat tells of a file.
struct FileStatus {
    std::uint32_t mode = 0; // type and permission bits
    std::uint32_t uid = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0; // st_dev
    std::uint64_t inode = 0;
    std::uint64_t links = 0; // st_nlink
    std::int64_t modified_seconds = 0; // st_mtim
    std::int64_t modified_nanoseconds = 0;

    bool is_regular() const;
    bool is_directory() const;
    bool is_link() const;
    bool is_fifo() const;
    // The same file: device and inode.
    bool same_file(const FileStatus& other) const { return device == other.device && inode == other.inode; }
    std::uint32_t permissions() const { return mode & 07777; }
};

// The facts of a stat structure, for the platform's own fd-relative calls.
FileStatus file_status_of(const struct stat& info);

// stat and lstat; a path holding a NUL fails with EINVAL.
FsResult<FileStatus> file_status(const std::filesystem::path& path);
FsResult<FileStatus> link_status(const std::filesystem::path& path);
// fstat of an open file.
FsResult<FileStatus> open_file_status(int fd);

// What stat tells, with the inode's change time too: a file rewritten in place
// whose modification time was put back still shows a new change time.
struct StatusWithChange {
    FileStatus status;
    std::int64_t changed_seconds = 0; // st_ctim
    std::int64_t changed_nanoseconds = 0;
};

// What tells that a file is the same, unchanged, without reading it: the
// same device and inode, size, modification and change times (nanoseconds).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const StatusWithChange& status);

// stat (links followed); a path holding a NUL fails with EINVAL.
FsResult<StatusWithChange> file_status_with_change(const std::filesystem::path& path);
// fstat of an open file, with the change time.
FsResult<StatusWithChange> open_file_status_with_change(int fd);
// fstatat of the entry `name` of the open folder `folder`, a link not
// followed (it tells of the link itself), with the change time.
FsResult<StatusWithChange> entry_status_with_change(int folder, const char* name);

// Whether this user may create entries in the folder at `path` (access with
// W_OK|X_OK, the real user's rights): EROFS on a read-only file system, EACCES
// or EPERM where the rights say no.
FsResult<void> may_write_into(const std::filesystem::path& path);

// mkdir with `mode` (the umask applies); its parent must exist. EEXIST when
// anything stands at `path`.
FsResult<void> make_folder(const std::filesystem::path& path, std::uint32_t mode);

// mkdir of `path` and of every missing folder above it, mode 0777 with the
// umask applied; nothing when it is a folder already. Fails with the first
// mkdir's error (EEXIST where a file stands in the way), path = `path`.
FsResult<void> make_folders(const std::filesystem::path& path);

// The absolute path with every link on it resolved (realpath); ENOENT for a
// part that is missing, path = `path`.
FsResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// The canonical path, or `path` itself when it does not resolve.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);
// The absolute path with the links of the part that exists resolved and the
// rest appended (weakly_canonical), for a folder that may not exist yet.
FsResult<std::filesystem::path> weakly_canonical_path(const std::filesystem::path& path);
// The target a link names (readlink), path = `path`.
FsResult<std::filesystem::path> link_target(const std::filesystem::path& path);

// mkdtemp: `pattern` ends in "XXXXXX", replaced to name a new folder with
// mode 0700; answers the folder made.
FsResult<std::filesystem::path> make_temporary_folder(const std::filesystem::path& pattern);

// Renames `from` to `to` only when nothing stands at `to` (EEXIST otherwise):
// an export never replaces a file the user already has. renameat2's
// RENAME_NOREPLACE alone: folders, and file systems known to keep it.
FsResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// How a finished file gets a name where nothing stands, on a file system
// that may refuse renameat2's RENAME_NOREPLACE (ntfs-3g, exfat-fuse and
// other FUSE file systems, the kernel's NFS client answer EINVAL):
//  - Rename: renameat2 with RENAME_NOREPLACE;
//  - Link: a hard link at the final name, which fails on any name that
//    exists (EEXIST), then the temporary name removed: no moment without a
//    whole file under one of the two names (ntfs-3g, NFS);
//  - Reserve: where links are refused too (exFAT, FAT), the final name is
//    made exclusively (O_EXCL, EEXIST when taken) and named as an
//    unfinished output (platform/unfinished_outputs.h), then replaced by the
//    finished file with a plain rename, which replaces only that empty
//    reservation; a kill between the two leaves the reservation to the next
//    start's sweep.
enum class NoReplaceWay : std::uint8_t { Rename, Link, Reserve };
std::string_view no_replace_way_name(NoReplaceWay way); // "rename", "link", "reserve"

// The rename of the files of one destination folder: its file system's way
// is learned at the first refusal (a way is given up only when the next one
// works there) and kept for that file system (its device) while the process
// runs, so that a destination costs one refused call, not one a file. One
// thread at a time.
class NoReplaceRenamer {
public:
    explicit NoReplaceRenamer(const std::filesystem::path& folder);
    // As rename_no_replace, by the folder's way.
    FsResult<void> place(const std::filesystem::path& from, const std::filesystem::path& to);
    NoReplaceWay way() const { return m_way; }

private:
    FsResult<void> link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to);
    FsResult<void> reserve_then_rename(const std::filesystem::path& from, const std::filesystem::path& to);
    void learned(NoReplaceWay way);

    std::optional<std::uint64_t> m_device;
    NoReplaceWay m_way = NoReplaceWay::Rename;
};

#if QUARNEL_TEST_HOOKS
// Makes the file system of `folder` take `way` from now on, as if learned,
// for a test of the fallbacks on a file system that keeps the flag.
void force_no_replace_way(const std::filesystem::path& folder, NoReplaceWay way);
#endif

// A file being written under a temporary name beside its target. Move-only.
class AtomicFile {
public:
    // Whether commit() makes the bytes durable before renaming them into
    // place, and the new name after. Scratch copies, which a crash makes
    // worthless anyway, skip it.
    enum class Flush : std::uint8_t { Yes, No };

    // Creates ".{target name}.quarnel-{pid}-{n}.tmp" beside `target`
    // exclusively with mode 0600 (temporary_name_for), named in the register
    // of unfinished outputs until it is renamed or removed
    // (platform/unfinished_outputs.h); `mode` is given to it when it is
    // committed. ECANCELED once the process has begun to end.
    static FsResult<AtomicFile> create(
        const std::filesystem::path& target, std::uint32_t mode, Flush flush = Flush::Yes);
    // As create, for a file the user exports to a name of their choosing:
    // where the folder's file system refuses the name (exFAT, FAT: ':' '?'
    // ..., see core::name_refused), the file is made for its portable name
    // (core::portable_file_name) instead, which commit() then gives only
    // where nothing stands ("stem_1.ext", "stem_2.ext"... after it), never
    // replacing a file the user did not name. target() tells the name.
    static FsResult<AtomicFile> create_for_export(
        const std::filesystem::path& target, std::uint32_t mode, Flush flush = Flush::Yes);
    // Whether create_for_export took the portable name.
    bool portable_name() const { return m_portable; }

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    int fd() const { return m_fd; }
    const std::filesystem::path& target() const { return m_target; }
    const std::filesystem::path& temporary_path() const { return m_temporary; }

    // With Flush::Yes, every full window of `writeback_window` bytes written
    // is handed to the disk at once (sync_file_range, not waited for), so
    // that the flush of commit() overlaps the writing instead of following
    // it, and a large file never piles up in dirty pages.
    FsResult<void> write(std::span<const std::byte> bytes);
    FsResult<void> write(std::string_view bytes);
    static constexpr std::uint64_t writeback_window = 8 << 20;
    // Gives the file its mode, flushes it (Flush::Yes), closes it and renames
    // it over the target. Whatever fails, the temporary file is gone after.
    FsResult<void> commit();
    // The next name to try when `taken` exists already, or none to give up.
    using NextName = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& taken)>;
    // As commit(), but the file is renamed only to a name where nothing
    // stands (rename_no_replace): a taken one goes on to `next_name`'s. The
    // name the file got; whatever fails, the temporary file is gone after.
    FsResult<std::filesystem::path> commit_as_new(const NextName& next_name);
    // Drops the temporary file now; the target is untouched.
    void discard();

private:
    FsResult<void> close_for_rename();
    void renamed_to(const std::filesystem::path& target);
    friend class AtomicFileBatch;
    AtomicFile(std::filesystem::path target, std::filesystem::path temporary, int fd, std::uint32_t mode,
        Flush flush);
    FsError failure(std::string operation, const std::filesystem::path& path, int error_number);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    std::uint32_t m_mode = 0600;
    Flush m_flush = Flush::Yes;
    bool m_done = false;
    bool m_portable = false;
    std::uint64_t m_written = 0;
    std::uint64_t m_written_back = 0; // bytes handed to the disk so far
};

// The longest name of a folder entry the file systems the program writes to allow.
inline constexpr std::size_t max_name_bytes = 255;

// The temporary name of an AtomicFile for the target name `name`:
// ".{name}.quarnel-{pid}-{counter}.tmp", the name cut at the start of a
// character so that the whole fits max_name_bytes.
std::string temporary_name_for(std::string_view name, std::uint64_t counter);

// Many AtomicFiles committed together, for an export of many files: each is
// closed under its temporary name as it is finished (its writing begun), and
// commit() makes them all durable, flushed side by side so that the file
// system commits them together, before any is renamed into place, then
// flushes each folder once. So, as with
// AtomicFile::commit, a target appears only with its full content, and a
// crash leaves none half-written. Dropped before commit(), it removes the
// temporary files. Move-only.
class AtomicFileBatch {
public:
    AtomicFileBatch() = default;
    AtomicFileBatch(AtomicFileBatch&&) noexcept = default;
    AtomicFileBatch& operator=(AtomicFileBatch&&) = delete;
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    ~AtomicFileBatch();

    // Gives `file` its mode and closes it (no flush); it waits for commit().
    // A failure drops the file.
    FsResult<void> finish(AtomicFile file);
    // Flushes, then renames every finished file over its target, in the order
    // finished. A failing flush renames none; a failing rename stops there.
    // The batch is empty after, whatever failed.
    FsResult<void> commit();
    // The same, but each file is renamed only to a name where nothing stands,
    // a taken one going on to `next_name`'s (AtomicFile::commit_as_new): for
    // each file in the order finished, the name it got, or why it got none
    // (a failing flush: every file). The batch is empty after.
    std::vector<FsResult<std::filesystem::path>> commit_as_new(const AtomicFile::NextName& next_name);

private:
    // What finish() leaves to commit()'s flush, not handing it to the disk
    // at once.
    static constexpr std::uint64_t small_rest = 64 << 10;
    struct Finished {
        std::filesystem::path temporary;
        std::filesystem::path target;
    };
    void discard();
    int flush_all() const;
    std::vector<Finished> m_finished;
};

// Removes `path` while it names the open file `fd` (the same device and
// inode); a file put at the name since is not the program's to remove. For
// the program's own files that it made exclusively, never for user data.
void remove_name_of_open_file(const std::filesystem::path& path, int fd);

// A file created exclusively at its final name (O_EXCL, no link followed):
// EEXIST, as a code, tells that the name is taken, and nothing anyone else
// made is ever replaced. Until close() keeps it, the file is the program's own
// unfinished output: discard() (and the destructor) remove it, and only while
// its name still names the open file (the same device and inode, which the
// open descriptor keeps from being reused). A batch that judges its files
// late keeps them open until then. User data is removed only by the deletion
// guard (backup/deletion). Move-only.
class ExclusiveFile {
public:
    // Unfinished::Named names the file in the register of unfinished outputs
    // (platform/unfinished_outputs.h) from its creation: discard() forgets
    // it, and its owner forgets it once it is placed under its final name
    // (forget_unfinished_output); ECANCELED once the process has begun to end.
    enum class Unfinished : bool { No, Named };
    static FsResult<ExclusiveFile> create(
        const std::filesystem::path& path, std::uint32_t mode, Unfinished unfinished = Unfinished::No);

    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&&) = delete;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    int fd() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    // The bytes written through write() so far.
    std::uint64_t bytes_written() const { return m_written; }

    FsResult<void> write(std::span<const std::byte> bytes);
    FsResult<void> write(std::string_view bytes);
    // Closes the file and keeps it.
    FsResult<void> close();
    // Closes the file and removes it while its name still names it; nothing
    // once close() kept it.
    void discard();

private:
    ExclusiveFile(std::filesystem::path path, int fd);

    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_written = 0;
    bool m_done = false; // kept or removed
    bool m_named_unfinished = false;
};

// Writes `bytes` to `target` through an AtomicFile.
FsResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
    std::uint32_t mode, AtomicFile::Flush flush = AtomicFile::Flush::Yes);
// The same through AtomicFile::create_for_export: the path written.
FsResult<std::filesystem::path> write_export_file_atomically(
    const std::filesystem::path& target, std::string_view bytes, std::uint32_t mode);

// A folder only this user may enter. Nothing is removed when it goes: its
// owner decides (a session, a copy guard).
class PrivateDir {
public:
    // Makes `path` with mode 0700 in one step (its parent must exist) and
    // checks with lstat that what now stands there is a folder, not a link,
    // owned by this user with no access for others. Fails with the mkdir's
    // error (EEXIST for a path that exists), or "lstat" / "check" errors.
    static FsResult<PrivateDir> make(const std::filesystem::path& path);
    // Accepts an existing folder that passes the same check, or makes it.
    static FsResult<PrivateDir> make_or_accept(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit PrivateDir(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    static FsResult<PrivateDir> checked(const std::filesystem::path& path);

    std::filesystem::path m_path;
};

} // namespace quarnel::platform
