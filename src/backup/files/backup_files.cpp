#include "backup/files/backup_files.h"

#include "backup/crypto/file_decryption.h"
#include "backup/files/live_files.h"
#include "backup/format/backup_sqlite.h"
#include "backup/format/file_metadata.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "backup/format/stored_content.h"
#include "core/ascii_text.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <sqlite3.h>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace quarnel::backup::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::backup_files";

// A search folds case by Unicode's rules, where SQLite's lower() folds ASCII
// letters alone, so its filter is a function of ours (search_match), which
// SQLite runs before it sorts: only the matching rows are sorted.
#define QZ_LISTED_ROWS "FROM Files WHERE flags = 1 AND relativePath != '' "
#define QZ_SEARCHED_ROWS QZ_LISTED_ROWS "AND (search_match(relativePath, ?2) OR search_match(domain, ?2)) "
#define QZ_LISTING_ORDER "ORDER BY domain, relativePath, fileID"
constexpr std::string_view page_sql
    = "SELECT fileID, domain, relativePath " QZ_LISTED_ROWS QZ_LISTING_ORDER " LIMIT 200 OFFSET ?1";
constexpr std::string_view search_sql
    = "SELECT fileID, domain, relativePath " QZ_SEARCHED_ROWS QZ_LISTING_ORDER " LIMIT 200 OFFSET ?1";
// The same rows in the same order with their row IDs: a query's matches are
// sorted once for all its pages.
constexpr std::string_view order_sql = "SELECT rowid " QZ_LISTED_ROWS QZ_LISTING_ORDER;
constexpr std::string_view search_order_sql = "SELECT rowid " QZ_SEARCHED_ROWS QZ_LISTING_ORDER;
// The listing's rows counted without sorting them, for a first page read
// before its order is kept.
constexpr std::string_view count_sql = "SELECT count(*) " QZ_LISTED_ROWS;
// The listed rows, or a query's matches, counted, each handed with its sort
// keys to the pass bound as ?1 (least_keys_function), unsorted: a first page
// and its count in one pass.
#define QZ_LEAST_KEYS "SELECT count(" QZ_LEAST_KEYS_FUNCTION "(?1, rowid, domain, relativePath, fileID)) "
#define QZ_LEAST_KEYS_FUNCTION "quarnel_listing_least_keys"
constexpr std::string_view keys_sql = QZ_LEAST_KEYS QZ_LISTED_ROWS;
constexpr std::string_view search_keys_sql = QZ_LEAST_KEYS QZ_SEARCHED_ROWS;
constexpr const char* least_keys_function = QZ_LEAST_KEYS_FUNCTION;
#undef QZ_LEAST_KEYS_FUNCTION
#undef QZ_LEAST_KEYS
#undef QZ_LISTING_ORDER
#undef QZ_SEARCHED_ROWS
#undef QZ_LISTED_ROWS
constexpr std::string_view row_sql = "SELECT fileID, domain, relativePath FROM Files WHERE rowid = ?1";
constexpr std::string_view relative_path_sql
    = "SELECT relativePath FROM Files WHERE fileID = ?1 AND flags = 1";

// The table every statement above reads; a value in it over the length limit
// is read cut (core::read_cutting_oversized_values) rather than failing them.
constexpr std::string_view files_table = "Files";

constexpr std::string_view invalid_file_id = "Geçersiz dosya kimliği / Invalid file ID";
constexpr std::string_view missing_file = "Dosya yedekte bulunamadı / File missing from backup";
constexpr std::string_view invalid_source = "Geçersiz kaynak / Invalid source";

bool is_file_id(std::string_view id)
{
    return id.size() == 40 && std::all_of(id.begin(), id.end(), core::is_ascii_hex_digit);
}

// Component by component, so that a folder AB does not contain AB C's files.
bool lies_inside(const fs::path& child, const fs::path& folder)
{
    auto [folder_end, child_at] = std::mismatch(folder.begin(), folder.end(), child.begin(), child.end());
    return folder_end == folder.end() && child_at != child.end();
}

bool is_regular_stat(const fs::path& path)
{
    auto info = platform::file_status(path);
    return info && info->is_regular();
}

