#include "runtime/scratch_area.h"

#include "core/command_error.h"
#include "core/handles.h"
#include "core/utf8.h"
#include "platform/disk_space.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sys_error.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarnel::runtime {

namespace fs = std::filesystem;

Result<fs::path> scratch_root()
{
    fs::path root;
    if (auto runtime = platform::runtime_dir())
        root = *runtime / "kqz_scratch";
    else
        root = platform::temp_dir() / fmt::format("kqz_scratch-{}", platform::user_id());
    (void)platform::make_folders(root.parent_path());
    if (auto made = platform::make_folder(root, 0700); !made && !made.error().is(EEXIST))
        return platform::fail_os(
            made.error(), fmt::format("cannot create the scratch folder {}: ", root.string()));
    auto info = platform::link_status(root);
    if (!info)
        return platform::fail_os(
            info.error(), fmt::format("cannot inspect the scratch folder {}: ", root.string()));
    if (!info->is_directory() || info->uid != platform::user_id() || info->permissions() != 0700)
        return fail(fmt::format("the scratch folder {} is not a private folder of this user (a link, another "
                                "owner or open permissions); "
                                "refusing to put decrypted data there",
            root.string()));
    return root;
}

// An optional "+", then one or more ASCII digits, at most 4294967295.
static std::optional<std::uint32_t> parse_pid_text(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parse_decrypted_dir_pid(std::string_view name)
{
    if (!name.starts_with(decrypted_dir_prefix)) return std::nullopt;
    std::string_view rest = name.substr(decrypted_dir_prefix.size());
    return parse_pid_text(rest.substr(0, rest.find('_')));
}

std::optional<std::uint32_t> read_pid_marker(const fs::path& folder)
{
    constexpr std::size_t max_marker_bytes = 4096;
    // Non-blocking, and only a regular file is read: a FIFO planted as the
    // marker must not hang the sweep.
    auto fd = platform::open_regular(folder / pid_marker_name);
    if (!fd) return std::nullopt;
    auto text = platform::read_up_to(fd->get(), max_marker_bytes + 1);
    if (!text || text->size() > max_marker_bytes) return std::nullopt;
    if (!core::is_valid_utf8(*text)) return std::nullopt;
    return parse_pid_text(core::trim_white_space(*text));
}

bool is_process_alive(std::uint32_t pid)
{
    // IDs from 2^31 on would turn negative as a pid_t, and kill() with a
    // negative ID signals a whole process group, or every process for -1:
    // the platform call takes them as no process.
    return platform::process_is_alive(pid);
}

// True when `path` lies strictly inside `root` (both canonical).
static bool is_strictly_inside(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return p != path.end();
}

// What the sweep does with one directory directly in the root. Only a
// decrypted folder's name that leads nowhere but into the root is considered.
enum class SweepVerdict : std::uint8_t { Leave, Keep, RemoveUnknownOwner, RemoveDeadOwner };

static SweepVerdict judge_directory(
    const fs::path& root, const fs::path& canonical_root, const std::string& name)
{
    if (name.find("..") != std::string::npos || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos)
        return SweepVerdict::Leave;
    if (!name.starts_with(decrypted_dir_prefix)) return SweepVerdict::Leave;
    auto canonical = platform::canonical_path(root / name);
    if (!canonical || !is_strictly_inside(*canonical, canonical_root)) return SweepVerdict::Leave;
    auto owner = parse_decrypted_dir_pid(name);
    if (!owner) owner = read_pid_marker(root / name);
    if (!owner) return SweepVerdict::RemoveUnknownOwner;
    return is_process_alive(*owner) ? SweepVerdict::Keep : SweepVerdict::RemoveDeadOwner;
}

Result<std::size_t> sweep_stale_scratch(const fs::path& root)
{
    if (!platform::file_status(root)) return std::size_t { 0 };
    auto canonical = platform::canonical_path(root);
    if (!canonical) return std::size_t { 0 };
    const fs::path& canonical_root = *canonical;
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) return platform::fail_os(error, "Failed to read scratch parent directory: ");

    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        auto type = it->symlink_status(error).type();
        if (error) continue;
        if (type == fs::file_type::symlink) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
            continue;
        }
        if (type != fs::file_type::directory) continue;
        // Names are judged as text; bytes that are not UTF-8 become U+FFFD,
        // and such a name then leads to no folder and is left alone.
        std::string name = core::path_to_utf8_lossy(it->path().filename());
        switch (judge_directory(root, canonical_root, name)) {
        case SweepVerdict::Leave:
        case SweepVerdict::Keep:
            break;
        case SweepVerdict::RemoveUnknownOwner: {
            std::error_code ignored;
            fs::remove_all(root / name, ignored);
            ++removed;
            break;
        }
        case SweepVerdict::RemoveDeadOwner: {
            std::error_code failed;
            fs::remove_all(root / name, failed);
            if (!failed) ++removed;
            break;
        }
        }
    }
    return removed;
}

