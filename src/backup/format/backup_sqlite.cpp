#include "backup/format/backup_sqlite.h"

#include "backup/crypto/file_decryption.h"
#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/file_resolution.h"
#include "backup/format/manifest_index.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "runtime/scratch_area.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

// Together with the clock, keeps copy folder names unique within the process.
std::atomic<std::uint64_t> s_copy_folder_counter { 0 };

void remove_tree(const fs::path& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Owns a copy folder while open_backup_sqlite is still filling it, so that
// every early return removes it.
class CopyFolderGuard {
public:
    explicit CopyFolderGuard(fs::path folder)
        : m_folder(std::move(folder))
    {
    }
    ~CopyFolderGuard()
    {
        if (m_folder) remove_tree(*m_folder);
    }
    CopyFolderGuard(const CopyFolderGuard&) = delete;
    CopyFolderGuard& operator=(const CopyFolderGuard&) = delete;
    const fs::path& path() const { return *m_folder; }
    fs::path release() { return *std::exchange(m_folder, std::nullopt); }

private:
    std::optional<fs::path> m_folder;
};

constexpr std::string_view not_listed_prefix = "SQLite dosyası bulunamadı: ";
constexpr std::string_view payload_missing_prefix = "SQLite payload bulunamadı: ";

std::string file_name_of(std::string_view relative_path)
{
    auto slash = relative_path.rfind('/');
    return std::string(slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1));
}

std::string copy_folder_name()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = since_epoch.count() < 0
        ? 0
        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("quarnel-sqlite-{}-{}", nanos, s_copy_folder_counter.fetch_add(1));
}

// Copies of a decrypted database stay inside the session's folder, so that
// they go with it (and with the start-up sweep after a crash); copies of a
// plain backup's database go to the temporary folder. Made in one step with
// mode 0700: never open to others.
Result<fs::path> make_copy_folder(const OpenedBackup& backup)
{
    auto failed = [](const platform::FsError& error) {
        return platform::fail_os(error, "SQLite scratch klasörü oluşturulamadı: ");
    };
    fs::path parent = platform::temp_dir();
    if (const auto& session = backup.session()) {
        parent = session->scratch_folder() / "databases";
        if (auto accepted = platform::PrivateDir::make_or_accept(parent); !accepted)
            return failed(accepted.error());
    }
    auto made = platform::PrivateDir::make(parent / copy_folder_name());
    if (!made) return failed(made.error());
    return made->path();
}

Result<void> copy_into(const fs::path& from, const fs::path& to, std::string_view failure)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) return platform::fail_os(error, failure);
    return {};
}

// What a source file was when it was copied: a file rewritten in place,
// even with its modification time put back, shows a new change time.
using SourceStamp = platform::FileStamp;

// The database, its "-wal", its "-shm" and its rollback "-journal", each
// absent when the backup has none.
struct DatabaseSources {
    fs::path main;
    std::optional<fs::path> wal;
    std::optional<fs::path> shm;
    std::optional<fs::path> journal;
    // For an unlocked encrypted backup, the stored files are ciphertext and
    // these their keys (main, wal, shm, journal): each is decrypted straight
    // into the copy, never first into a copy of its own.
    std::array<std::optional<core::SecretBytes>, 4> keys;

    std::string key() const
    {
        auto text = [](const std::optional<fs::path>& path) { return path ? path->native() : std::string(); };
        return fmt::format("{}\n{}\n{}\n{}", main.native(), text(wal), text(shm), text(journal));
    }
};

using SourceStamps = std::array<std::optional<SourceStamp>, 4>;

// None for a source that cannot be read now: its copy is then never reused.
std::optional<SourceStamp> stamp_of(const std::optional<fs::path>& path)
{
    if (!path) return SourceStamp {};
    auto info = platform::file_status_with_change(*path);
    if (!info) return std::nullopt;
    return platform::stamp_of(*info);
}

SourceStamps stamps_of(const DatabaseSources& sources)
{
    return { stamp_of(sources.main), stamp_of(sources.wal), stamp_of(sources.shm),
        stamp_of(sources.journal) };
}

bool all_readable(const SourceStamps& stamps)
{
    return std::ranges::all_of(stamps, [](const auto& stamp) { return stamp.has_value(); });
}

} // namespace