std::optional<std::uint64_t> stat_size(const fs::path& path)
{
    auto info = platform::file_status(path);
    if (!info) return std::nullopt;
    return info->size;
}

// A statement on the index failed to prepare or to step: the index is broken
// (no Files table, a column missing, no database at all, a damaged page). The
// user is told so with the code the page explains rather than in SQLite's
// words; a missing table or column gets the detail that classification uses.
CommandError broken_index(sqlite3* db)
{
    if (sqlite3_errcode(db) == SQLITE_ERROR)
        return CommandError(
            coded_error(ErrorCode::BackupCorrupt, "Manifest.db Files table has unexpected schema"));
    return CommandError(
        coded_error(ErrorCode::BackupCorrupt, fmt::format("Manifest.db: {}", sqlite3_errmsg(db))));
}

// A text column; the index's texts are UTF-8, and a stray invalid sequence
// is shown with U+FFFD rather than failing the whole page.
std::optional<std::string> text_column(const core::Statement& statement, int column)
{
    if (!statement.is_text(column)) return std::nullopt;
    return core::utf8_lossy(statement.text(column));
}

// The relative path of the regular file `file_id`, with a statement prepared
// once for a run. None for no row; the error text for a database failure.
Result<std::optional<std::string>> relative_path_of(core::Statement& statement, std::string_view file_id)
{
    return core::read_cutting_oversized_values(
        statement.db(), { files_table }, [&]() -> Result<std::optional<std::string>> {
            statement.reset();
            QZ_TRY_VOID(statement.bind(1, file_id));
            auto row = statement.step();
            if (!row) return fail(broken_index(statement.db()));
            if (!*row) return std::optional<std::string>();
            auto text = text_column(statement, 0);
            if (!text) return fail("Files.relativePath is not text");
            return text;
        });
}

// Which places are accepted as the source of a backup's file contents: the
// backup folder, and for an unlocked encrypted backup the folder of its
// session's decrypted files, which lies outside the backup.
class BackupSources {
public:
    explicit BackupSources(const format::OpenedBackup& backup)
        : m_backup(backup)
    {
    }

    const format::OpenedBackup& backup() const { return m_backup; }

    // The canonical source of a resolved file, when it lies in an accepted
    // place and is a regular file.
    Result<fs::path> checked(const fs::path& resolved)
    {
        // The store of a plain backup answers only canonical paths of regular
        // files inside the canonical backup folder: checking again would only
        // cost a second canonicalisation per listed file.
        if (!m_backup.encrypted()) return resolved;
        auto canonical = platform::canonical_path(resolved);
        if (!canonical) return platform::fail_os(canonical.error());
        const fs::path& source = *canonical;
        bool accepted = lies_inside(source, m_backup.canonical_folder());
        if (!accepted) {
            if (const auto* payloads = canonical_payloads()) accepted = lies_inside(source, *payloads);
        }
        if (!accepted || !is_regular_stat(source)) return fail(std::string(invalid_source));
        return source;
    }

    Result<fs::path> source_path(std::string_view file_id)
    {
        if (!is_file_id(file_id)) return fail(std::string(invalid_file_id));
        auto resolved = m_backup.resolve(file_id);
        if (!resolved) return fail(std::string(missing_file));
        return checked(*resolved);
    }

private:
    const fs::path* canonical_payloads()
    {
        if (!m_canonical_payloads) {
            auto canonical = platform::canonical_path(m_backup.session()->payloads_folder());
            m_canonical_payloads = canonical ? std::move(*canonical) : fs::path();
        }
        return m_canonical_payloads->empty() ? nullptr : &*m_canonical_payloads;
    }

    const format::OpenedBackup& m_backup;
    std::optional<fs::path> m_canonical_payloads; // empty path: cannot be canonicalised (yet)
};

// Sizes of listed files. In an encrypted backup the size comes from the
// metadata the index records (the plaintext size), so that listing a page
// does not decrypt up to 200 files only to measure them; the decrypted copy
// is measured when the session made it already, and a file whose metadata
// records no size is resolved as in a plain backup. A recorded size is shown
// only when the file could be decrypted as far as the listing can tell: its
// stored file exists and its wrapped key's class has a key.
class ListingSizes {
public:
    explicit ListingSizes(BackupSources& sources)
        : m_sources(sources)
    {
    }

