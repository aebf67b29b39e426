/*
 * Reads file status, makes folders, and writes files so that a target name appears only with its
 * whole contents. An AtomicFile writes to a temporary beside its target, closes it with its final
 * mode, then renames it; an AtomicFileBatch takes over such temporaries closed but not yet
 * renamed, flushes them together and renames them afterwards. Where nothing may be replaced,
 * NoReplaceRenamer tries up to three ways and shares what it learns by device, under a lock.
 * ExclusiveFile writes straight to its final name instead. Each writer removes what it has not
 * finished when it is destroyed, and failures carry the operation, the path and an errno value.
 */
#include "platform/files/paths.h"

#include "core/ascii_text.h"
#include "core/command_error.h"
#include "core/file_names.h"
#include "core/handles.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/unfinished_outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

// Shared by all threads: fetch_add gives each attempt a number of its own, which with the process
// id in the name keeps the temporaries of concurrent writers apart.
std::atomic<std::uint64_t> s_temporary_counter { 0 };

// A system call reads c_str() only up to the first NUL, so it would act on a shorter path than the
// one given. Callers answer EINVAL before that can happen.
bool holds_nul(const fs::path& path)
{
    return path.native().find('\0') != std::string::npos;
}

std::unexpected<FsError> fs_failure(std::string operation, const fs::path& path, int error_number)
{
    return std::unexpected(FsError { std::move(operation), path, error_number });
}

} // namespace

std::uint32_t default_file_mode()
{
    // umask() would change the process's mask for a moment, under other
    // threads' feet; /proc tells it without touching it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            auto digits = core::ascii_trim(std::string_view(line).substr(6));
            unsigned mask = 0;
            // The mask is written in octal: "0022" gives 0666 & ~0022 = 0644, and "0077" gives
            // 0600. Digits that do not parse let the loop go on to the fallback below.
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
            if (error == std::errc {} && end != digits.data()) return 0666 & ~mask;
        }
    }
    // Reached when /proc cannot be read or has no usable line; it is the mode that a mask of 022
    // would give.
    return 0644;
}

bool FileStatus::is_regular() const
{
    return S_ISREG(mode);
}

bool FileStatus::is_directory() const
{
    return S_ISDIR(mode);
}

bool FileStatus::is_link() const
{
    return S_ISLNK(mode);
}

bool FileStatus::is_fifo() const
{
    return S_ISFIFO(mode);
}

FileStatus file_status_of(const struct stat& info)
{
    return {
        .mode = info.st_mode,
        .uid = info.st_uid,
        .size = static_cast<std::uint64_t>(info.st_size),
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .links = static_cast<std::uint64_t>(info.st_nlink),
        .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
        .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec),
    };
}

FsResult<FileStatus> file_status(const fs::path& path)
{
    struct stat info { };
    if (holds_nul(path)) return fs_failure("stat", path, EINVAL);
    if (::stat(path.c_str(), &info) != 0) return fs_failure("stat", path, errno);
    return file_status_of(info);
}

// Tells of a link itself where file_status tells of its target. PrivateDir::checked depends on
// this to turn down a link that leads to a folder.
FsResult<FileStatus> link_status(const fs::path& path)
{
    struct stat info { };
    if (holds_nul(path)) return fs_failure("lstat", path, EINVAL);
    if (::lstat(path.c_str(), &info) != 0) return fs_failure("lstat", path, errno);
    return file_status_of(info);
}

FsResult<void> make_folder(const fs::path& path, std::uint32_t mode)
{
    if (holds_nul(path)) return fs_failure("mkdir", path, EINVAL);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return fs_failure("mkdir", path, errno);
    return {};
}

// Folders that exist already are a success here, whereas make_folder answers EEXIST for one.
FsResult<void> make_folders(const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return fs_failure("mkdir", path, error.value());
    return {};
}

FsResult<fs::path> canonical_path(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error) return fs_failure("canonical", path, error.value());
    return canonical;
}

// For callers that can go on with the path as given: a missing file or an unreadable folder on the
// way gives the path back unchanged, and the error is dropped.
fs::path canonical_or_same(const fs::path& path)
{
    auto canonical = canonical_path(path);
    return canonical ? std::move(*canonical) : path;
}

