#include "analysis/comparison/backup_index.h"

#include "backup/format/file_store.h"
#include "backup/format/index_with_log.h"
#include "core/ascii_text.h"
#include "core/sqlite.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/volumes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace quarnel::analysis::comparison {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view index_not_found
    = "Manifest.db not found in backup / Yedekte Manifest.db bulunamadı";
constexpr std::string_view unsafe_index = "Unsafe backup index / Güvenli olmayan yedek indeksi";
constexpr std::string_view failed_integrity
    = "Backup index failed integrity inspection / Yedek indeksi bütünlük denetimini geçemedi";
constexpr std::string_view file_rows_sql
    = "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1 AND relativePath != ''";

constexpr std::size_t read_chunk_bytes = 131072;
// Rows a reader takes at a time: at most this many, to keep the shared counter
// cold, and fewer for a small index, so that every reader gets a share.
constexpr std::size_t max_rows_per_grab = 32;
constexpr unsigned max_readers = 8;

std::int64_t nanoseconds_of(std::int64_t seconds, std::int64_t nanoseconds)
{
    return seconds * 1000000000 + nanoseconds;
}

bool is_file_id(std::string_view id)
{
    return id.size() == 40 && std::all_of(id.begin(), id.end(), core::is_ascii_hex_digit);
}

// The first row of "PRAGMA quick_check" must be "ok"; later rows are not read.
Result<void> check_index_integrity(sqlite3* db)
{
    auto statement = core::Statement::prepare(db, "PRAGMA quick_check");
    if (!statement) return fail("Cannot verify backup index: " + statement.error().text());
    auto row = statement->step();
    if (!row) return fail("Cannot verify backup index: " + row.error().text());
    if (!*row) return fail("Cannot verify backup index: " + statement->error_text());
    if (statement->text(0) != "ok") return fail(std::string(failed_integrity));
    return {};
}

Result<std::vector<IndexEntry>> read_file_rows(sqlite3* db)
{
    auto statement = QZ_TRY(core::Statement::prepare(db, file_rows_sql));
    static constexpr const char* columns[] = { "fileID", "domain", "relativePath" };
    std::vector<IndexEntry> rows;
    while (QZ_TRY(statement.step())) {
        for (int column = 0; column < 3; ++column)
            if (!statement.is_text(column))
                return fail(fmt::format("Files row has a {} that is not text", columns[column]));
        std::string file_id = statement.text(0);
        if (!is_file_id(file_id)) continue;
        rows.push_back({ .file_id = std::move(file_id),
            .domain = statement.text(1),
            .relative_path = statement.text(2) });
    }
    return rows;
}

std::optional<ContentFingerprint> fingerprint_open_file(int fd, std::vector<std::byte>& buffer)
{
    FingerprintHasher hasher;
    for (;;) {
        auto got = platform::read_some(fd, buffer);
        if (!got) return std::nullopt;
        if (*got == 0) return hasher.value();
        hasher.update(std::span(buffer.data(), *got));
    }
}

std::optional<ContentFingerprint> fingerprint_file(
    const fs::path& path, const StoredFileOpener& opener, std::vector<std::byte>& buffer)
{
    auto fd = opener ? opener(path) : open_stored_file(path);
    if (!fd) return std::nullopt;
    return fingerprint_open_file(fd->get(), buffer);
}

// Size, fingerprint and presence of one entry's stored file, by its path;
// every problem leaves the entry as it came (nothing known, not present).
void examine_stored_file(
    const fs::path& folder, IndexEntry& entry, const StoredFileOpener& opener, std::vector<std::byte>& buffer)
{
    // The folder is canonical already: only the stored file's path is resolved.
    auto path = backup::format::stored_file_in_canonical_folder(folder, entry.file_id);
    if (!path) return;
    auto own = platform::link_status(*path);
    if (!own || own->is_link()) return;
    std::error_code error;
    auto canonical = fs::canonical(*path, error);
    if (error || !platform::path_is_within(canonical, folder)) return;
    auto status = platform::file_status(canonical);
    if (!status) return;
    entry.size = status->size;
    if (!status->is_regular()) return;
    entry.present = true;
    entry.fingerprint = fingerprint_file(canonical, opener, buffer);
}

// The backup folder and its store sub-folders, opened once for a load, so
// that a stored file costs an open relative to its folder and no path walk.
// Read-only once made; any number of readers.
class StoreFolders {
public:
    StoreFolders(const fs::path& canonical_folder, const std::vector<IndexEntry>& rows)
    {
        auto root = platform::open_folder(canonical_folder);
        if (!root) return;
        m_root = std::move(*root);
        for (const auto& row : rows) {
            auto prefix = row.file_id.substr(0, 2);
            if (m_folders.contains(prefix)) continue;
            auto folder = platform::open_folder_at(m_root.get(), prefix);
            Folder slot;
            if (folder)
                slot.fd = std::move(*folder);
            else
                slot.missing = folder.error().is(ENOENT);
            m_folders.emplace(std::move(prefix), std::move(slot));
        }
    }

