#include "analysis/comparison/backup_index.h"

#include "backup/format/file_store.h"
#include "backup/layout/backup_layout.h"
#include "core/ascii_text.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace quarnel::analysis::comparison {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view index_not_found
    = "Manifest.db not found in backup / Yedekte Manifest.db bulunamadı";
constexpr std::string_view unsafe_index = "Unsafe backup index / Güvenli olmayan yedek indeksi";
constexpr std::string_view failed_integrity
    = "Backup index failed integrity inspection / Yedek indeksi bütünlük denetimini geçemedi";
// Of rows sharing a key the last in the table stands, as when the rows are
// read in table order and each replaces the one before.
constexpr std::string_view sorted_rows_sql = "SELECT rowid, fileID, domain, relativePath FROM Files "
                                             "WHERE flags = 1 AND relativePath != '' "
                                             "ORDER BY domain, relativePath, rowid";
// A table without row IDs: ties are left in the sorter's order.
constexpr std::string_view sorted_rows_without_ids_sql
    = "SELECT 0, fileID, domain, relativePath FROM Files "
      "WHERE flags = 1 AND relativePath != '' ORDER BY domain, relativePath";
constexpr std::string_view count_rows_sql
    = "SELECT COUNT(*) FROM Files WHERE flags = 1 AND relativePath != ''";
constexpr std::string_view row_by_id_sql = "SELECT fileID, domain, relativePath FROM Files WHERE rowid = ?";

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

// The three texts of a row whose columns start at `first`.
Result<void> read_texts(const core::Statement& statement, int first, IndexEntry& entry)
{
    static constexpr const char* columns[] = { "fileID", "domain", "relativePath" };
    for (int column = 0; column < 3; ++column)
        if (!statement.is_text(first + column))
            return fail(fmt::format("Files row has a {} that is not text", columns[column]));
    entry.file_id = statement.text(first);
    entry.domain = statement.text(first + 1);
    entry.relative_path = statement.text(first + 2);
    return {};
}

std::optional<ContentFingerprint> fingerprint_open_file(int fd, std::span<std::byte> buffer)
{
    FingerprintHasher hasher;
    for (;;) {
        auto got = platform::read_some(fd, buffer);
        if (!got) return std::nullopt;
        if (*got == 0) return hasher.value();
        hasher.update(buffer.first(*got));
    }
}

StoredFileFacts facts_of(const platform::StatusWithChange& status)
{
    return platform::stamp_of(status);
}