namespace {

// The gate of the area: folders in the making, and whether the area is
// closed. A maker holds the mutex only to count itself in and out, never
// across its mkdir, so closing never waits for more than the mkdirs that had
// already begun.
struct ScratchGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false; // guarded by mutex
    int making = 0; // guarded by mutex
};

ScratchGate& gate()
{
    static auto* made = new ScratchGate; // never destroyed: the clean-up may run while statics go
    return *made;
}

// Folders this thread is making now, so that a clean-up on this very thread
// (a panic hook) does not wait for itself.
thread_local int t_making = 0;

std::atomic<std::uint64_t> s_closing_counter { 0 };

// The removal's passes, one clean-up at a time. Two clean-ups can run at
// once (the orderly end on the main thread, and a second quit signal or the
// exit deadline on a thread of their own), and the process ends as soon as
// either is done. Side by side, one that gave up at its deadline, or whose
// pass met only the old names of the folders the other had just renamed,
// would end the process while the other was still removing a folder that a
// worker was writing into.
std::mutex& removal_mutex()
{
    static auto* made = new std::mutex; // never destroyed, as the gate
    return *made;
}

// Whether this thread is inside a removal (a panic hook raised during one
// must not wait for itself).
thread_local bool t_removing = false;

} // namespace

platform::FsResult<platform::PrivateDir> make_scratch_folder(const fs::path& path)
{
    auto& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.closed) return std::unexpected(platform::FsError { "mkdir", path, ESHUTDOWN });
        ++g.making;
    }
    ++t_making;
    struct Done {
        ScratchGate& g;
        ~Done()
        {
            --t_making;
            std::lock_guard lock(g.mutex);
            --g.making;
            g.idle.notify_all();
        }
    } done { g };
    return platform::PrivateDir::make(path);
}

bool close_scratch_area(std::chrono::steady_clock::time_point deadline)
{
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    return g.idle.wait_until(lock, deadline, [&] { return g.making - t_making <= 0; });
}

#if QUARNEL_TEST_HOOKS
void reopen_scratch_area_for_testing()
{
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    g.closed = false;
}
#endif