    std::optional<std::uint64_t> size_of(std::string_view file_id)
    {
        const auto& session = m_sources.backup().session();
        if (session) {
            if (!is_file_id(file_id)) return std::nullopt;
            if (auto cached = session->cached_payload(file_id))
                if (auto size = stat_size(*cached)) return size;
            if (auto recorded = recorded_metadata_size(*session, file_id)) return *recorded;
        }
        auto source = m_sources.source_path(file_id);
        if (!source) return std::nullopt;
        return stat_size(*source);
    }

private:
    // Outer none: the metadata records no size, so the content must be
    // resolved; inner none: the size is known to be unavailable.
    std::optional<std::optional<std::uint64_t>> recorded_metadata_size(
        const crypto::UnlockedBackupSession& session, std::string_view file_id)
    {
        auto found = format::find_file_metadata(m_sources.backup().index(), file_id);
        if (!found || !*found) return std::nullopt;
        const auto& metadata = **found;
        auto size = format::recorded_file_size(metadata);
        if (!size) return std::nullopt;
        auto wrapped = crypto::find_wrapped_file_key(metadata);
        bool decryptable = wrapped && session.class_keys().contains(wrapped->protection_class)
            && format::stored_file_in_canonical_folder(m_sources.backup().canonical_folder(), file_id);
        return decryptable ? std::optional<std::uint64_t>(*size) : std::optional<std::uint64_t>();
    }

    BackupSources& m_sources;
};

// The permission bits an exported copy gets: the stored file's, and for a
// decrypted one those of a private file, as its decrypted copy always had.
std::uint32_t content_mode(const format::StoredContent& content)
{
    return content.decrypting() ? 0600 : content.stored_status().mode & 0777;
}

bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// The unique names of one bulk export and the writing of its files: each is
// copied under a temporary name beside its final one and given that name
// only once it is whole and flushed, in batches whose flushes run side by
// side; a name is given only where nothing stands, so nothing already in the
// output folder is ever replaced, and a name taken meanwhile goes on to the
// next free one.
class ExportNames {
public:
    explicit ExportNames(fs::path output_dir)
        : m_output_dir(std::move(output_dir))
    {
    }

    // Picks the first name not used in this run and copies `source` under its
    // temporary name; the file is counted when its batch is placed. A name
    // stays taken even when the copy fails; a partial file is removed.
    Result<void> export_file(format::StoredContent& source, std::string_view base_name,
        std::string_view file_id, BulkExportResult& result)
    {
        std::string base(base_name);
        auto candidate = next_candidate(base);
        if (!candidate) return fail("no free file name");
        bool replaced = false;
        auto out = [&]() -> platform::FsResult<platform::AtomicFile> {
            auto made = platform::AtomicFile::create(m_output_dir / *candidate, content_mode(source));
            // A name the destination refuses (exFAT, FAT: ':' '?'...) is
            // written with those characters replaced, under the same rule
            // for a taken name.
            if (made || !core::name_refused(*candidate, made.error().error_number)) return made;
            std::string portable = core::portable_file_name(base);
            auto renamed = next_candidate(portable);
            if (!renamed) return made;
            auto again = platform::AtomicFile::create(m_output_dir / *renamed, content_mode(source));
            if (again) {
                replaced = true;
                base = std::move(portable);
                candidate = std::move(renamed);
            }
            return again;
        }();
        if (!out) return platform::fail_os(out.error());
        // Decrypted, when it is, straight into the temporary file.
        auto copied = QZ_TRY(source.copy_to(out->fd()));
        if (auto finished = m_batch.finish(std::move(*out)); !finished)
            return platform::fail_os(finished.error());
        m_pending_files.push_back({ std::string(file_id), std::string(base_name), replaced });
        m_base_of.insert_or_assign(*candidate, std::move(base));
        m_pending_bytes += copied;
        if (++m_pending >= batch_files || m_pending_bytes >= batch_bytes) place(result);
        return {};
    }

