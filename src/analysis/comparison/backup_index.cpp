#include "analysis/comparison/backup_index.h"

#include "backup/format/file_store.h"
#include "core/ascii_text.h"
#include "core/sqlite.h"
#include "platform/file_io.h"
#include "platform/files.h"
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

std::optional<ContentFingerprint> fingerprint_file(
    const fs::path& path, const StoredFileOpener& opener, std::vector<std::byte>& buffer)
{
    auto fd = opener ? opener(path) : open_stored_file(path);
    if (!fd) return std::nullopt;
    FingerprintHasher hasher;
    for (;;) {
        auto got = platform::read_some(fd->get(), buffer);
        if (!got) return std::nullopt;
        if (*got == 0) return hasher.value();
        hasher.update(std::span(buffer.data(), *got));
    }
}

// Size, fingerprint and presence of one entry's stored file; every problem
// leaves the entry as it came (nothing known, not present).
void examine_stored_file(
    const fs::path& folder, IndexEntry& entry, const StoredFileOpener& opener, std::vector<std::byte>& buffer)
{
    auto path = backup::format::plain_backup_file_path(folder, entry.file_id);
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
    auto read_rows = [&] {
        try {
            std::vector<std::byte> buffer(read_chunk_bytes);
            while (!stop.load(std::memory_order_relaxed)) {
                std::size_t first = next.fetch_add(grab, std::memory_order_relaxed);
                if (first >= entries.size()) return;
                std::size_t last = std::min(entries.size(), first + grab);
                for (std::size_t i = first; i < last; ++i)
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
    auto db = core::open_sqlite_immutable(index_file.path);
    if (!db) return fail("Cannot read backup index: " + db.error().text());
    QZ_TRY_VOID(core::execute_sql(db->get(), "PRAGMA query_only=ON; BEGIN DEFERRED;"));
    auto rows = QZ_TRY(read_file_rows(db->get()));
    db->reset();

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
    for (const auto& row : rows) {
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
    // Its own open, not the backup's: the comparison reads the index it has just checked.
    auto db = core::open_sqlite_immutable(index_file.path);
    if (!db) return fail("Cannot read backup index: " + db.error().text());
    QZ_TRY_VOID(core::execute_sql(db->get(), "PRAGMA query_only=ON; BEGIN DEFERRED;"));
    QZ_TRY_VOID(check_index_integrity(db->get()));
    auto rows = QZ_TRY(read_file_rows(db->get()));
    db->reset();
    examine_all(canonical_folder, rows, options);
    return ordered_by_key(std::move(rows));
}

} // namespace quarnel::analysis::comparison