// Why nothing that a worker still running writes can outlive this, as long
// as the area was closed first:
//  - No new folder of this process appears in the root: they are made only
//    through make_scratch_folder, which refuses once the area is closed, and
//    close_scratch_area waited for those already in the making. So the
//    folders of this process in the root can only become fewer.
//  - A folder is renamed before it is removed. Workers reach their files by
//    path (the session's payloads folder, a temporary file beside its
//    target), and those paths now lead nowhere: their next mkdir, open or
//    rename fails.
//  - remove_all removes a directory only once it is empty, and on Linux a
//    directory once removed can never hold an entry again (creating in it
//    fails with ENOENT, even through an open descriptor). So when a folder's
//    removal succeeds, nothing below it can come back; when it fails (a call
//    that was already past its path lookup created something meanwhile), the
//    folder is still in the root and the next pass takes it again.
//  - A file that a worker still has open but that no name leads to any more
//    is freed when the process ends.
// A pass that finds no folder of this process thus leaves nothing to find,
// now or after the process has ended.
bool remove_decrypted_dirs_of(
    const fs::path& root, std::uint32_t pid, std::chrono::steady_clock::time_point deadline)
{
    // Waits for the other clean-up's passes, whatever this one's deadline:
    // they touch only the file system and end by their own deadline, and
    // once they have, this one's first pass usually finds nothing left.
    std::unique_lock lock(removal_mutex(), std::defer_lock);
    if (!t_removing) lock.lock();
    bool was_removing = std::exchange(t_removing, true);
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore { t_removing, was_removing };
    for (int pass = 0;; ++pass) {
        std::vector<fs::path> found;
        std::error_code error;
        fs::directory_iterator it(root, error);
        if (error) return !fs::exists(fs::symlink_status(root, error));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            std::error_code entry_error;
            if (it->symlink_status(entry_error).type() != fs::file_type::directory) continue;
            if (parse_decrypted_dir_pid(core::path_to_utf8_lossy(it->path().filename())) != pid) continue;
            found.push_back(it->path());
        }
        if (found.empty() && !error) return true;
        bool all_removed = true;
        for (const auto& folder : found) {
            fs::path closing = root
                / fmt::format("{}{}_closing_{}", decrypted_dir_prefix, pid, s_closing_counter.fetch_add(1));
            std::error_code failed;
            fs::remove_all(platform::rename_no_replace(folder, closing) ? closing : folder, failed);
            if (failed) all_removed = false;
        }
        // Even past the deadline a second pass runs: a file that a worker was
        // already creating when its folder was renamed lands in the renamed
        // folder, and only the next pass can take it.
        if (pass > 0 && std::chrono::steady_clock::now() >= deadline) return false;
        // A folder that keeps refusing is not hammered until the deadline.
        if (!all_removed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

std::atomic<std::uint64_t> s_reserved { 0 };
std::atomic<std::uint64_t> s_peak { 0 };

void note_peak(std::uint64_t now)
{
    auto peak = s_peak.load();
    while (now > peak && !s_peak.compare_exchange_weak(peak, now)) { }
}

} // namespace

ScratchReservation& ScratchReservation::operator=(ScratchReservation&& other) noexcept
{
    if (this != &other) {
        if (m_bytes) s_reserved.fetch_sub(m_bytes);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

ScratchReservation::~ScratchReservation()
{
    if (m_bytes) s_reserved.fetch_sub(m_bytes);
}

bool is_out_of_room(int error_number)
{
    return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
}

namespace {

// The area's own folder (kqz_scratch), which the page names.
std::string shown_folder(const fs::path& where)
{
    for (fs::path at = where; !at.empty() && at != at.parent_path(); at = at.parent_path())
        if (at.filename() == "kqz_scratch" || at.filename().native().starts_with("kqz_scratch-"))
            return core::path_to_utf8_lossy(at);
    return core::path_to_utf8_lossy(where);
}

} // namespace

core::CommandError scratch_area_full(const fs::path& where, std::string_view detail)
{
    auto shown = shown_folder(where);
    return core::CommandError(ErrorCode::ScratchAreaFull,
        fmt::format("the scratch area {} has no room left for decrypted data: {}", shown, detail),
        { { "folder", shown } });
}

core::CommandError scratch_area_full(const fs::path& where, const core::CommandError& cause)
{
    auto full = scratch_area_full(where, cause.text());
    auto kept = cause.retold(full.text());
    kept.with_code(ErrorCode::ScratchAreaFull).with_param("folder", std::string(full.param("folder")));
    return kept;
}

Result<ScratchReservation> reserve_scratch(const fs::path& where, std::uint64_t bytes)
{
    auto space = platform::free_disk_space(where);
    std::uint64_t bound = scratch_bound_cap_bytes;
    if (space) bound = std::min(bound, space->total_bytes / 4 * 3);
    auto held = s_reserved.fetch_add(bytes) + bytes;
    ScratchReservation reservation(bytes);
    auto shown = shown_folder(where);
    if (held > bound)
        return std::unexpected(core::CommandError(ErrorCode::ScratchAreaFull,
            fmt::format("the scratch area {} has no room left for decrypted data: {} bytes more would pass "
                        "the bound of {} bytes",
                shown, bytes, bound),
            { { "folder", shown } }));
    if (space && space->available_bytes < bytes + scratch_free_reserve_bytes)
        return std::unexpected(core::CommandError(ErrorCode::ScratchAreaFull,
            fmt::format("the scratch area {} has no room left for decrypted data: {} bytes needed, {} free",
                shown, bytes, space->available_bytes),
            { { "folder", shown } }));
    note_peak(held);
    return reservation;
}

std::uint64_t scratch_bytes_reserved()
{
    return s_reserved.load();
}

std::uint64_t scratch_peak_bytes()
{
    return s_peak.load();
}

void reset_scratch_peak()
{
    s_peak.store(s_reserved.load());
}

} // namespace quarnel::runtime