    // Flushes the waiting files and gives each its name, counting them.
    void place(BulkExportResult& result)
    {
        auto placed = m_batch.commit_as_new([this](const fs::path& taken) -> std::optional<fs::path> {
            auto base = m_base_of.find(taken.filename().native());
            if (base == m_base_of.end()) return std::nullopt;
            std::string name = base->second;
            auto next = next_candidate(name);
            if (!next) return std::nullopt;
            m_base_of.insert_or_assign(*next, std::move(name));
            return m_output_dir / *next;
        });
        for (std::size_t at = 0; at < placed.size(); ++at) {
            const auto& file = placed[at];
            ++(file ? result.exported_count : result.failed_count);
            if (at >= m_pending_files.size()) continue;
            const auto& pending = m_pending_files[at];
            if (!file) {
                result.report.failed(pending.file_id, file.error());
                log::warn(
                    log_target, "bulk export: {} not exported: {}", pending.file_id, file.error().text());
            } else if (pending.replaced) {
                result.report.renamed_to(
                    pending.file_id, pending.own_name, core::utf8_lossy(file->filename().native()));
            }
        }
        m_pending_files.clear();
        m_base_of.clear();
        m_pending = 0;
        m_pending_bytes = 0;
    }

private:
    // A batch's flush costs about one file's: many files share it, but not
    // so many that an interrupted export loses much finished work.
    static constexpr std::size_t batch_files = 256;
    static constexpr std::uint64_t batch_bytes = 256ull << 20;

    // The first name of `base`, base_1, base_2... neither used in this run
    // nor in the folder, taken. Names are only ever added to the set, so every number below the
    // one a base name reached last time is still taken: the search goes on
    // from there instead of from 1, which keeps many files of one name linear
    // in their count.
    std::optional<std::string> next_candidate(const std::string& base)
    {
        std::uint32_t& n = m_last_number[base];
        std::string candidate = n == 0 ? base : numbered_file_name(base, n);
        // A file already in the folder (the user's, an earlier export's) is
        // passed by here; one that appears meanwhile, when the file is placed.
        while (m_used.contains(candidate) || platform::link_status(m_output_dir / candidate)) {
            if (n == UINT32_MAX) return std::nullopt;
            candidate = numbered_file_name(base, ++n);
        }
        m_used.insert(candidate);
        return candidate;
    }

    fs::path m_output_dir;
    std::unordered_set<std::string> m_used;
    std::unordered_map<std::string, std::uint32_t> m_last_number; // base name -> number its search reached
    platform::AtomicFileBatch m_batch;
    std::unordered_map<std::string, std::string> m_base_of; // waiting file's name -> its base name
    // The waiting files in the order finished.
    struct PendingFile {
        std::string file_id;
        std::string own_name;
        bool replaced = false; // written under its portable name
    };
    std::vector<PendingFile> m_pending_files;
    std::size_t m_pending = 0;
    std::uint64_t m_pending_bytes = 0;
};

// Whether a row's text, folded for search, holds the folded query. Read in
// place: valid UTF-8 is its own lossy form, anything else is made valid first,
// as listed_entry does.
bool search_match(std::string_view text, std::string_view folded_query)
{
    // Most paths are ASCII: one pass, no UTF-8 check.
    if (auto in_ascii = core::ascii_folded_contains(text, folded_query)) return *in_ascii;
    if (core::is_valid_utf8(text)) return core::search_fold(text).find(folded_query) != std::string::npos;
    return core::search_fold(core::utf8_lossy(text)).find(folded_query) != std::string::npos;
}

// The listing's statement for `query`: with the folded query bound as ?2 when
// there is one. Fails with SQLite's text.
Result<core::Statement> listing_statement(
    sqlite3* db, std::string_view query, std::string_view plain_sql, std::string_view searching_sql)
{
    if (query.empty()) return core::Statement::prepare(db, plain_sql);
    QZ_TRY_VOID(core::define_text_match(db, "search_match", search_match));
    auto statement = QZ_TRY(core::Statement::prepare(db, searching_sql));
    QZ_TRY_VOID(statement.bind(2, core::search_fold(query)));
    return statement;
}

// A text of a listed row as the page gets it: a path no file system takes
// (longer than PATH_MAX) is cut at the start of a character and marked, so
// that one hostile row never makes a page of megabytes.
std::string listed_text(std::string text)
{
    if (text.size() <= max_listed_text_bytes) return text;
    constexpr std::string_view mark = "\u2026";
    std::string cut(core::utf8_prefix(text, max_listed_text_bytes - mark.size()));
    cut += mark;
    return cut;
}

