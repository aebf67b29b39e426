#include "readers/photos/photo_export.h"

#include "backup/files/live_files.h"
#include "backup/format/file_metadata.h"
#include "backup/format/opened_backup.h"
#include "backup/format/stored_content.h"
#include "core/command_error.h"
#include "core/file_names.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "core/thread_group.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/modes.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "platform/unfinished_outputs.h"
#include "readers/photos/photo_names.h"
#include "readers/photos/store_folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <thread>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view export_log_target = "quarnel_lib::photos";

// A file's modification time, as the backup's index or the device tells it.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// One file of the run: where it comes from and where it goes.
struct TransferJob {
    std::string file_id;
    std::string source; // a device path; none for a backup file, which its worker resolves
    std::string name; // the file's own name, which `destination` is free for in this run
    fs::path destination;
    std::optional<FileTime> modified; // backup files: "LastModified" of the index
    std::uint32_t mode = 0644; // the new file's: the process's umask applied, read once a run
    bool portable = false; // `name` refused by the destination, written as its portable name
};

fs::path run_name(
    const fs::path& folder, std::string_view name, std::set<std::string>& taken, std::string_view clash_tag);

// The names of a run, given out while its workers run.
class RunNames {
public:
    RunNames(fs::path folder, std::set<std::string>& taken)
        : m_folder(std::move(folder))
        , m_taken(taken)
    {
    }
    // The first name for the file `id` named `name` that this run has not
    // given out (see create_partial for the folder's own).
    fs::path first_free(std::string_view name, std::string_view id)
    {
        std::lock_guard guard(m_lock);
        return run_name(m_folder, name, m_taken, clash_tag_for(id));
    }
    // The next name for the file `id` named `name` that neither this run nor
    // the folder holds.
    fs::path next_free(std::string_view name, std::string_view id)
    {
        std::lock_guard guard(m_lock);
        return unique_export_name(m_folder, name, m_taken, clash_tag_for(id));
    }

private:
    fs::path m_folder;
    std::mutex m_lock; // guards m_taken
    std::set<std::string>& m_taken;
};

// What a worker made of a job. Untaken jobs stay failed and uncreated.
struct TransferOutcome {
    bool complete = false;
    // A closed partial file the phase's end removes: an incomplete one the
    // worker could not discard itself (its close failed).
    bool partial_left = false;
    std::uint64_t bytes = 0;
    // Why it failed: the system's error, or the program's own reason.
    std::optional<platform::SysError> error;
    std::string reason;
};

// The partial file of a job, created exclusively under its partial name.
// The run's names are free only among its own (asking the folder for each
// would cost two more lookups a file): a name the folder holds shows here as
// a partial file that exists, and the job moves on to the next free name,
// or when it is placed, as a final name that exists. Dropped unkept (a
// failed read, a short file), it removes itself.
platform::FsResult<platform::ExclusiveFile> create_partial(
    TransferJob& job, RunNames& names, TransferOutcome& outcome)
{
    for (int attempt = 1;; ++attempt) {
        auto made = platform::ExclusiveFile::create(
            partial_path_for(job.destination), job.mode, platform::ExclusiveFile::Unfinished::Named);
        if (made) return made;
        // A name the destination refuses (exFAT, FAT: ':' '?'...) goes on
        // as its portable name, under the same rule for a taken name.
        if (!job.portable
            && core::name_refused(job.destination.filename().native(), made.error().error_number)) {
            job.portable = true;
            job.destination = names.next_free(core::portable_file_name(job.name), job.file_id);
            continue;
        }
        if (made.error().error_number != EEXIST || attempt == 64) {
            outcome.error = made.error();
            return made;
        }
        job.destination
            = names.next_free(job.portable ? core::portable_file_name(job.name) : job.name, job.file_id);
    }
}