FsResult<fs::path> weakly_canonical_path(const fs::path& path)
{
    std::error_code error;
    // Made absolute first, because weakly_canonical resolves only the leading part that exists: a
    // relative path whose first part is missing would come back relative.
    auto absolute = fs::absolute(path, error);
    if (error) return fs_failure("absolute", path, error.value());
    auto resolved = fs::weakly_canonical(absolute, error);
    if (error) return fs_failure("canonical", path, error.value());
    return resolved;
}

FsResult<fs::path> link_target(const fs::path& path)
{
    std::error_code error;
    auto target = fs::read_symlink(path, error);
    if (error) return fs_failure("readlink", path, error.value());
    return target;
}

FsResult<fs::path> make_temporary_folder(const fs::path& pattern)
{
    if (holds_nul(pattern)) return fs_failure("mkdtemp", pattern, EINVAL);
    // mkdtemp writes the chosen letters over the trailing XXXXXX in place, so it gets a copy, and
    // that copy is then the name of the new folder. A pattern without those six letters fails with
    // EINVAL.
    std::string text = pattern.native();
    if (::mkdtemp(text.data()) == nullptr) return fs_failure("mkdtemp", pattern, errno);
    return fs::path(std::move(text));
}

FsResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The kernel checks for an existing `to` and renames in one step, so no other process can put
    // a file there in between. A taken name answers EEXIST, which callers use as the sign to try
    // another.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(FsError { "rename", to, errno });
    return {};
}

namespace {

// The way each file system (by device) was found to take, for the process's life.
std::mutex s_ways_lock; // guards s_ways
std::unordered_map<std::uint64_t, NoReplaceWay> s_ways;

// A refusal of the way itself, not of this file or name.
bool flag_refused(int error_number)
{
    // EINVAL is the answer of a file system that does not know RENAME_NOREPLACE, ENOSYS that of a
    // kernel without renameat2.
    return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

bool link_refused(int error_number)
{
    // EPERM is what link() answers on a file system without hard links. EINVAL is not among these,
    // unlike in flag_refused.
    return error_number == EPERM || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

} // namespace

std::string_view no_replace_way_name(NoReplaceWay way)
{
    switch (way) {
    case NoReplaceWay::Rename:
        return "rename";
    case NoReplaceWay::Link:
        return "link";
    case NoReplaceWay::Reserve:
        return "reserve";
    }
    return "rename";
}

// Starts from what earlier renamers learned about the folder's device. When the folder cannot be
// asked, m_device stays empty: place() works all the same, but what it learns stays in this
// object. An empty path means the current folder.
NoReplaceRenamer::NoReplaceRenamer(const fs::path& folder)
{
    struct stat info { };
    if (holds_nul(folder) || ::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return;
    m_device = static_cast<std::uint64_t>(info.st_dev);
    std::lock_guard guard(s_ways_lock);
    if (auto found = s_ways.find(*m_device); found != s_ways.end()) m_way = found->second;
}

void NoReplaceRenamer::learned(NoReplaceWay way)
{
    m_way = way;
    if (!m_device) return;
    std::lock_guard guard(s_ways_lock);
    // Only a way further down is learned: two exports to one disk agree.
    auto& known = s_ways[*m_device];
    // std::max needs the enumerators of NoReplaceWay to stand in the order in which place() tries
    // them. A renamer that settles on Link after another has stored Reserve for the same device
    // therefore leaves Reserve stored.
    known = std::max(known, way);
}

// Moves `from` to `to` without replacing anything, falling to the next way when one is refused as
// such. On a disk that answers EINVAL to the flag and EPERM to link(), the first file goes through
// all three ways and Reserve is learned; the next file goes straight to reserve_then_rename.
// EEXIST is handed back in each way, so that the caller can choose another name.
FsResult<void> NoReplaceRenamer::place(const fs::path& from, const fs::path& to)
{
    if (m_way == NoReplaceWay::Rename) {
        auto renamed = rename_no_replace(from, to);
        if (renamed || !flag_refused(renamed.error().error_number)) return renamed;
        // EINVAL may also be the name's own fault: the next way is kept only
        // when it answers for itself.
        auto linked = link_then_unlink(from, to);
        // EEXIST counts as proof too: link() got as far as looking at the name, so the way itself
        // works on this file system.
        if (linked || linked.error().is(EEXIST)) {
            learned(NoReplaceWay::Link);
            return linked;
        }
        // The link failed for a reason of its own, so nothing is learned about the device, the
        // first error is the one reported, and the next file starts with the rename again.
        if (!link_refused(linked.error().error_number)) return renamed;
        auto reserved = reserve_then_rename(from, to);
        if (reserved || reserved.error().is(EEXIST)) learned(NoReplaceWay::Reserve);
        return reserved;
    }
    if (m_way == NoReplaceWay::Link) {
        auto linked = link_then_unlink(from, to);
        if (linked || !link_refused(linked.error().error_number)) return linked;
        auto reserved = reserve_then_rename(from, to);
        if (reserved || reserved.error().is(EEXIST)) learned(NoReplaceWay::Reserve);
        return reserved;
    }
    return reserve_then_rename(from, to);
}

// link() fails with EEXIST when the name is taken, even by a dangling link, and that is what keeps
// an existing file from being replaced. Linking before unlinking means the contents have at least
// one name at each moment; for a short time they have two.
FsResult<void> NoReplaceRenamer::link_then_unlink(const fs::path& from, const fs::path& to)
{
    if (holds_nul(from) || holds_nul(to)) return fs_failure("link", to, EINVAL);
    if (::link(from.c_str(), to.c_str()) != 0) return fs_failure("link", to, errno);
    // Placed: a temporary name that stays is the sweep's, never the file's.
    ::unlink(from.c_str());
    return {};
}

// The last way, for file systems with neither the flag nor hard links: an empty file claims the
// name, then a plain rename replaces that empty file. It relies on create_unfinished_output
// failing with EEXIST for a taken name. Until the rename, others see an empty file under `to`.
FsResult<void> NoReplaceRenamer::reserve_then_rename(const fs::path& from, const fs::path& to)
{
    auto reserved = create_unfinished_output(to, 0600);
    if (!reserved) return std::unexpected(FsError { "create", to, reserved.error().error_number });
    core::UniqueFd reservation(*reserved);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved first, because the clean-up calls below may set errno themselves.
        int error = errno;
        // Only the empty reservation goes, while the name still names it.
        remove_name_of_open_file(to, reservation.get());
        forget_unfinished_output(to);
        return fs_failure("rename", to, error);
    }
    // The name now belongs to a finished file, so it must leave the record of unfinished outputs.
    forget_unfinished_output(to);
    return {};
}

#if QUARNEL_TEST_HOOKS
void force_no_replace_way(const fs::path& folder, NoReplaceWay way)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0) return;
    std::lock_guard guard(s_ways_lock);
    // Set outright and not through std::max, so a test can also go back to an earlier way.
    // Renamers made before this call keep the way they have read.
    s_ways[static_cast<std::uint64_t>(info.st_dev)] = way;
}
#endif