// One listed row (fileID, domain, relativePath) as an entry with its size.
Result<BackupFileEntry> listed_entry(const core::Statement& statement, ListingSizes& sizes)
{
    auto file_id = text_column(statement, 0);
    auto domain = text_column(statement, 1);
    auto relative_path = text_column(statement, 2);
    if (!file_id || !domain || !relative_path)
        return fail("a fileID, domain or relativePath of Files is not text");
    BackupFileEntry entry;
    entry.name
        = listed_text(std::string(format::last_path_component(*relative_path).value_or(*relative_path)));
    entry.size_bytes = sizes.size_of(*file_id);
    entry.file_id = listed_text(std::move(*file_id));
    entry.domain = listed_text(std::move(*domain));
    entry.relative_path = listed_text(std::move(*relative_path));
    return entry;
}

// The key of the listing order of the file the connection reads; none for a
// connection without a file that can be examined (nothing is kept then).
std::optional<ListingOrderKey> listing_order_key(sqlite3* db, std::string_view query)
{
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file) return std::nullopt;
    auto stamp = platform::file_status_with_change(fs::path(file));
    if (!stamp) return std::nullopt;
    return ListingOrderKey { file, platform::stamp_of(*stamp), std::string(query) };
}

// The first page of the listing or of a query's matches and how many rows
// there are, read in one pass without sorting them all: the least keys are
// kept as the rows come, as SQLite's LIMIT keeps them. SQLite hands each row
// to the pass from within its statement (a function of the connection), so
// that a row costs no call into the library for each of its columns. Keys
// compare byte by byte, as the listing's ORDER BY does for text; none when a
// key is not text (SQLite orders other kinds apart) or the statement fails,
// for the full sort to answer.
struct FirstPageAndCount {
    std::vector<std::int64_t> row_ids;
    std::uint64_t count = 0;
};

class LeastKeys {
public:
    static constexpr const char* pointer_type = "quarnel-listing-least-keys";

    // The function's body: (this pass, rowid, domain, relativePath, fileID).
    static void visit(sqlite3_context* context, int, sqlite3_value** values)
    {
        auto* pass = static_cast<LeastKeys*>(sqlite3_value_pointer(values[0], pointer_type));
        if (!pass) {
            // Called otherwise than by the listing's own statement.
            sqlite3_result_error_code(context, SQLITE_MISUSE);
            return;
        }
        for (int at = 2; at <= 4; ++at)
            if (sqlite3_value_type(values[at]) != SQLITE_TEXT) pass->m_not_text = true;
        if (!pass->m_not_text) {
            try {
                pass->add(sqlite3_value_int64(values[1]), text_of(values[2]), text_of(values[3]),
                    text_of(values[4]));
            } catch (const std::bad_alloc&) {
                sqlite3_result_error_nomem(context);
                return;
            }
        }
        sqlite3_result_int(context, 1);
    }

    bool not_text() const { return m_not_text; }

    // The row IDs of the least keys, in order.
    std::vector<std::int64_t> row_ids()
    {
        std::sort_heap(m_least.begin(), m_least.end());
        std::vector<std::int64_t> ids;
        ids.reserve(m_least.size());
        for (const auto& key : m_least)
            ids.push_back(key.row_id);
        return ids;
    }

private:
    struct Key {
        std::string domain;
        std::string relative_path;
        std::string file_id;
        std::int64_t row_id = 0;
        bool operator<(const Key& other) const
        {
            return std::tie(domain, relative_path, file_id)
                < std::tie(other.domain, other.relative_path, other.file_id);
        }
    };