// Keeps a partial file once it is judged complete, dated as its source (the
// date the photo was taken, not the export's); an incomplete one is
// discarded while it is still open.
void keep_if_complete(
    platform::ExclusiveFile& writer, TransferOutcome& outcome, const std::optional<FileTime>& modified)
{
    if (!outcome.complete) return writer.discard();
    // A date that cannot be set leaves the export's own; the bytes are whole.
    if (modified) (void)platform::set_modified_time(writer.fd(), modified->seconds, modified->nanoseconds);
    if (!writer.close()) {
        outcome.complete = false;
        outcome.partial_left = true;
    }
}

// What the device tells of a file before it is read: the byte count it must
// arrive with, its "st_size", unless it is a link (whose size is its
// target's name); and its "st_mtime" (nanoseconds since 1970).
struct DeviceFacts {
    std::optional<std::uint64_t> size;
    std::optional<FileTime> modified;
};

DeviceFacts device_facts(device::afc::AfcClient& client, const std::string& path)
{
    DeviceFacts facts;
    auto info = device::afc::afc_get_file_info(client, path);
    if (!info) return facts;
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        auto found = info->find(key);
        if (found == info->end()) return std::nullopt;
        return backup::files::parse_live_size(found->second);
    };
    if (auto nanoseconds = number("st_mtime"))
        facts.modified = FileTime { static_cast<std::int64_t>(*nanoseconds / 1'000'000'000),
            static_cast<std::int64_t>(*nanoseconds % 1'000'000'000) };
    auto kind = info->find("st_ifmt");
    if (kind == info->end() || kind->second != "S_IFLNK") facts.size = number("st_size");
    return facts;
}

// Runs `work` on the jobs that `produce` finds one by one on the calling
// thread (the index lookups, which one statement serves) and hands on as it
// finds them, on at most `count` threads of the process's pool, the calling
// thread among them (threads started for each call of a batched export cost
// more than its 25 small copies): the first copies run while the later rows
// are looked up. An exception in a job is passed on once the others have
// ended.
template<typename Produce, typename Work>
void run_jobs_as_found(std::size_t count, Produce produce, Work work)
{
    if (count <= 1) {
        produce(work);
        return;
    }
    tbb::task_arena arena(static_cast<int>(count));
    arena.execute([&] {
        tbb::task_group group;
        try {
            produce([&](std::size_t job) { group.run([&work, job] { work(job); }); });
        } catch (...) {
            group.cancel();
            group.wait();
            throw;
        }
        group.wait();
    });
}

#if QUARNEL_TEST_HOOKS
std::atomic<std::size_t> g_started_workers_allowed { SIZE_MAX };
#endif

// Runs `work` on the jobs with up to `count` threads of its own, each with
// the state `setup` gives it once (a device connection) before it takes a
// job; when it gives none, the thread ends without taking any. A thread the
// system will not start means one worker fewer (the calling thread works
// when none starts), never the end of the process. An exception in a worker
// is passed on once every worker has ended.
template<typename State, typename Setup, typename Work>
void run_workers(std::size_t job_count, std::size_t count, Setup setup, Work work)
{
    std::mutex queue_lock; // guards next_job
    std::size_t next_job = 0;
    std::exception_ptr failure;
    std::mutex failure_lock; // guards failure
    auto worker = [&] {
        try {
            std::optional<State> state = setup();
            if (!state) return;
            for (;;) {
                std::size_t job = 0;
                {
                    std::lock_guard guard(queue_lock);
                    if (next_job == job_count) return;
                    job = next_job++;
                }
                work(*state, job);
            }
        } catch (...) {
            std::lock_guard guard(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::size_t started = 0;
    {
        core::ThreadGroup workers;
        for (; started < count; ++started) {
            try {
#if QUARNEL_TEST_HOOKS
                if (started >= g_started_workers_allowed.load())
                    throw std::system_error(EAGAIN, std::generic_category());
#endif
                workers.start(worker);
            } catch (const std::system_error&) {
                break;
            }
        }
        if (started == 0) worker();
    }
    if (failure) std::rethrow_exception(failure);
}

void download(device::afc::AfcClient& client, TransferJob& job, TransferOutcome& outcome, RunNames& names)
{
    auto facts = device_facts(client, job.source);
    auto writer = create_partial(job, names, outcome);
    if (!writer) return;
    auto received = device::afc::afc_read_file_to(
        client, job.source, [&](std::span<const std::byte> chunk) -> Result<void> {
            if (auto written = writer->write(chunk); !written) {
                outcome.error = written.error();
                return platform::fail_os(written.error());
            }
            return {};
        });
    if (!received) {
        if (!outcome.error) outcome.reason = received.error().text();
        return;
    }
    outcome.bytes = *received;
    // A device may end a read early with a plain end of file; only the size
    // it reported tells that the file is whole. An empty file fails.
    outcome.complete = *received > 0 && (!facts.size || *facts.size == *received);
    if (!outcome.complete)
        outcome.reason = fmt::format("the device sent {} of {} bytes", *received, facts.size.value_or(0));
    keep_if_complete(*writer, outcome, facts.modified);
}

// A backup file that its index row names: opened from its store folder, or
// opened where it lies (an encrypted one decrypted on the way, straight into
// the partial file: no copy of it is made anywhere else), by the worker, so
// that a batch's lookups run side by side; one that is not there, or cannot
// be read, fails without a partial file. Whole when it copied the size the
// opened file has, or, decrypted, when its padding checked out.
void copy(const backup::format::OpenedBackup& backup, StoreFolders& store, TransferJob& job,
    TransferOutcome& outcome, RunNames& names)
{
    if (auto in = store.open_plain(job.file_id)) {
        auto writer = create_partial(job, names, outcome);
        if (!writer) return;
        // The kernel moves the bytes (one call for a small photo, and one that
        // sees the end).
        auto copied = platform::copy_contents(in->fd.get(), writer->fd());
        if (!copied) {
            outcome.error = copied.error();
            return;
        }
        outcome.bytes = *copied;
        outcome.complete = *copied == in->status.size;
        if (!outcome.complete)
            outcome.reason = fmt::format("copied {} of {} bytes", *copied, in->status.size);
        keep_if_complete(*writer, outcome, job.modified);
        return;
    }
    auto content = backup::format::StoredContent::open(backup, job.file_id);
    if (!content) {
        if (const auto* sys = content.error().sys())
            outcome.error = *sys;
        else
            outcome.reason = content.error().text();
        return;
    }
    if (!*content) {
        outcome.reason = "the file is not found in the backup";
        return;
    }
    auto writer = create_partial(job, names, outcome);
    if (!writer) return;
    auto copied = (*content)->copy_to(writer->fd());
    if (!copied) {
        if (const auto* sys = copied.error().sys())
            outcome.error = *sys;
        else
            outcome.reason = copied.error().text();
        writer->discard();
        return;
    }
    outcome.bytes = *copied;
    outcome.complete = (*content)->decrypting() || *copied == (*content)->stored_status().size;
    if (!outcome.complete)
        outcome.reason = fmt::format("copied {} of {} bytes", *copied, (*content)->stored_status().size);
    keep_if_complete(*writer, outcome, job.modified);
}

std::string export_folder_name()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return fmt::format("Photos_Export_{}", stamp);
}

bool name_exists(const fs::path& path)
{
    return static_cast<bool>(platform::file_status(path));
}

// A complete file under its partial name, waiting for the flush before it
// is renamed into place.
struct WaitingFile {
    std::string file_id;
    fs::path destination;
    std::uint64_t bytes = 0;
    std::string own_name; // set when the destination refused it and took a portable name
};

// The complete files of a batched export's earlier calls, by export folder
// (its device and inode, however a call spells its path). A call that says
// more batches follow leaves its complete files here instead of flushing;
// the export's last call flushes once and places them all with its own. So
// that a lost last call never leaves them unplaced for long, a call that
// finds its folder's files waiting longer than `max_wait` places them too,
// and the application places whatever still waits when it quits. A flush
// waits for everything the file system has to write, other programs' data
// too, so on a busy disk one may take a good part of a second: the wait is
// then longer, `flush_share` times the folder's last flush, so that flushing
// never takes more than a small share of a long export.
class WaitingFiles {
public:
    static constexpr auto max_wait = std::chrono::seconds(2);
    static constexpr int flush_share = 8;
    using Key = std::pair<std::uint64_t, std::uint64_t>;

    void add(const Key& folder, std::vector<WaitingFile> files)
    {
        if (files.empty()) return;
        std::lock_guard guard(m_lock);
        auto& waiting = m_folders[folder];
        if (waiting.files.empty()) waiting.since = std::chrono::steady_clock::now();
        std::move(files.begin(), files.end(), std::back_inserter(waiting.files));
    }
    bool waited_too_long(const Key& folder)
    {
        std::lock_guard guard(m_lock);
        auto found = m_folders.find(folder);
        if (found == m_folders.end()) return false;
        std::chrono::steady_clock::duration wait = max_wait;
        if (auto flushed = m_last_flush.find(folder); flushed != m_last_flush.end())
            wait = std::max(wait, flushed->second * flush_share);
        return std::chrono::steady_clock::now() - found->second.since > wait;
    }
    // How long the folder's last flush took.
    void flushed(const Key& folder, std::chrono::steady_clock::duration took)
    {
        std::lock_guard guard(m_lock);
        // Only the folders of a few exports at a time matter.
        if (m_last_flush.size() >= 16 && !m_last_flush.contains(folder)) m_last_flush.clear();
        m_last_flush[folder] = took;
    }
    std::vector<WaitingFile> take(const Key& folder)
    {
        std::lock_guard guard(m_lock);
        auto found = m_folders.find(folder);
        if (found == m_folders.end()) return {};
        auto files = std::move(found->second.files);
        m_folders.erase(found);
        return files;
    }
    std::vector<WaitingFile> take_all()
    {
        std::lock_guard guard(m_lock);
        std::vector<WaitingFile> files;
        for (auto& [folder, waiting] : m_folders)
            std::move(waiting.files.begin(), waiting.files.end(), std::back_inserter(files));
        m_folders.clear();
        return files;
    }

private:
    struct Folder {
        std::chrono::steady_clock::time_point since;
        std::vector<WaitingFile> files;
    };
    std::mutex m_lock; // guards m_folders and m_last_flush
    std::map<Key, Folder> m_folders;
    std::map<Key, std::chrono::steady_clock::duration> m_last_flush;
};

WaitingFiles& waiting_files()
{
    static WaitingFiles files;
    return files;
}

// Removes a partial file of the program's own that is not placed. Only the
// export's own ".partial" names come here.
void remove_partial(const fs::path& partial)
{
    if (auto folder = platform::open_folder(partial.parent_path()))
        (void)platform::remove_at(folder->get(), partial.filename().native(), platform::RemoveKind::File);
    platform::forget_unfinished_output(partial);
}

// Puts a complete partial file in place under its name, or under the next
// unique one when a file of that name appeared meanwhile: the name it got;
// otherwise the partial file is removed. `renamer` is its folder's, whose
// way a file system that refuses RENAME_NOREPLACE makes it learn once.
platform::FsResult<fs::path> place(const WaitingFile& file, std::set<std::string>& taken,
    std::mutex& taken_lock, platform::NoReplaceRenamer& renamer)
{
    fs::path folder = file.destination.parent_path();
    fs::path partial = partial_path_for(file.destination);
    fs::path destination = file.destination;
    platform::FsResult<void> renamed;
    for (int attempt = 0; attempt < 64; ++attempt) {
        renamed = renamer.place(partial, destination);
        if (renamed) {
            platform::forget_unfinished_output(partial);
            return destination;
        }
        if (renamed.error().error_number != EEXIST) break;
        std::lock_guard guard(taken_lock);
        destination
            = unique_export_name(folder, destination.filename().string(), taken, clash_tag_for(file.file_id));
    }
    remove_partial(partial);
    return std::unexpected(renamed.error());
}

// Flushes once, so that every file below has all its bytes on disk before
// it gets its final name (a crash never leaves a short photo under it), and
// places them, counting. Answers how long the flush took.
std::chrono::steady_clock::duration place_all(
    const std::vector<WaitingFile>& files, std::set<std::string>& taken, PhotoExportResult* result)
{
    // One syncfs covers every file of a file system, whichever folder; the
    // files at a quit may lie in folders of several.
    auto started = std::chrono::steady_clock::now();
    std::set<fs::path> folders;
    for (const auto& file : files)
        if (folders.insert(file.destination.parent_path()).second)
            if (auto folder = platform::open_folder(file.destination.parent_path()))
                (void)platform::sync_file_system(folder->get());
    auto flush_took = std::chrono::steady_clock::now() - started;
    // One thread: renames in one folder take its lock in turn, so that more
    // threads only wait, spinning, for each other.
    std::vector<platform::FsResult<fs::path>> placed;
    placed.reserve(files.size());
    std::mutex taken_lock; // guards taken
    std::map<fs::path, platform::NoReplaceRenamer> renamers; // one a folder
    for (const auto& file : files) {
        auto folder = file.destination.parent_path();
        auto renamer = renamers.try_emplace(folder, folder).first;
        placed.push_back(place(file, taken, taken_lock, renamer->second));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!placed[i])
            log::warn(export_log_target, "photo export: {} not exported: {}", files[i].file_id,
                placed[i].error().text());
        if (!result) continue;
        if (placed[i]) {
            ++result->exported_count;
            result->total_bytes += files[i].bytes;
            if (!files[i].own_name.empty())
                result->report.renamed_to(
                    files[i].file_id, files[i].own_name, core::utf8_lossy(placed[i]->filename().native()));
        } else {
            result->failed_file_ids.push_back(files[i].file_id);
            result->report.failed(files[i].file_id, placed[i].error());
        }
    }
    return flush_took;
}

// Judges a phase: the complete files wait to be placed, the partial files
// of the others are removed and their ids fail.
void judge_phase(const std::vector<TransferJob>& jobs, const std::vector<TransferOutcome>& outcomes,
    std::vector<WaitingFile>& complete, PhotoExportResult& result)
{
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& outcome = outcomes[i];
        if (outcome.complete) {
            complete.push_back({ jobs[i].file_id, jobs[i].destination, outcome.bytes,
                jobs[i].portable ? jobs[i].name : std::string() });
            continue;
        }
        if (outcome.partial_left) remove_partial(partial_path_for(jobs[i].destination));
        result.failed_file_ids.push_back(jobs[i].file_id);
        if (outcome.error)
            result.report.failed(jobs[i].file_id, *outcome.error);
        else if (!outcome.reason.empty())
            result.report.failed(jobs[i].file_id, outcome.reason);
        else if (jobs[i].destination.empty())
            result.report.failed(jobs[i].file_id, "not a file of the backup's camera roll");
        else
            result.report.failed(jobs[i].file_id, "the file could not be read");
        log::warn(export_log_target, "photo export: {} not exported: {}", jobs[i].file_id,
            result.report.failures.back().reason);
    }
}

bool is_live_id(std::string_view id)
{
    return id.size() >= 5 && id.starts_with(live_photo_id_prefix);
}

// One camera-roll file of the backup's index, found by its ID: the rows the
// listing gives, one indexed lookup each, so a batch costs its own size and
// not the camera roll's.
constexpr std::string_view camera_roll_lookup = "SELECT relativePath, file FROM Files WHERE fileID = ?1 AND "
                                                "domain = 'CameraRollDomain' AND relativePath LIKE "
                                                "'Media/DCIM/%'";

struct CameraRollFile {
    std::string filename;
    std::optional<FileTime> modified;
};

std::optional<CameraRollFile> find_camera_roll_file(core::Statement& lookup, const std::string& id)
{
    lookup.reset();
    if (!lookup.bind(1, id)) return std::nullopt;
    auto row = lookup.step();
    if (!row || !*row) return std::nullopt;
    auto relative_path = lookup.text_if_text(0);
    if (!relative_path) return std::nullopt;
    CameraRollFile found;
    auto name = file_name_of(*relative_path);
    found.filename = core::export_file_name(name ? *name : std::string_view(id));
    if (lookup.is_blob(1))
        if (auto seconds = backup::format::recorded_modified_time(lookup.blob(1));
            seconds && *seconds <= static_cast<std::uint64_t>(INT64_MAX))
            found.modified = FileTime { static_cast<std::int64_t>(*seconds), 0 };
    return found;
}

} // namespace

void place_waiting_exports()
{
    std::set<std::string> taken;
    (void)place_all(waiting_files().take_all(), taken, nullptr);
}

Json to_json(const PhotoExportResult& result)
{
    Json json = Json::object();
    json["exportedCount"] = result.exported_count;
    json["succeededCount"] = result.exported_count;
    json["failedCount"] = result.failed_file_ids.size();
    json["skippedCount"] = 0;
    json["totalBytes"] = result.total_bytes;
    json["exportPath"] = result.export_path;
    json["failedFileIds"] = result.failed_file_ids;
    result.report.add_to(json);
    return json;
}

std::string clash_tag_for(std::string_view file_id)
{
    if (is_live_id(file_id)) {
        std::string path(file_id.substr(live_photo_id_prefix.size()));
        std::replace(path.begin(), path.end(), '/', '_');
        return std::string(cut_at_character(path, 8));
    }
    if (file_id.size() < 4) return "file";
    return std::string(cut_at_character(file_id, 4));
}

fs::path partial_path_for(const fs::path& destination)
{
    std::string name = destination.filename().string();
    std::string extension(extension_of_name(name).value_or(""));
    return destination.parent_path() / fmt::format("{}.{}.partial", stem_of_name(name), extension);
}

namespace {

// The first of `name`, stem_tag.ext, stem_2.ext... that `clashes` does not
// refuse, reserved in `taken`.
template<typename Clashes>
fs::path first_free_name(const fs::path& folder, std::string_view name, std::set<std::string>& taken,
    std::string_view clash_tag, Clashes clashes)
{
    auto file_name = file_name_of(name);
    std::string stem(file_name ? stem_of_name(*file_name) : std::string_view("media"));
    auto extension = file_name ? extension_of_name(*file_name) : std::nullopt;
    std::string extension_part = extension ? fmt::format(".{}", *extension) : std::string();
    std::string candidate(name);
    for (std::uint64_t n = 1; taken.contains(candidate) || clashes(candidate); ++n)
        candidate = n == 1 && !clash_tag.empty() ? fmt::format("{}_{}{}", stem, clash_tag, extension_part)
                                                 : fmt::format("{}_{}{}", stem, n, extension_part);
    taken.insert(candidate);
    return folder / candidate;
}

// A name of the run, free among its own.
fs::path run_name(
    const fs::path& folder, std::string_view name, std::set<std::string>& taken, std::string_view clash_tag)
{
    return first_free_name(folder, name, taken, clash_tag, [](const std::string&) { return false; });
}

} // namespace

fs::path unique_export_name(
    const fs::path& folder, std::string_view name, std::set<std::string>& taken, std::string_view clash_tag)
{
    return first_free_name(folder, name, taken, clash_tag, [&](const std::string& text) {
        return name_exists(folder / text) || name_exists(partial_path_for(folder / text));
    });
}

Result<PhotoExportResult> export_photos_worker(const PhotoExportRequest& request,
    const backup::format::OpenedBackup* backup, device::pairing::PairedDeviceCache& pairing)
{
    auto counts = [](const std::optional<std::string>& text) { return text && !core::is_blank(*text); };
    fs::path folder = counts(request.reuse_export_dir) ? fs::path(*request.reuse_export_dir)
                                                       : request.output_dir / export_folder_name();
    if (auto made = platform::make_folders(folder); !made)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, made.error(), "Failed to create photos export folder: ");

    PhotoExportResult result;
    result.export_path = core::path_to_utf8_lossy(folder);
    // Reading the umask costs more than a small photo's copy, so once a run.
    const std::uint32_t mode = platform::default_file_mode();
    std::set<std::string> taken;
    RunNames names(folder, taken);
    std::vector<WaitingFile> complete;
    std::vector<TransferJob> downloads;
    std::vector<std::string> backup_ids;
    for (const auto& id : request.file_ids) {
        if (!is_live_id(id)) {
            backup_ids.push_back(id);
            continue;
        }
        std::string path = id.substr(live_photo_id_prefix.size());
        std::string name = core::export_file_name(file_name_of(path).value_or("photo"));
        auto destination = names.first_free(name, id);
        downloads.push_back(
            { id, std::move(path), std::move(name), std::move(destination), std::nullopt, mode });
    }

    if (!downloads.empty()) {
        if (counts(request.device_udid))
            QZ_TRY_VOID(device::pairing::ensure_paired(pairing, *request.device_udid, request.link));
        std::size_t limit = request.link == device::pairing::DeviceLink::Network
            ? max_network_download_workers
            : max_download_workers;
        std::vector<TransferOutcome> outcomes(downloads.size());
        std::string udid = request.device_udid.value_or("");
        run_workers<device::afc::AfcClient>(
            downloads.size(), std::min(limit, downloads.size()),
            [&]() -> std::optional<device::afc::AfcClient> {
                auto client = backup::files::open_live_conduit(udid);
                if (!client) return std::nullopt;
                return std::move(*client);
            },
            [&](device::afc::AfcClient& client, std::size_t job) {
                download(client, downloads[job], outcomes[job], names);
            });
        judge_phase(downloads, outcomes, complete, result);
    }

    if (!backup_ids.empty()) {
        std::optional<core::Statement> lookup;
        std::optional<StoreFolders> store;
        if (backup) store.emplace(*backup);
        if (backup)
            if (auto prepared = core::Statement::prepare(backup->index(), camera_roll_lookup))
                lookup = std::move(*prepared);
        // An ID outside the camera roll keeps its place among the jobs, with
        // no name, so that the failures come in the order given.
        std::vector<TransferJob> copies(backup_ids.size());
        std::vector<TransferOutcome> outcomes(copies.size());
        run_jobs_as_found(
            std::min(std::clamp<std::size_t>(request.copy_workers, 1, max_copy_workers), copies.size()),
            [&](auto&& hand_on) {
                for (std::size_t i = 0; i < backup_ids.size(); ++i) {
                    const auto& id = backup_ids[i];
                    auto& job = copies[i];
                    job.file_id = id;
                    job.mode = mode;
                    auto found = lookup ? find_camera_roll_file(*lookup, id) : std::nullopt;
                    if (!found) continue;
                    job.destination = names.first_free(found->filename, id);
                    job.name = std::move(found->filename);
                    job.modified = found->modified;
                    hand_on(i);
                }
            },
            [&](std::size_t job) { copy(*backup, *store, copies[job], outcomes[job], names); });
        judge_phase(copies, outcomes, complete, result);
    }

    // Batches that follow flush together: this call's complete files wait
    // for the export's last call, unless its folder's have waited too long.
    std::optional<WaitingFiles::Key> key;
    if (auto status = platform::file_status(folder))
        key = WaitingFiles::Key { status->device, status->inode };
    if (key && request.more_batches && !waiting_files().waited_too_long(*key)) {
        waiting_files().add(*key, std::move(complete));
    } else {
        std::vector<WaitingFile> files = key ? waiting_files().take(*key) : std::vector<WaitingFile> {};
        std::move(complete.begin(), complete.end(), std::back_inserter(files));
        auto flush_took = place_all(files, taken, &result);
        if (key && !files.empty()) waiting_files().flushed(*key, flush_took);
    }
    result.failed_count = result.failed_file_ids.size();
    return result;
}

#if QUARNEL_TEST_HOOKS
void allow_started_workers_for_test(std::size_t count)
{
    g_started_workers_allowed = count;
}
#endif

} // namespace quarnel::readers::photos