FsResult<FileStatus> open_file_status(int fd)
{
    struct stat info { };
    // There is no path to report for a bare descriptor, so the error names its entry under /proc.
    if (::fstat(fd, &info) != 0) return fs_failure("fstat", fmt::format("/proc/self/fd/{}", fd), errno);
    return file_status_of(info);
}

AtomicFile::AtomicFile(fs::path target, fs::path temporary, int fd, std::uint32_t mode, Flush flush)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_fd(fd)
    , m_mode(mode)
    , m_flush(flush)
{
}

// The source is left with no descriptor and marked done, which makes its destructor do nothing.
// Otherwise it would close the descriptor and unlink the temporary that now belong to the new
// object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_mode(other.m_mode)
    , m_flush(other.m_flush)
    , m_done(std::exchange(other.m_done, true))
    , m_portable(other.m_portable)
    , m_written(other.m_written)
    , m_written_back(other.m_written_back)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

// The temporary lies in the target's own folder because rename() cannot cross file systems. It is
// made with mode 0600, so others cannot read it while it is being written; the mode asked for is
// set at closing. A target such as "docs/" has no file name and fails with EISDIR.
FsResult<AtomicFile> AtomicFile::create(const fs::path& target, std::uint32_t mode, Flush flush)
{
    if (holds_nul(target)) return fs_failure("create", target, EINVAL);
    if (!target.has_filename()) return fs_failure("create", target, EISDIR);
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temporary
            = folder / temporary_name_for(target.filename().native(), s_temporary_counter.fetch_add(1));
        auto fd = create_unfinished_output(temporary, 0600);
        if (fd) return AtomicFile(target, std::move(temporary), *fd, mode, flush);
        // Only a taken name is worth another attempt, and each attempt draws a new number from the
        // counter. Other errors would come back the same, so they end the loop at once.
        if (fd.error().error_number != EEXIST) return std::unexpected(fd.error());
    }
    return fs_failure("create", target, EEXIST);
}