    static std::string_view text_of(sqlite3_value* value)
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }

    void add(std::int64_t row_id, std::string_view domain, std::string_view relative_path,
        std::string_view file_id)
    {
        if (m_least.size() == backup_file_page_size) {
            // Most rows of a large listing come after the 200th key: compared
            // in place, never copied.
            const auto& top = m_least.front();
            if (std::tie(domain, relative_path, file_id)
                >= std::tie(top.domain, top.relative_path, top.file_id))
                return;
            std::pop_heap(m_least.begin(), m_least.end());
            m_least.pop_back();
        }
        m_least.push_back({ std::string(domain), std::string(relative_path), std::string(file_id), row_id });
        std::push_heap(m_least.begin(), m_least.end());
    }

    std::vector<Key> m_least; // a max-heap of the least keys so far
    bool m_not_text = false;
};

std::optional<FirstPageAndCount> read_first_page_and_count(sqlite3* db, std::string_view query)
{
    if (!core::define_function_once(db, least_keys_function, 5, &LeastKeys::visit)) return std::nullopt;
    auto statement = listing_statement(db, query, keys_sql, search_keys_sql);
    if (!statement) return std::nullopt;
    LeastKeys pass;
    if (sqlite3_bind_pointer(statement->get(), 1, &pass, LeastKeys::pointer_type, nullptr) != SQLITE_OK)
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row || pass.not_text()) return std::nullopt;
    FirstPageAndCount page;
    page.count = static_cast<std::uint64_t>(statement->int64(0));
    page.row_ids = pass.row_ids();
    return page;
}

Result<ListingOrder> read_listing_order(sqlite3* db, std::string_view query)
{
    auto statement = QZ_TRY(listing_statement(db, query, order_sql, search_order_sql));
    auto row_ids = std::make_shared<std::vector<std::int64_t>>();
    while (QZ_TRY(statement.step()))
        row_ids->push_back(statement.int64(0));
    row_ids->shrink_to_fit();
    return ListingOrder(std::move(row_ids));
}

// The same order read through a connection of its own, after the call that
// asked for it has answered and closed its backup; it keeps the order only
// when the file it opens is still the one the key names.
ListingOrderCache::Build later_listing_order(const ListingOrderKey& key)
{
    return [key]() -> Result<ListingOrder> {
        auto db = QZ_TRY(core::open_sqlite_immutable(fs::path(key.index_path)));
        auto opened = listing_order_key(db.get(), key.query);
        if (!opened || !(*opened == key)) return fail("the index changed before its order was read");
        return core::read_cutting_oversized_values(
            db.get(), { files_table }, [&] { return read_listing_order(db.get(), key.query); });
    };
}

} // namespace

Json to_json(const BulkExportResult& result)
{
    Json json = Json::object();
    json["exportedCount"] = result.exported_count;
    json["failedCount"] = result.failed_count;
    json["exportPath"] = result.export_path;
    result.report.add_to(json);
    return json;
}

std::string numbered_file_name(std::string_view base_name, std::uint32_t n)
{
    auto dot = base_name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{}_{}", base_name, n);
    return fmt::format("{}_{}.{}", base_name.substr(0, dot), n, base_name.substr(dot + 1));
}