    // The stored file opened without a path walk when the usual case holds:
    // the file, or its absence, is plain to see. True when `entry` is done;
    // false when anything else stands there (a link, something that is no
    // regular file, a refusal), which the path of examine_stored_file judges.
    bool examine(IndexEntry& entry, std::vector<std::byte>& buffer) const
    {
        if (!m_root.is_open()) return false;
        const auto& folder = m_folders.at(entry.file_id.substr(0, 2));
        if (folder.fd.is_open()) {
            auto nested = platform::open_regular_file_at(folder.fd.get(), entry.file_id);
            if (nested) return take(std::move(*nested), entry, buffer);
            if (!nested.error().is(ENOENT)) return false;
        } else if (!folder.missing) {
            return false;
        }
        auto flat = platform::open_regular_file_at(m_root.get(), entry.file_id);
        if (flat) return take(std::move(*flat), entry, buffer);
        return flat.error().is(ENOENT); // neither place holds it: nothing known
    }

private:
    struct Folder {
        core::UniqueFd fd;
        bool missing = false; // not there at all (as opposed to refused)
    };

    static bool take(core::UniqueFd fd, IndexEntry& entry, std::vector<std::byte>& buffer)
    {
        auto status = platform::open_file_status(fd.get());
        if (!status) return false;
        entry.size = status->size;
        entry.present = true;
        entry.fingerprint = fingerprint_open_file(fd.get(), buffer);
        return true;
    }

    core::UniqueFd m_root;
    std::unordered_map<std::string, Folder> m_folders;
};

unsigned reader_count(const IndexLoadOptions& options, std::size_t rows)
{
    unsigned wanted = options.readers;
    if (wanted == 0) wanted = std::clamp(std::thread::hardware_concurrency(), 1u, max_readers);
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, rows)));
}

// Examines every entry on the load's reader threads, each with its own buffer.
// The entries are disjoint, so the readers share only the counter; a panic in
// one stops the others from taking more and is raised again after the join.
void examine_all(const fs::path& folder, std::vector<IndexEntry>& entries, const IndexLoadOptions& options)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    std::mutex failure_mutex;
    std::exception_ptr failure; // guarded by failure_mutex
    unsigned readers = reader_count(options, entries.size());
    std::size_t grab = std::clamp<std::size_t>(entries.size() / (readers * 8), 1, max_rows_per_grab);
    // A test's opener sees every open, by path.
    std::optional<StoreFolders> store;
    if (!options.opener) store.emplace(folder, entries);
    auto read_rows = [&] {
        try {
            std::vector<std::byte> buffer(read_chunk_bytes);
            while (!stop.load(std::memory_order_relaxed)) {
                std::size_t first = next.fetch_add(grab, std::memory_order_relaxed);
                if (first >= entries.size()) return;
                std::size_t last = std::min(entries.size(), first + grab);
                for (std::size_t i = first; i < last; ++i)
                    if (!store || !store->examine(entries[i], buffer))
                        examine_stored_file(folder, entries[i], options.opener, buffer);
            }
        } catch (...) {
            stop.store(true);
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < readers; ++i)
            threads.emplace_back(read_rows);
        read_rows();
    }
    if (failure) std::rethrow_exception(failure);
}

// Orders the rows by key; of rows sharing a key the last one read stays.
BackupIndex ordered_by_key(std::vector<IndexEntry> rows)
{
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return precedes_in_index(rows[a], rows[b]); });
    BackupIndex index;
    index.reserve(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        bool replaced_later = i + 1 < order.size() && !precedes_in_index(rows[order[i]], rows[order[i + 1]]);
        if (!replaced_later) index.push_back(std::move(rows[order[i]]));
    }
    return index;
}