// Tries the name asked for and, only if the file system refuses that name itself, a portable form
// of it in the same folder. The result is then marked m_portable, which makes commit() look for a
// free name instead of replacing a file the user did not mean.
FsResult<AtomicFile> AtomicFile::create_for_export(const fs::path& target, std::uint32_t mode, Flush flush)
{
    auto file = create(target, mode, flush);
    if (file || !target.has_filename()) return file;
    std::string name = target.filename().native();
    if (!core::name_refused(name, file.error().error_number)) return file;
    auto portable = create(target.parent_path() / core::portable_file_name(name), mode, flush);
    if (!portable) return file; // the refusal of the name asked for tells more
    portable->m_portable = true;
    return portable;
}

// The name "a.txt" in process 42 with counter 7 gives ".a.txt.quarnel-42-7.tmp". The mark is 17
// bytes there, which leaves 255 - 1 - 17 = 237 bytes for the name; the 1 is the leading dot.
std::string temporary_name_for(std::string_view name, std::uint64_t counter)
{
    auto mark = fmt::format(".quarnel-{}-{}.tmp", ::getpid(), counter);
    // The name is cut so that the temporary name fits a folder entry (255
    // bytes), at the start of a character.
    std::size_t room = max_name_bytes - 1 - mark.size();
    if (name.size() > room) name = core::utf8_prefix(name, room);
    return fmt::format(".{}{}", name, mark);
}

// Gives the whole file up: the descriptor is closed, the temporary removed and m_done set, so a
// later write or commit answers EBADF. The error number arrives by value, so whatever discard()
// does to errno does not reach the caller.
FsError AtomicFile::failure(std::string operation, const fs::path& path, int error_number)
{
    discard();
    return FsError { std::move(operation), path, error_number };
}

FsResult<void> AtomicFile::write(std::span<const std::byte> bytes)
{
    if (m_done) return fs_failure("write", m_temporary, EBADF);
    auto written = write_all(m_fd, bytes);
    if (!written) return std::unexpected(failure("write", m_temporary, written.error().error_number));
    m_written += bytes.size();
    if (m_flush == Flush::No) return {};
    // Starts the disk on whole windows as they fill, so the final fsync has less left to wait for.
    // If one call writes two and a half windows, two are started here and the half stays for
    // later.
    while (m_written - m_written_back >= writeback_window) {
        // Only a start: commit()'s fsync waits for it and reports its errors.
        (void)::sync_file_range(m_fd, static_cast<off64_t>(m_written_back),
            static_cast<off64_t>(writeback_window), SYNC_FILE_RANGE_WRITE);
        m_written_back += writeback_window;
    }
    return {};
}