namespace {

Result<std::vector<BackupFileEntry>> search_page(
    const format::OpenedBackup& backup, std::string_view query, std::uint32_t offset)
{
    sqlite3* db = backup.index();
    auto statement = listing_statement(db, query, page_sql, search_sql);
    if (!statement) return fail(broken_index(db));
    QZ_TRY_VOID(statement->bind(1, static_cast<std::int64_t>(offset)));

    BackupSources sources(backup);
    ListingSizes sizes(sources);
    std::vector<BackupFileEntry> entries;
    entries.reserve(backup_file_page_size);
    while (true) {
        auto row = statement->step();
        if (!row) return fail(broken_index(db));
        if (!*row) break;
        entries.push_back(QZ_TRY(listed_entry(*statement, sizes)));
    }
    return entries;
}

Result<std::vector<BackupFileEntry>> search_ordered_page(const format::OpenedBackup& backup,
    std::string_view query, std::uint32_t offset, ListingOrderCache& orders,
    std::optional<std::uint64_t>* total)
{
    sqlite3* db = backup.index();
    auto key = listing_order_key(db, query);
    if (!key) return search_page(backup, query, offset);
    auto row_ids = orders.kept_window(*key, offset, backup_file_page_size, total);
    if (!row_ids) {
        // The first page needs only the 200 least rows, not all of them
        // sorted; the order for the pages after it is sorted once the page is
        // read. The 200 least keys are kept and the rows counted in one pass
        // over the index (the page's range needs the count, and a second pass
        // for it, a search's filter above all, would cost as much again); an
        // index whose keys are not all text takes SQLite's LIMIT and count(*).
        if (offset == 0 && orders.can_build_later())
            if (auto first = read_first_page_and_count(db, query)) {
                orders.build_later(*key, later_listing_order(*key));
                if (total) *total = first->count;
                row_ids = std::move(first->row_ids);
            }
        if (!row_ids && offset == 0 && query.empty() && orders.can_build_later()) {
            auto page = search_page(backup, query, offset);
            if (!page) return page;
            orders.build_later(*key, later_listing_order(*key));
            if (total) {
                auto counted = core::Statement::prepare(db, count_sql);
                if (counted && counted->step().value_or(false))
                    *total = static_cast<std::uint64_t>(counted->int64(0));
            }
            return page;
        }
    }
    if (!row_ids) {
        auto order = orders.find_or_build(*key, [&] { return read_listing_order(db, query); });
        // An index whose rows cannot be taken by row ID: every page from SQLite,
        // which also reports a broken index in its own words.
        if (!order) return search_page(backup, query, offset);
        const auto& all = **order;
        if (total) *total = all.size();
        std::size_t first = std::min<std::size_t>(offset, all.size());
        std::size_t last = std::min<std::size_t>(first + backup_file_page_size, all.size());
        row_ids.emplace(all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(last));
    }

    auto statement = core::Statement::prepare(db, row_sql);
    if (!statement) return fail(broken_index(db));
    BackupSources sources(backup);
    ListingSizes sizes(sources);
    std::vector<BackupFileEntry> entries;
    entries.reserve(row_ids->size());
    for (auto row_id : *row_ids) {
        statement->reset();
        QZ_TRY_VOID(statement->bind(1, row_id));
        auto row = statement->step();
        if (!row) return fail(broken_index(db));
        if (!*row) continue; // cannot happen: the index is immutable and its identity matched
        entries.push_back(QZ_TRY(listed_entry(*statement, sizes)));
    }
    return entries;
}

} // namespace

// A value over the length limit costs that value alone: the row is listed
// with it cut and marked, as a path over PATH_MAX is.
Result<std::vector<BackupFileEntry>> search_backup_files(
    const format::OpenedBackup& backup, std::string_view query, std::uint32_t offset)
{
    return core::read_cutting_oversized_values(
        backup.index(), { files_table }, [&] { return search_page(backup, query, offset); });
}

Result<std::vector<BackupFileEntry>> search_backup_files(const format::OpenedBackup& backup,
    std::string_view query, std::uint32_t offset, ListingOrderCache& orders)
{
    return search_backup_files_counted(backup, query, offset, orders, nullptr);
}

Result<std::vector<BackupFileEntry>> search_backup_files_counted(const format::OpenedBackup& backup,
    std::string_view query, std::uint32_t offset, ListingOrderCache& orders,
    std::optional<std::uint64_t>* total)
{
    return core::read_cutting_oversized_values(backup.index(), { files_table },
        [&] { return search_ordered_page(backup, query, offset, orders, total); });
}

Result<BackupFilePage> list_backup_files(
    const format::OpenedBackup& backup, std::string_view query, std::uint32_t offset)
{
    return BackupFilePage { QZ_TRY(search_backup_files(backup, query, offset)), false };
}

Result<BackupFilePage> list_backup_files(const format::OpenedBackup& backup, std::string_view query,
    std::uint32_t offset, ListingOrderCache& orders)
{
    std::optional<std::uint64_t> total;
    auto files = QZ_TRY(search_backup_files_counted(backup, query, offset, orders, &total));
    return BackupFilePage { std::move(files), false, total };
}

Result<fs::path> backup_file_source_path(const format::OpenedBackup& backup, std::string_view file_id)
{
    BackupSources sources(backup);
    return sources.source_path(file_id);
}