// The checked index opened with the rows of its log, as the audit reads it.
// A log that is a link or no regular file makes the index unsafe.
Result<backup::format::IndexWithLog> open_checked_index(
    const fs::path& canonical_folder, const fs::path& index_path)
{
    core::UniqueFd index;
    core::UniqueFd wal;
    fs::path wal_path = canonical_folder / backup::layout::index_wal_file;
    auto seen = platform::link_status(wal_path);
    if (seen) {
        if (!seen->is_regular()) return fail(std::string(unsafe_index));
        auto opened_index = platform::open_regular(index_path, platform::Follow::No);
        if (!opened_index) return platform::fail_os(opened_index.error());
        auto opened_wal = platform::open_regular(wal_path, platform::Follow::No);
        if (!opened_wal) return fail(std::string(unsafe_index));
        index = std::move(*opened_index);
        wal = std::move(*opened_wal);
    } else if (!seen.error().is(ENOENT)) {
        return platform::fail_os(seen.error());
    }
    // Its own open, not the backup's: the comparison reads the index it has just checked.
    auto db = backup::format::open_index_with_log(index_path, index, wal);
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

Result<fs::path> checked_index_file(const fs::path& canonical_folder)
{
    fs::path path = canonical_folder / backup::layout::index_file;
    auto status = platform::file_status(path);
    if (!status || !status->is_regular()) return fail(std::string(index_not_found));
    auto own = platform::link_status(path);
    if (!own) return platform::fail_os(own.error());
    if (own->is_link()) return fail(std::string(unsafe_index));
    auto canonical = platform::canonical_path(path);
    if (!canonical) return platform::fail_os(canonical.error());
    if (!platform::path_is_within(*canonical, canonical_folder)) return fail(std::string(unsafe_index));
    return path;
}

Result<core::UniqueFd> open_stored_file(const fs::path& path)
{
    auto fd = platform::open_regular(path, platform::Follow::No);
    if (fd) return std::move(*fd);
    // A folder is no stored file like any other kind that is not a regular file.
    if (fd.error().is(EISDIR)) return fail("not a regular file");
    return platform::fail_os(fd.error());
}

Result<IndexCursor> IndexCursor::open(const fs::path& canonical_folder)
{
    auto index_path = QZ_TRY(checked_index_file(canonical_folder));
    auto db = QZ_TRY(open_checked_index(canonical_folder, index_path));
    QZ_TRY_VOID(check_index_integrity(db.db.get()));
    bool has_row_ids = true;
    auto rows = core::Statement::prepare(db.db.get(), sorted_rows_sql);
    if (!rows) {
        has_row_ids = false;
        rows = core::Statement::prepare(db.db.get(), sorted_rows_without_ids_sql);
    }
    if (!rows) return fail(rows.error());
    return IndexCursor(std::move(db), std::move(*rows), has_row_ids);
}

std::optional<std::uint64_t> IndexCursor::count_rows()
{
    auto count = core::Statement::prepare(m_db.db.get(), count_rows_sql);
    if (!count) return std::nullopt;
    auto row = count->step();
    if (!row || !*row || count->int64(0) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(count->int64(0));
}

Result<std::optional<IndexEntry>> IndexCursor::next_row()
{
    while (!m_done) {
        auto has_row = m_rows.step();
        if (!has_row) {
            // The rows are sorted before the first is given, so a value over
            // the length limit fails the first step: the sort is made again
            // with such values cut (and their rows compared by what is kept).
            if (m_stepped == 0 && !m_cut && core::is_oversized_value_failure(has_row.error())) {
                m_cut = true;
                auto cut = core::cut_oversized_values(m_db.db.get(), "Files");
                if (cut && *cut > 0) {
                    m_rows.reset();
                    continue;
                }
            }
            return fail(core::coded_oversized_failure(std::move(has_row).error(), "Manifest.db"));
        }
        if (!*has_row) {
            m_done = true;
            break;
        }
        ++m_stepped;
        IndexEntry entry { .row_id = m_rows.int64(0) };
        QZ_TRY_VOID(read_texts(m_rows, 1, entry));
        if (is_file_id(entry.file_id)) return std::optional(std::move(entry));
    }
    return std::optional<IndexEntry>();
}

Result<std::optional<IndexEntry>> IndexCursor::next()
{
    if (!m_held) m_held = QZ_TRY(next_row());
    if (!m_held) return std::optional<IndexEntry>();
    for (;;) {
        auto after = QZ_TRY(next_row());
        if (!after || precedes_in_index(*m_held, *after)) {
            std::optional<IndexEntry> entry = std::move(m_held);
            m_held = std::move(after);
            ++m_entries;
            return entry;
        }
        m_held = std::move(after); // the same key, a later row
    }
}

Result<IndexEntry> IndexCursor::row(std::int64_t row_id)
{
    if (!m_by_id) m_by_id = QZ_TRY(core::Statement::prepare(m_db.db.get(), row_by_id_sql));
    m_by_id->reset();
    QZ_TRY_VOID(m_by_id->bind(1, row_id));
    auto has_row = m_by_id->step();
    if (!has_row) return fail(core::coded_oversized_failure(std::move(has_row).error(), "Manifest.db"));
    if (!*has_row) return fail(fmt::format("Files row {} went away", row_id));
    IndexEntry entry { .row_id = row_id };
    QZ_TRY_VOID(read_texts(*m_by_id, 0, entry));
    return entry;
}

StoredFiles::StoredFiles(fs::path canonical_folder, const IndexLoadOptions& options, ComparisonCache* cache)
    : m_folder(std::move(canonical_folder))
    , m_options(options)
    , m_cache(cache)
{
    if (m_options.opener) return; // a test's opener sees every open, by path
    auto root = platform::open_folder(m_folder);
    if (root) m_root = std::move(*root);
}

const StoredFiles::Folder& StoredFiles::folder_of(std::string_view file_id) const
{
    auto slot = [](char c) -> std::size_t {
        if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::size_t>(c - 'a' + 10);
        return static_cast<std::size_t>(c - 'A' + 16);
    };
    auto& folder = m_folders[slot(file_id[0]) * id_characters + slot(file_id[1])];
    std::call_once(folder.opened, [&] {
        auto fd = platform::open_folder_at(m_root.get(), file_id.substr(0, 2));
        if (fd)
            folder.fd = std::move(*fd);
        else
            folder.missing = fd.error().is(ENOENT);
    });
    return folder;
}

std::optional<ContentFingerprint> StoredFiles::known(const StoredFileFacts& facts) const
{
    return m_cache ? m_cache->find(facts) : std::nullopt;
}

// Reads the open file, and keeps what it read while the file is still the one
// `facts` describe.
std::optional<ContentFingerprint> StoredFiles::read(
    int fd, const StoredFileFacts& facts, std::span<std::byte> buffer) const
{
    auto fingerprint = fingerprint_open_file(fd, buffer);
    if (!m_cache || !fingerprint) return fingerprint;
    auto status = platform::open_file_status_with_change(fd);
    if (status && facts_of(*status) == facts) m_cache->keep(facts, *fingerprint);
    return fingerprint;
}

void StoredFiles::take(int fd, IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const
{
    auto status = platform::open_file_status_with_change(fd);
    if (!status) return;
    entry.size = status->status.size;
    entry.present = status->status.is_regular();
    if (!entry.present || !fingerprint) return;
    auto facts = facts_of(*status);
    entry.fingerprint = known(facts);
    if (!entry.fingerprint) entry.fingerprint = read(fd, facts, buffer);
}

// A regular file in the folder whose content need not be read (only its
// size is asked for, or its facts have a fingerprint kept): one fstatat tells
// all, no opening. False when the file must be opened, or is not plainly a
// regular file there.
bool StoredFiles::examine_status(int folder, IndexEntry& entry, bool fingerprint) const
{
    auto status = platform::entry_status_with_change(folder, entry.file_id.c_str());
    if (!status || !status->status.is_regular()) return false;
    std::optional<ContentFingerprint> kept;
    if (fingerprint) {
        kept = known(facts_of(*status));
        if (!kept) return false;
    }
    entry.size = status->status.size;
    entry.present = true;
    entry.fingerprint = kept;
    return true;
}

// The usual case: the file, or its absence, is plain to see. False when
// anything else stands there (a link, something that is no regular file, a
// refusal), which examine_by_path judges.
bool StoredFiles::examine_opened(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const
{
    if (!m_root.is_open()) return false;
    const auto& folder = folder_of(entry.file_id);
    if (folder.fd.is_open()) {
        if (examine_status(folder.fd.get(), entry, fingerprint)) return true;
        auto nested = platform::open_regular_at(folder.fd.get(), entry.file_id);
        if (nested) {
            take(nested->get(), entry, fingerprint, buffer);
            return true;
        }
        if (!nested.error().is(ENOENT)) return false;
    } else if (!folder.missing) {
        return false;
    }
    auto flat = platform::open_regular_at(m_root.get(), entry.file_id);
    if (flat) {
        take(flat->get(), entry, fingerprint, buffer);
        return true;
    }
    return flat.error().is(ENOENT); // neither place holds it: nothing known
}

void StoredFiles::examine_by_path(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const
{
    // The folder is canonical already: only the stored file's path is resolved.
    auto path = backup::format::stored_file_in_canonical_folder(m_folder, entry.file_id);
    if (!path) return;
    auto own = platform::link_status(*path);
    if (!own || own->is_link()) return;
    auto canonical = platform::canonical_path(*path);
    if (!canonical || !platform::path_is_within(*canonical, m_folder)) return;
    auto status = platform::file_status_with_change(*canonical);
    if (!status) return;
    entry.size = status->status.size;
    if (!status->status.is_regular()) return;
    entry.present = true;
    if (!fingerprint) return;
    auto facts = facts_of(*status);
    entry.fingerprint = known(facts);
    if (entry.fingerprint) return;
    auto fd = m_options.opener ? m_options.opener(*canonical) : open_stored_file(*canonical);
    if (fd) entry.fingerprint = read(fd->get(), facts, buffer);
}

void StoredFiles::examine(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const
{
    if (!examine_opened(entry, fingerprint, buffer)) examine_by_path(entry, fingerprint, buffer);
}

} // namespace quarnel::analysis::comparison