FsResult<void> AtomicFile::write(std::string_view bytes)
{
    return write(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Gives the temporary its mode, makes it durable when asked, and closes it.
FsResult<void> AtomicFile::close_for_rename()
{
    if (m_done) return fs_failure("rename", m_temporary, EBADF);
    // fchmod is not subject to the umask, so the file gets exactly m_mode.
    if (::fchmod(m_fd, m_mode) != 0) return std::unexpected(failure("chmod", m_temporary, errno));
    // The data must be on disk before the rename; in the other order a crash could leave the
    // target name on a file whose contents were lost.
    if (m_flush == Flush::Yes && ::fsync(m_fd) != 0)
        return std::unexpected(failure("fsync", m_temporary, errno));
    // m_fd is cleared before the result is known: the number is free after close() even when it
    // fails, and discard() closing it again could hit a descriptor another thread has just opened.
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return std::unexpected(failure("close", m_temporary, errno));
    return {};
}

// The last step of both commits. m_done is set first, so that discard() no longer unlinks the
// temporary's name.
void AtomicFile::renamed_to(const fs::path& target)
{
    m_done = true;
    forget_unfinished_output(m_temporary);
    if (m_flush == Flush::Yes) {
        // The rename itself must survive a crash too; a folder that cannot be
        // synced still holds a whole file.
        fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.is_open()) ::fsync(dir.get());
    }
}

// Places the file under the first free name, starting with the target. The mode, flush and close
// are done once before the loop, since a taken name changes nothing about the contents. m_target
// is left as it was; the name that was used is the result.
FsResult<fs::path> AtomicFile::commit_as_new(const NextName& next_name)
{
    if (auto closed = close_for_rename(); !closed) return std::unexpected(closed.error());
    fs::path target = m_target;
    NoReplaceRenamer renamer(target.has_parent_path() ? target.parent_path() : fs::path("."));
    for (;;) {
        auto renamed = renamer.place(m_temporary, target);
        if (renamed) break;
        std::optional<fs::path> next;
        // next_name is asked only when the name is taken. Any other error, or no further name,
        // ends the attempt and removes the temporary.
        if (renamed.error().error_number == EEXIST) next = next_name(target);
        if (!next) return std::unexpected(failure("rename", target, renamed.error().error_number));
        target = std::move(*next);
    }
    renamed_to(target);
    return target;
}

FsResult<void> AtomicFile::commit()
{
    if (m_portable) {
        // A name the user did not give replaces nothing: the next one is tried.
        std::string name = m_target.filename().native();
        auto dot = name.rfind('.');
        // "report.txt" splits into "report" and ".txt", so the names tried after it are
        // "report_1.txt" and "report_2.txt". A name with no dot, or only a leading one such as
        // ".profile", is all stem and becomes ".profile_1".
        std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
        std::uint32_t n = 0;
        auto placed = commit_as_new([&](const fs::path& taken) -> std::optional<fs::path> {
            // The number is added to the original stem, not to the taken name, so suffixes do not
            // pile up. After 9999 tries the EEXIST goes back to the caller.
            if (++n > 9999) return std::nullopt;
            return taken.parent_path() / fmt::format("{}_{}{}", stem, n, extension);
        });
        if (!placed) return std::unexpected(placed.error());
        // Kept so that target() tells the name really used, which write_export_file_atomically
        // returns.
        m_target = *placed;
        return {};
    }
    if (auto closed = close_for_rename(); !closed) return closed;
    // A plain rename replaces an existing target in one step: readers find the old file or the new
    // one, both whole.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return std::unexpected(failure("rename", m_target, errno));
    renamed_to(m_target);
    return {};
}

AtomicFileBatch::~AtomicFileBatch()
{
    discard();
}

// Only names are left to clean up, as finish() has closed the descriptors. Files already renamed
// must be off the list before this runs.
void AtomicFileBatch::discard()
{
    for (const auto& file : m_finished) {
        ::unlink(file.temporary.c_str());
        forget_unfinished_output(file.temporary);
    }
    m_finished.clear();
}

// Takes the file by value, so on an early return its destructor removes the temporary. Nothing is
// renamed yet: the target stays untouched until one of the commits, which flush the file whatever
// Flush it was created with.
FsResult<void> AtomicFileBatch::finish(AtomicFile file)
{
    if (file.m_done) return fs_failure("close", file.m_temporary, EBADF);
    if (::fchmod(file.m_fd, file.m_mode) != 0)
        return std::unexpected(file.failure("chmod", file.m_temporary, errno));
    // Only a start, so that commit()'s flush finds most of it written. A
    // small rest is left to that flush: handing each small file to the disk
    // by itself costs more than the flush then saves (a bulk export's
    // 10,000 files of 100 bytes spent a seventh of their time here).
    if (file.m_written - file.m_written_back >= small_rest)
        (void)::sync_file_range(
            file.m_fd, static_cast<off64_t>(file.m_written_back), 0, SYNC_FILE_RANGE_WRITE);
    int fd = std::exchange(file.m_fd, -1);
    if (::close(fd) != 0) return std::unexpected(file.failure("close", file.m_temporary, errno));
    // From here the batch owns the temporary file.
    file.m_done = true;
    m_finished.push_back({ std::move(file.m_temporary), std::move(file.m_target) });
    return {};
}

// Every finished file flushed, by many threads at once: the file system
// then commits their flushes together, where one after the other each would
// wait for a commit of its own; the more flushes wait at once, the fewer
// commits serve them all. The threads only wait on the disk, so they are
// threads of their own, more than the data-parallel pool has. Only these
// files are flushed, not whatever else is waiting to be written on the same
// disk (a syncfs would wait for all of that). Answers the first error number
// met, or 0.
int AtomicFileBatch::flush_all() const
{
    constexpr std::size_t max_threads = 64;
    constexpr std::size_t files_a_thread = 16;
    std::atomic<int> failed { 0 };
    std::atomic<std::size_t> next { 0 };
    auto flush = [&] {
        // next++ hands each index to one thread only, so no file is flushed twice. Once an error
        // is recorded, the threads stop taking files, since the commit is going to fail anyway.
        for (std::size_t at = next++; at < m_finished.size() && failed.load() == 0; at = next++) {
            // finish() closed the descriptor that wrote the file, so it is opened again. Flushing
            // works on the file and not on the descriptor, so a read-only one will do.
            core::UniqueFd fd(::open(m_finished[at].temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            int error = 0;
            // The data and the size that reads it back; the times may follow.
            if (!fd.is_open() || ::fdatasync(fd.get()) != 0) error = errno;
            if (error != 0) {
                int none = 0;
                // Stores the error only while `failed` is still 0, so a later failure in another
                // thread does not overwrite the first.
                failed.compare_exchange_strong(none, error);
            }
        }
    };
    // One thread for every 16 files, rounded up: 40 files give (40 + 15) / 16 = 3, and 2000 files
    // give 125, cut to 64. The calling thread is one of them, hence the loop from 1.
    std::size_t count = std::min(max_threads, (m_finished.size() + files_a_thread - 1) / files_a_thread);
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 1; i < count; ++i)
            threads.emplace_back(flush);
    } catch (const std::system_error&) {
        // Fewer threads than asked for flush it all the same.
    }
    // The calling thread takes files like the others, so the work gets done even if no thread
    // could be started.
    flush();
    // The threads use the counters and the lambda on this stack frame, so they must end before it
    // returns.
    for (auto& thread : threads)
        thread.join();
    return failed.load();
}

// Gives one result for each finished file, in the order they were finished: the name used, or the
// error. Unlike commit(), a file that cannot be placed does not stop those after it. The batch is
// empty afterwards.
std::vector<FsResult<fs::path>> AtomicFileBatch::commit_as_new(const AtomicFile::NextName& next_name)
{
    std::vector<FsResult<fs::path>> placed;
    placed.reserve(m_finished.size());
    if (m_finished.empty()) return placed;
    if (int error = flush_all(); error != 0) {
        // A failed flush fails the whole batch, since nothing has been renamed yet. The results
        // are built before discard(), which empties the list they are read from.
        for (const auto& file : m_finished)
            placed.push_back(fs_failure("fsync", file.temporary, error));
        discard();
        return placed;
    }
    std::vector<fs::path> folders;
    // One renamer a folder: its way is asked once, not once a file.
    std::vector<std::pair<fs::path, NoReplaceRenamer>> renamers;
    // The reference holds only until the next call, as emplace_back may move the vector's
    // elements. The loop below therefore asks again at each try, which also covers a next name
    // that lies in another folder.
    auto renamer_for = [&](const fs::path& folder) -> NoReplaceRenamer& {
        for (auto& [known, renamer] : renamers)
            if (known == folder) return renamer;
        return renamers.emplace_back(folder, NoReplaceRenamer(folder)).second;
    };
    for (const auto& file : m_finished) {
        fs::path target = file.target;
        for (;;) {
            auto& renamer = renamer_for(target.has_parent_path() ? target.parent_path() : fs::path("."));
            auto renamed = renamer.place(file.temporary, target);
            if (renamed) {
                placed.push_back(target);
                break;
            }
            std::optional<fs::path> next;
            if (renamed.error().error_number == EEXIST) next = next_name(target);
            // This file is given up alone: its error takes its place in the results and its
            // temporary is removed.
            if (!next) {
                placed.push_back(std::unexpected(renamed.error()));
                ::unlink(file.temporary.c_str());
                break;
            }
            target = std::move(*next);
        }
        forget_unfinished_output(file.temporary);
        auto folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // Each folder is noted once, so a thousand files in one folder cost one fsync of it at the
        // end and not a thousand.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    m_finished.clear();
    for (const auto& folder : folders) {
        core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.is_open()) ::fsync(dir.get());
    }
    return placed;
}

// Flushes everything, then renames in order, replacing existing targets, and stops at the first
// failure. A failed flush leaves all targets as they were; a failed rename leaves the earlier
// files in place.
FsResult<void> AtomicFileBatch::commit()
{
    if (m_finished.empty()) return {};
    auto folder_of
        = [](const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); };
    if (int error = flush_all(); error != 0) {
        // Copied before discard() clears the list. It names the first file of the batch, which
        // need not be the one whose flush failed.
        auto first = m_finished.front().temporary;
        discard();
        return fs_failure("fsync", first, error);
    }
    std::vector<fs::path> folders;
    for (std::size_t at = 0; at < m_finished.size(); ++at) {
        const auto& file = m_finished[at];
        if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
            int error = errno;
            // `file` refers into the vector, so the target is copied before the erase below. If
            // the fourth rename fails, `at` is 3: entries 0 to 2 leave the list and keep their new
            // names, and discard() removes the temporaries from entry 3 on.
            auto target = file.target;
            // Those renamed are in place; the rest go.
            m_finished.erase(m_finished.begin(), m_finished.begin() + static_cast<std::ptrdiff_t>(at));
            discard();
            return fs_failure("rename", target, error);
        }
        forget_unfinished_output(file.temporary);
        auto folder = folder_of(file.target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    m_finished.clear();
    // The renames themselves must survive a crash too.
    for (const auto& folder : folders) {
        core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.is_open()) ::fsync(dir.get());
    }
    return {};
}