namespace {

// The last component of the file's relative path in the index.
Result<std::string> lookup_backup_file_name(const format::OpenedBackup& backup, std::string_view file_id)
{
    std::string relative_path;
    {
        auto statement = core::Statement::prepare(backup.index(), relative_path_sql);
        if (!statement) return fail(broken_index(backup.index()));
        auto found = QZ_TRY(relative_path_of(*statement, file_id));
        if (!found) return fail("Query returned no rows");
        relative_path = std::move(*found);
    }
    auto name = format::last_path_component(relative_path);
    if (!name) return fail("Invalid filename");
    return std::string(*name);
}

} // namespace

Result<std::string> export_backup_file(const format::OpenedBackup& backup, std::string_view file_id,
    platform::Dialogs& dialogs, const std::optional<std::string>& language)
{
    // The content is opened where it lies before the dialog (an encrypted
    // file is decrypted only on the way into the chosen file, never into a
    // copy of its own), so that one that is not there or cannot be read
    // fails before the user is asked where to put it.
    auto file_name = QZ_TRY(lookup_backup_file_name(backup, file_id));
    auto content = QZ_TRY(format::StoredContent::open(backup, file_id));
    if (!content) return fail(std::string(missing_file));
    platform::SaveDialogOptions options;
    options.suggested_name = core::export_file_name(file_name);
    options.buttons = platform::save_buttons(language);
    auto chosen = dialogs.save_file(options);
    if (!chosen) return fail_as(ErrorCode::UserCancelled, "CANCELLED");
    if (auto there = platform::file_status(*chosen); there && there->same_file(content->stored_status()))
        return fail("Kaynak dosyanın üzerine yazılamaz / Cannot overwrite source");
    // Written beside the chosen file and renamed over it only when whole;
    // the path written is another where the destination refused the name.
    auto out = platform::AtomicFile::create_for_export(*chosen, content_mode(*content));
    if (!out) return platform::fail_os(out.error());
    QZ_TRY_VOID(content->copy_to(out->fd()));
    if (auto committed = out->commit(); !committed) return platform::fail_os(committed.error());
    return core::path_to_utf8_lossy(out->target());
}

Result<void> make_output_folder(const fs::path& output_dir)
{
    // The system would cut the path at the NUL and make, and fill, another folder.
    if (holds_nul(output_dir.native()))
        return fail_as(ErrorCode::FileWriteFailed,
            "Failed to create output folder: the folder name holds a NUL character");
    if (auto made = platform::make_folders(output_dir); !made)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, made.error(), "Failed to create output folder: ");
    return {};
}

namespace {

BulkExportResult export_into(
    const format::OpenedBackup& backup, const std::vector<std::string>& file_ids, const fs::path& output_dir)
{
    auto statement = core::Statement::prepare(backup.index(), relative_path_sql);
    ExportNames names(output_dir);
    BulkExportResult result { 0, 0, core::path_to_utf8_lossy(output_dir) };
    for (const auto& file_id : file_ids) {
        auto exported = [&]() -> Result<void> {
            if (!is_file_id(file_id)) return fail(std::string(invalid_file_id));
            if (!statement) return fail(statement.error());
            auto relative_path = QZ_TRY(relative_path_of(*statement, file_id));
            if (!relative_path) return fail("Query returned no rows");
            auto content = QZ_TRY(format::StoredContent::open(backup, file_id));
            if (!content) return fail(std::string(missing_file));
            auto base_name = format::last_path_component(*relative_path).value_or(file_id);
            // Refused rather than made safe: the system would cut such a name
            // short, and the index holds no file of that name.
            if (holds_nul(base_name)) return fail("the file name holds a NUL character");
            return names.export_file(*content, core::export_file_name(base_name), file_id, result);
        }();
        if (!exported) {
            ++result.failed_count;
            if (const auto* sys = exported.error().sys())
                result.report.failed(file_id, *sys);
            else
                result.report.failed(file_id, exported.error().text());
            log::warn(log_target, "bulk export: {} not exported: {}", file_id, exported.error().text());
        }
    }
    names.place(result);
    return result;
}

} // namespace

Result<BulkExportResult> bulk_export_backup_files(
    const format::OpenedBackup& backup, const std::vector<std::string>& file_ids, const fs::path& output_dir)
{
    QZ_TRY_VOID(make_output_folder(output_dir));
    return export_into(backup, file_ids, output_dir);
}

} // namespace quarnel::backup::files