// The checked index opened with the rows of its log, as the audit reads it.
// A log that is a link or no regular file makes the index unsafe.
Result<backup::format::IndexWithLog> open_checked_index(
    const fs::path& canonical_folder, const IndexFile& file)
{
    core::UniqueFd index;
    core::UniqueFd wal;
    fs::path wal_path = canonical_folder / "Manifest.db-wal";
    auto seen = platform::link_status(wal_path);
    if (seen) {
        if (!seen->is_regular()) return fail(std::string(unsafe_index));
        auto opened_index = platform::open_regular(file.path, platform::Follow::No);
        if (!opened_index) return platform::fail_os(opened_index.error());
        auto opened_wal = platform::open_regular(wal_path, platform::Follow::No);
        if (!opened_wal) return fail(std::string(unsafe_index));
        index = std::move(*opened_index);
        wal = std::move(*opened_wal);
    } else if (!seen.error().is(ENOENT)) {
        return platform::fail_os(seen.error());
    }
    // Its own open, not the backup's: the comparison reads the index it has just checked.
    auto db = backup::format::open_index_with_log(file.path, index, wal);
    if (!db) return fail("Cannot read backup index: " + db.error().text());
    QZ_TRY_VOID(core::execute_sql(db->db.get(), "PRAGMA query_only=ON; BEGIN DEFERRED;"));
    return db;
}

} // namespace

bool precedes_in_index(const IndexEntry& a, const IndexEntry& b)
{
    if (int domain = a.domain.compare(b.domain); domain != 0) return domain < 0;
    return a.relative_path < b.relative_path;
}

Result<IndexFile> checked_index_file(const fs::path& canonical_folder)
{
    fs::path path = canonical_folder / "Manifest.db";
    auto stamp = platform::file_status_with_change(path);
    if (!stamp || !stamp->status.is_regular()) return fail(std::string(index_not_found));
    auto own = platform::link_status(path);
    if (!own) return platform::fail_os(own.error());
    if (own->is_link()) return fail(std::string(unsafe_index));
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error) return fail(os_error_text(error));
    if (!platform::path_is_within(canonical, canonical_folder)) return fail(std::string(unsafe_index));
    const auto& status = stamp->status;
    return IndexFile { path,
        { status.device, status.inode, status.size,
            nanoseconds_of(status.modified_seconds, status.modified_nanoseconds),
            nanoseconds_of(stamp->changed_seconds, stamp->changed_nanoseconds) } };
}

Result<ContentFingerprint> stored_files_stamp(const fs::path& canonical_folder)
{
    auto index_file = QZ_TRY(checked_index_file(canonical_folder));
    auto rows = [&]() -> Result<std::vector<IndexEntry>> {
        auto db = QZ_TRY(open_checked_index(canonical_folder, index_file));
        return read_file_rows(db.db.get());
    }();
    if (!rows) return fail(rows.error());

    FingerprintHasher hasher;
    auto add = [&](const void* bytes, std::size_t size) {
        hasher.update(std::span(static_cast<const std::byte*>(bytes), size));
    };
    auto add_status = [&](const fs::path& path) {
        auto stamp = platform::file_status_with_change(path);
        std::int64_t facts[6] = {};
        if (stamp) {
            const auto& status = stamp->status;
            facts[0] = static_cast<std::int64_t>(status.device);
            facts[1] = static_cast<std::int64_t>(status.inode);
            facts[2] = static_cast<std::int64_t>(status.size);
            facts[3] = nanoseconds_of(status.modified_seconds, status.modified_nanoseconds);
            facts[4] = nanoseconds_of(stamp->changed_seconds, stamp->changed_nanoseconds);
            facts[5] = status.mode;
        }
        add(facts, sizeof facts);
        return stamp.has_value();
    };
    // A sub-folder's times change with every name made, removed or renamed in it.
    for (unsigned prefix = 0; prefix < 256; ++prefix)
        add_status(canonical_folder / fmt::format("{:02x}", prefix));
    // The log's own facts: its rows are part of the index.
    add_status(canonical_folder / "Manifest.db-wal");
    for (const auto& row : *rows) {
        add(row.file_id.data(), row.file_id.size());
        fs::path nested = canonical_folder / row.file_id.substr(0, 2) / row.file_id;
        if (!add_status(nested)) add_status(canonical_folder / row.file_id);
    }
    return hasher.value();
}

Result<core::UniqueFd> open_stored_file(const fs::path& path)
{
    auto fd = platform::open_regular(path, platform::Follow::No);
    if (fd) return std::move(*fd);
    // A folder is no stored file like any other kind that is not a regular file.
    if (fd.error().is(EISDIR)) return fail("not a regular file");
    return platform::fail_os(fd.error());
}

Result<BackupIndex> load_backup_index(const fs::path& canonical_folder, const IndexLoadOptions& options)
{
    auto index_file = QZ_TRY(checked_index_file(canonical_folder));
    auto rows = [&]() -> Result<std::vector<IndexEntry>> {
        auto db = QZ_TRY(open_checked_index(canonical_folder, index_file));
        QZ_TRY_VOID(check_index_integrity(db.db.get()));
        return read_file_rows(db.db.get());
    }();
    if (!rows) return fail(rows.error());
    examine_all(canonical_folder, *rows, options);
    return ordered_by_key(std::move(*rows));
}

} // namespace quarnel::analysis::comparison