// The two parts are checked apart because the descriptor can be closed while the temporary is
// still there, as when the rename fails after close_for_rename(). A second call finds nothing left
// to do.
void AtomicFile::discard()
{
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    if (!std::exchange(m_done, true)) {
        ::unlink(m_temporary.c_str());
        forget_unfinished_output(m_temporary);
    }
}

ExclusiveFile::ExclusiveFile(fs::path path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
}

// As with AtomicFile, the source is left done and without a descriptor, so that its destructor
// does not remove the file the new object now holds.
ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_written(other.m_written)
    , m_done(std::exchange(other.m_done, true))
    , m_named_unfinished(other.m_named_unfinished)
{
}

ExclusiveFile::~ExclusiveFile()
{
    discard();
}

// Creates the file under its final name, so others can see it while it grows. Without
// Unfinished::Named, O_EXCL makes a taken name fail with EEXIST, a dangling link included, and the
// mode is subject to the umask. With it, the name is also recorded as unfinished, and discard()
// takes it off that record.
FsResult<ExclusiveFile> ExclusiveFile::create(const fs::path& path, std::uint32_t mode, Unfinished unfinished)
{
    if (holds_nul(path)) return fs_failure("create", path, EINVAL);
    if (unfinished == Unfinished::Named) {
        auto fd = create_unfinished_output(path, mode);
        if (!fd) return std::unexpected(fd.error());
        ExclusiveFile file(path, *fd);
        file.m_named_unfinished = true;
        return file;
    }
    core::UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd.is_open()) return fs_failure("create", path, errno);
    return ExclusiveFile(path, fd.release());
}