// A private copy of a database with its companions; the folder goes with the
// last handle or cache entry that holds it.
class DatabaseCopy {
public:
    DatabaseCopy(fs::path folder, fs::path file, runtime::ScratchReservation room = {})
        : m_folder(std::move(folder))
        , m_file(std::move(file))
        , m_room(std::move(room))
    {
    }
    ~DatabaseCopy() { remove_tree(m_folder); }
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    const fs::path& folder() const { return m_folder; }
    const fs::path& file() const { return m_file; }

private:
    fs::path m_folder;
    fs::path m_file;
    runtime::ScratchReservation m_room; // a decrypted database's, in the scratch area
};

namespace {

// The copies kept for reuse, by their sources. A decrypted database's entry
// lasts while its session does: the copy lies in the session's folder, which
// goes with the session. The lock is held only for the map, never across a
// copy; two first openings at once may both copy, and the later one's copy
// is the one kept.
struct CachedCopy {
    SourceStamps stamps;
    std::shared_ptr<const DatabaseCopy> copy;
    std::weak_ptr<crypto::UnlockedBackupSession> session;
    bool decrypted = false;
};

struct CopyCache {
    std::mutex mutex;
    bool closed = false; // guarded by mutex
    std::map<std::string, CachedCopy, std::less<>> entries; // guarded by mutex
};

// Never destroyed: the exit clean-up may run while statics go.
CopyCache& copy_cache()
{
    static auto* cache = new CopyCache;
    return *cache;
}

// Whether this thread holds the cache's lock: the clean-up after a panic
// inside a map operation must not wait for itself.
thread_local bool t_holds_cache_lock = false;

class CacheLock {
public:
    explicit CacheLock(CopyCache& cache)
        : m_lock(cache.mutex)
    {
        t_holds_cache_lock = true;
    }
    ~CacheLock() { t_holds_cache_lock = false; }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

std::shared_ptr<const DatabaseCopy> cached_copy(const std::string& key, const SourceStamps& stamps)
{
    std::shared_ptr<const DatabaseCopy> copy;
    {
        auto& cache = copy_cache();
        CacheLock lock(cache);
        auto found = cache.entries.find(key);
        if (found == cache.entries.end() || found->second.stamps != stamps) return nullptr;
        copy = found->second.copy;
    }
    // Something outside may have emptied the temporary folder meanwhile.
    if (auto status = platform::file_status(copy->file()); !status || !status->is_regular()) return nullptr;
    return copy;
}

void keep_copy(const OpenedBackup& backup, std::string key, const SourceStamps& stamps,
    std::shared_ptr<const DatabaseCopy> copy)
{
    std::shared_ptr<const DatabaseCopy> replaced;
    // A process that ends without the exit clean-up still takes its copies along.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(remove_database_copies); });
    auto& cache = copy_cache();
    CacheLock lock(cache);
    if (cache.closed) return;
    // The entries of sessions that are gone lead into folders that are gone.
    std::erase_if(cache.entries,
        [](const auto& entry) { return entry.second.decrypted && entry.second.session.expired(); });
    auto& entry = cache.entries[std::move(key)];
    replaced = std::exchange(entry.copy, std::move(copy));
    entry.stamps = stamps;
    entry.session = backup.session();
    entry.decrypted = backup.encrypted();
    // `replaced`, declared before the lock, goes after it: removing its
    // folder takes a while.
}

Result<std::shared_ptr<const DatabaseCopy>> copy_database(
    const OpenedBackup& backup, std::string_view relative_path, const DatabaseSources& sources)
{
    CopyFolderGuard folder(QZ_TRY(make_copy_folder(backup)));
    auto copy_name = std::string(last_path_component(relative_path).value_or("database.sqlite"));
    auto copy_path = folder.path() / copy_name;
    // A decrypted database's copy lies in the scratch area: its room is taken
    // first, and a copy that runs out of it says so.
    runtime::ScratchReservation room;
    bool in_scratch = backup.session() != nullptr;
    if (in_scratch) {
        std::uint64_t bytes = 0;
        for (const auto* source : { &sources.main, sources.wal ? &*sources.wal : nullptr,
                 sources.shm ? &*sources.shm : nullptr, sources.journal ? &*sources.journal : nullptr })
            if (source)
                if (auto status = platform::file_status(*source)) bytes += status->size;
        room = QZ_TRY(runtime::reserve_scratch(folder.path(), bytes));
    }
    // Each failure names the file it could not copy, after the text the page
    // has always had, so that "Permission denied" says of what.
    auto copy = [&](const fs::path& from, const fs::path& to, std::string_view failure,
                    const std::optional<core::SecretBytes>& key) -> Result<void> {
        auto prefix = fmt::format("{}{}: ", failure, core::path_to_utf8_lossy(to.filename()));
        Result<void> copied;
        if (key) {
            if (auto decrypted = crypto::decrypt_file_into(from, to, key->span()); !decrypted) {
                auto& error = decrypted.error();
                using Stage = crypto::DecryptFileError::Stage;
                copied = std::unexpected(error.stage == Stage::Write || error.stage == Stage::Read
                        ? error.error.prefixed(prefix)
                        : error.error.prefixed(fmt::format(
                            "Yedekteki dosya çözülemedi ({}): ", core::path_to_utf8_lossy(to.filename()))));
            }
        } else {
            copied = copy_into(from, to, prefix);
        }
        if (!copied) copied.error().with_param("file", core::path_to_utf8_lossy(to.filename()));
        if (!copied && in_scratch && copied.error().sys()
            && runtime::is_out_of_room(copied.error().sys()->error_number))
            return std::unexpected(runtime::scratch_area_full(to, copied.error().text()));
        return copied;
    };
    QZ_TRY_VOID(copy(sources.main, copy_path, "SQLite kopyalanamadı: ", sources.keys[0]));
    if (sources.wal)
        QZ_TRY_VOID(copy(*sources.wal, folder.path() / (copy_name + "-wal"),
            "SQLite WAL kopyalanamadı: ", sources.keys[1]));
    if (sources.shm)
        QZ_TRY_VOID(copy(*sources.shm, folder.path() / (copy_name + "-shm"),
            "SQLite SHM kopyalanamadı: ", sources.keys[2]));
    if (sources.journal)
        QZ_TRY_VOID(copy(*sources.journal, folder.path() / (copy_name + "-journal"),
            "SQLite kopyalanamadı: ", sources.keys[3]));
    return std::make_shared<const DatabaseCopy>(folder.release(), std::move(copy_path), std::move(room));
}

} // namespace

// Builds handles; the handle's constructor is private so that only an open
// that succeeded makes one.
class BackupSqliteOpener {
public:
    static BackupSqliteHandle make(core::SqliteDb connection, std::shared_ptr<const DatabaseCopy> copy)
    {
        return BackupSqliteHandle(std::move(connection), std::move(copy));
    }
};

BackupSqliteHandle::BackupSqliteHandle(core::SqliteDb connection, std::shared_ptr<const DatabaseCopy> copy)
    : m_connection(std::move(connection))
    , m_copy(std::move(copy))
{
}

BackupSqliteHandle::BackupSqliteHandle(BackupSqliteHandle&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_copy(std::move(other.m_copy))
{
}

BackupSqliteHandle& BackupSqliteHandle::operator=(BackupSqliteHandle&& other) noexcept
{
    if (this != &other) {
        close();
        m_connection = std::move(other.m_connection);
        m_copy = std::move(other.m_copy);
    }
    return *this;
}

BackupSqliteHandle::~BackupSqliteHandle()
{
    close();
}

std::optional<fs::path> BackupSqliteHandle::scratch_folder() const
{
    if (!m_copy) return std::nullopt;
    return m_copy->folder();
}

void BackupSqliteHandle::close()
{
    // The connection goes first: its files must be closed before the folder
    // that holds them may be removed.
    m_connection.reset();
    m_copy.reset();
}

Result<std::optional<fs::path>> find_backup_file_like_domain(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path)
{
    static constexpr IndexQueryTexts texts {
        "Query prepare error: ", "Query execution error: ", "Row fetch error: ", "Column read error: "
    };
    auto file_id = QZ_TRY(find_file_id_like(backup.index(), domain_fragment, relative_path, texts));
    if (!file_id) return std::optional<fs::path>();
    auto resolved = backup.resolve_file(*file_id);
    if (!resolved)
        return fail(store_failure(
            resolved.error().prefixed(fmt::format("{}: ", file_name_of(relative_path))), "backup"));
    return std::move(*resolved);
}

Result<BackupSqliteHandle> open_backup_sqlite(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path)
{
    auto main_row = QZ_TRY(find_file_row_like(backup.index(), domain_fragment, relative_path));
    if (!main_row)
        return fail_as(ErrorCode::StoreMissing, fmt::format("{}{}", not_listed_prefix, relative_path),
            { { "file", file_name_of(relative_path) } });
    // The companions belong to the database's own domain: another app's domain
    // that also matches the fragment may hold a log of a different database.
    auto wal_id
        = QZ_TRY(find_file_id(backup.index(), main_row->domain, fmt::format("{}-wal", relative_path)));
    auto shm_id
        = QZ_TRY(find_file_id(backup.index(), main_row->domain, fmt::format("{}-shm", relative_path)));
    auto journal_id
        = QZ_TRY(find_file_id(backup.index(), main_row->domain, fmt::format("{}-journal", relative_path)));

    // A file that is there and cannot be read (or decrypted, or written into
    // the scratch area) fails the store with its reason: never "missing",
    // and never a store read without its log, which holds the newest rows.
    auto unreadable = [&](CommandError error, std::string_view name) {
        error = error.prefixed(fmt::format("{}: ", name));
        if (!error.code()) error.with_code(ErrorCode::StoreUnreadable);
        error.with_param("file", std::string(name));
        return std::unexpected(std::move(error));
    };
    // Where a file lies for the copy: the stored file of a plain backup; the
    // stored ciphertext and its key in an unlocked encrypted one. None: not
    // there.
    struct Located {
        fs::path path;
        std::optional<core::SecretBytes> key;
    };
    auto locate = [&](const std::string& id) -> Result<std::optional<Located>> {
        if (!backup.session()) {
            auto resolved = QZ_TRY(backup.resolve_file(id));
            if (!resolved) return std::optional<Located>();
            return std::optional<Located>(Located { std::move(*resolved), std::nullopt });
        }
        sqlite3* index = backup.index() ? backup.index() : backup.session()->index();
        auto found = QZ_TRY(find_encrypted_file(*backup.session(), index, backup.canonical_folder(), id));
        if (!found) return std::optional<Located>();
        return std::optional<Located>(Located { std::move(found->stored), std::move(found->key) });
    };
    auto main_located = locate(main_row->file_id);
    if (!main_located) return unreadable(std::move(main_located.error()), file_name_of(relative_path));
    if (!*main_located)
        return fail_as(ErrorCode::StoreMissing,
            fmt::format("{}{}", payload_missing_prefix, main_row->file_id),
            { { "file", file_name_of(relative_path) } });
    std::optional<CommandError> companion_failure;
    auto locate_companion
        = [&](const std::optional<std::string>& id, std::string_view suffix) -> std::optional<Located> {
        if (!id || companion_failure) return std::nullopt;
        auto located = locate(*id);
        if (located) return std::move(*located);
        companion_failure
            = unreadable(std::move(located.error()), file_name_of(relative_path) + std::string(suffix))
                  .error();
        return std::nullopt;
    };
    auto wal = locate_companion(wal_id, "-wal");
    auto shm = locate_companion(shm_id, "-shm");
    auto journal = locate_companion(journal_id, "-journal");
    if (companion_failure) return std::unexpected(std::move(*companion_failure));
    // SQLite says only "unable to open database file" of a file it may not
    // read: the system's own reason is told instead.
    if (auto probe = platform::open_regular((*main_located)->path); !probe)
        return unreadable(
            platform::os_failure(probe.error(), "SQLite dosyası okunamadı: "), file_name_of(relative_path));

    // Only a log holds rows the file lacks, and only a rollback journal
    // undoes what the file holds: a shared-memory index alone is nothing
    // SQLite needs (it is rebuilt from the log), so that database is read in
    // place, without copying it (an encrypted one in its decrypted copy,
    // kept for the session).
    if (!wal && !journal) {
        fs::path in_place = (*main_located)->path;
        if (backup.session()) {
            auto resolved = backup.resolve_file(main_row->file_id);
            if (!resolved) return unreadable(std::move(resolved.error()), file_name_of(relative_path));
            if (!*resolved)
                return fail_as(ErrorCode::StoreMissing,
                    fmt::format("{}{}", payload_missing_prefix, main_row->file_id),
                    { { "file", file_name_of(relative_path) } });
            in_place = std::move(**resolved);
        }
        return BackupSqliteOpener::make(
            QZ_TRY(core::open_sqlite_immutable(in_place, core::ConnectionUse::OneThreadAtATime)), nullptr);
    }

    auto path_of = [](const std::optional<Located>& located) {
        return located ? std::optional<fs::path>(located->path) : std::nullopt;
    };
    auto key_of
        = [](std::optional<Located>& located) { return located ? std::move(located->key) : std::nullopt; };
    if (!wal) shm.reset();
    DatabaseSources sources { (*main_located)->path, path_of(wal), path_of(shm), path_of(journal),
        { std::move((*main_located)->key), key_of(wal), key_of(shm), key_of(journal) } };
    auto journal_path = sources.journal;
    auto key = sources.key();
    auto stamps = stamps_of(sources);
    // By its plain path, neither as a URI nor immutable, so that SQLite reads
    // the copied log; the copy's folder is private, so SQLite may keep its
    // shared-memory index there. A copy with a journal is opened for writing,
    // the only way SQLite rolls a journal back; it is the private copy, never
    // the backup's file, and nothing but reads runs on it.
    auto with_journal = journal_path.has_value();
    auto open_copy = [with_journal](const DatabaseCopy& copy) -> Result<core::SqliteDb> {
        constexpr auto use = core::ConnectionUse::OneThreadAtATime;
        auto connection = with_journal ? core::open_sqlite_for_writing(copy.file(), use)
                                       : core::open_sqlite_read_only(copy.file(), use);
        if (!connection)
            return fail(fmt::format("SQLite scratch kopyası açılamadı: {}", connection.error().text()));
        return connection;
    };
    if (auto copy = cached_copy(key, stamps)) {
        auto connection = QZ_TRY(open_copy(*copy));
        return BackupSqliteOpener::make(std::move(connection), std::move(copy));
    }
    auto copy = QZ_TRY(copy_database(backup, relative_path, sources));
    auto connection = QZ_TRY(open_copy(*copy));
    // The first read builds the log's index in the copy; done before others
    // may share it, so that they find it built. A database SQLite cannot read
    // is not kept: its readers answer the failure, each for itself.
    if (core::execute_sql(connection.get(), "SELECT count(*) FROM sqlite_master") && all_readable(stamps))
        keep_copy(backup, std::move(key), stamps, copy);
    return BackupSqliteOpener::make(std::move(connection), std::move(copy));
}

Result<BackupSqliteHandle> open_backup_sqlite_of(const OpenedBackup& backup,
    std::span<const std::string_view> domain_fragments, std::string_view relative_path,
    std::string_view absent_text, std::string_view store)
{
    std::optional<CommandError> failure;
    for (auto fragment : domain_fragments) {
        auto handle = open_backup_sqlite(backup, fragment, relative_path);
        if (handle) return handle;
        if (!failure && !handle.error().is(ErrorCode::StoreMissing)) failure = std::move(handle.error());
    }
    if (failure) return fail(store_failure(std::move(*failure), store));
    return fail_as(ErrorCode::StoreMissing, std::string(absent_text),
        { { "store", std::string(store) }, { "file", file_name_of(relative_path) } });
}

CommandError store_failure(CommandError error, std::string_view store)
{
    if (error.is(ErrorCode::BackupLocked)) return error;
    // A scratch area without room is told as such, whatever store needed it.
    if (!error.is(ErrorCode::StoreMissing) && !error.is(ErrorCode::ScratchAreaFull))
        error.with_code(ErrorCode::StoreUnreadable);
    error.with_param("store", std::string(store));
    return error;
}

void close_backup_sqlite(BackupSqliteHandle handle)
{
    handle.close();
}

void remove_database_copies()
{
    if (t_holds_cache_lock) return;
    std::map<std::string, CachedCopy, std::less<>> entries;
    {
        auto& cache = copy_cache();
        CacheLock lock(cache);
        cache.closed = true;
        entries.swap(cache.entries);
    }
    for (const auto& [key, entry] : entries)
        remove_tree(entry.copy->folder());
}

std::optional<std::string_view> last_path_component(std::string_view relative_path)
{
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= relative_path.size()) {
        std::size_t end = relative_path.find('/', start);
        if (end == std::string_view::npos) end = relative_path.size();
        auto component = relative_path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

} // namespace quarnel::backup::format