FsResult<void> ExclusiveFile::write(std::span<const std::byte> bytes)
{
    if (m_done) return fs_failure("write", m_path, EBADF);
    auto written = write_all(m_fd, bytes);
    // Unlike AtomicFile::write, a failure does not discard the file: it stays open, and m_written
    // does not count the failed call. discard() or the destructor removes it.
    if (!written) return fs_failure("write", m_path, written.error().error_number);
    m_written += bytes.size();
    return {};
}

FsResult<void> ExclusiveFile::write(std::string_view bytes)
{
    return write(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

FsResult<void> ExclusiveFile::close()
{
    if (m_done) return fs_failure("close", m_path, EBADF);
    // From here the file is kept: discard() and the destructor leave its name alone, even when
    // close() reports an error.
    m_done = true;
    if (::close(std::exchange(m_fd, -1)) != 0) return fs_failure("close", m_path, errno);
    return {};
}

// Unlinks `path` only if it still names the file open as `fd`. lstat is used so that a link put
// under the name counts as another file, even one leading to the same contents. If either status
// cannot be read, the name stays.
void remove_name_of_open_file(const fs::path& path, int fd)
{
    // The open descriptor keeps the inode number from going to another file.
    struct stat made { };
    struct stat named { };
    if (::fstat(fd, &made) == 0 && ::lstat(path.c_str(), &named) == 0
        && file_status_of(named).same_file(file_status_of(made)))
        ::unlink(path.c_str());
}

// The name goes before the descriptor is closed, because the comparison needs the file still open.
void ExclusiveFile::discard()
{
    if (std::exchange(m_done, true)) return;
    // Its identity is asked only here: a kept file never needs it.
    remove_name_of_open_file(m_path, m_fd);
    ::close(std::exchange(m_fd, -1));
    if (m_named_unfinished) forget_unfinished_output(m_path);
}

FsResult<void> write_file_atomically(
    const fs::path& target, std::string_view bytes, std::uint32_t mode, AtomicFile::Flush flush)
{
    auto file = AtomicFile::create(target, mode, flush);
    if (!file) return std::unexpected(file.error());
    // A failed write has already discarded the temporary, so there is nothing to clean up and the
    // old target is untouched.
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

// Returns the name really used, which differs from `target` when the file system refused that name
// and a portable one took its place.
FsResult<fs::path> write_export_file_atomically(
    const fs::path& target, std::string_view bytes, std::uint32_t mode)
{
    auto file = AtomicFile::create_for_export(target, mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return std::unexpected(written.error());
    if (auto committed = file->commit(); !committed) return std::unexpected(committed.error());
    return file->target();
}

// A link, another user's folder and anything that is no folder fail with ENOTDIR; a folder open to
// group or others fails with EPERM. Mode 0750 gives 0750 & 0077 = 0050 and is refused, 0700 gives
// 0 and passes.
FsResult<PrivateDir> PrivateDir::checked(const fs::path& path)
{
    auto info = link_status(path);
    if (!info) return std::unexpected(info.error());
    if (!info->is_directory() || info->uid != ::geteuid()) return fs_failure("check", path, ENOTDIR);
    // The umask may have taken bits away, never added them; a folder that
    // others may enter is not ours.
    if ((info->mode & 0077) != 0) return fs_failure("check", path, EPERM);
    return PrivateDir(path);
}

FsResult<PrivateDir> PrivateDir::make(const fs::path& path)
{
    if (holds_nul(path)) return fs_failure("mkdir", path, EINVAL);
    // An existing folder is an error here, EEXIST. The chmod after it restores owner bits the
    // umask took: with a mask of 0277, mkdir alone would leave 0500.
    if (::mkdir(path.c_str(), 0700) != 0) return fs_failure("mkdir", path, errno);
    ::chmod(path.c_str(), 0700);
    return checked(path);
}

// Like make(), but a folder that is already there is put to the same check. Its mode is not
// changed: only a folder made by this call gets the chmod.
FsResult<PrivateDir> PrivateDir::make_or_accept(const fs::path& path)
{
    if (holds_nul(path)) return fs_failure("mkdir", path, EINVAL);
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno != EEXIST) return fs_failure("mkdir", path, errno);
    } else {
        ::chmod(path.c_str(), 0700);
    }
    return checked(path);
}

namespace {

StatusWithChange status_with_change_of(const struct stat& info)
{
    return StatusWithChange {
        .status = file_status_of(info),
        .changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
        .changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec),
    };
}

} // namespace

// Joins seconds and nanoseconds into one number: 5 s and 7 ns become 5000000007. The change time
// is in the stamp because a program can set the modification time back, but doing so moves the
// change time.
FileStamp stamp_of(const StatusWithChange& status)
{
    const auto& file = status.status;
    return FileStamp { file.device, file.inode, file.size,
        file.modified_seconds * 1000000000 + file.modified_nanoseconds,
        status.changed_seconds * 1000000000 + status.changed_nanoseconds };
}

FsResult<StatusWithChange> file_status_with_change(const fs::path& path)
{
    if (holds_nul(path)) return fs_failure("stat", path, EINVAL);
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) return fs_failure("stat", path, errno);
    return status_with_change_of(info);
}

FsResult<StatusWithChange> open_file_status_with_change(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0) return fs_failure("fstat", fmt::format("/proc/self/fd/{}", fd), errno);
    return status_with_change_of(info);
}

// `name` is looked up in the open folder, so renaming the folder's path meanwhile does not matter.
// A link is described itself, unlike in file_status_with_change, which follows it.
FsResult<StatusWithChange> entry_status_with_change(int folder, const char* name)
{
    struct stat info { };
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fs_failure("fstatat", name, errno);
    return status_with_change_of(info);
}

FsResult<void> may_write_into(const fs::path& path)
{
    if (holds_nul(path)) return fs_failure("access", path, EINVAL);
    // Adding an entry to a folder takes both write and search permission. access() judges by the
    // real user id, and its answer holds only for that moment, so the later create can still fail.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return fs_failure("access", path, errno);
    return {};
}

} // namespace quarnel::platform
