// SQLite as the program uses it: read-only connections, and statements whose
// every call answers a Result with SQLite's own text. Nothing else in the
// tree prepares a statement by hand. A connection and its statements are
// used by one thread at a time; they may move between threads.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3_context;
struct sqlite3_value;

namespace quarnel::core {

// The URI that opens `path` read-only and immutable: "file:" with the path
// percent-encoded byte for byte (so "?", "#", "%" and bytes that are not UTF-8
// name the file they are in), then "?mode=ro&immutable=1".
std::string immutable_sqlite_uri(const std::filesystem::path& path);

// Who uses a connection. One that several threads share (a backup's index)
// keeps SQLite's serialized mode, a lock around every call. One that a single
// reader holds, used by one thread at a time (moved between threads at
// most), opens without that lock: on a long list the lock taken by each
// column read costs a tenth of the read.
enum class ConnectionUse : std::uint8_t { Shared, OneThreadAtATime };

// A read-only, immutable connection: SQLite neither writes, nor locks, nor
// looks for a journal. Fails with "SQLite veri tabanı dosyası bulunamadı: {}"
// (the path) when the file's metadata cannot be read, and with "SQLite veri
// tabanı salt-okunur (immutable) açılamadı {}: {}" (the path, SQLite's text,
// or "not a regular file" for a folder, a FIFO or a device, which is never
// handed to SQLite).
Result<SqliteDb> open_sqlite_immutable(
    const std::filesystem::path& path, ConnectionUse use = ConnectionUse::Shared);

// A read-only connection by the plain path, so that SQLite applies a "-wal"
// file beside it (the folder must be private: SQLite may keep its
// shared-memory index there). Several may read one file at once: a statement
// that meets another connection's lock waits up to
// read_only_busy_timeout_ms. Fails with SQLite's text.
inline constexpr int read_only_busy_timeout_ms = 5000;
Result<SqliteDb> open_sqlite_read_only(
    const std::filesystem::path& path, ConnectionUse use = ConnectionUse::Shared);

// The largest value a read-only connection reads (SQLite's length limit,
// which it checks against a value's size before it reads the value): a
// statement that reads one over it fails with "string or blob too big"
// instead of reading it whole into memory; the row's other values, and its
// kind (typeof), still read. No record of a device's stores comes near it.
inline constexpr std::int64_t max_backup_value_bytes = 64ll << 20;
// Gives a connection to a backup's database (or to a copy of one) that limit.
// The two read-only openers above apply it.
void limit_backup_connection(sqlite3* db);

// A value over that limit fails every statement that reads it, and with it
// every other row the statement would answer. Whether `error` is that
// failure (SQLite's "string or blob too big" in its text).
bool is_oversized_value_failure(const CommandError& error);

// `error` as KQZ::BACKUP_CORRUPT::{file}: {its text} where it is that
// failure (one that no cut could mend: a table without row IDs), as it is
// otherwise.
CommandError coded_oversized_failure(CommandError error, std::string_view file);

// How much of a value over the limit is read: its first bytes, a text cut at
// the start of a character and marked with "\u2026".
inline constexpr std::size_t oversized_value_kept_bytes = 64u << 10;

// Makes every row of `table` (a rowid table of the file) readable whatever
// its values' sizes: a value over the limit is read in place without being
// loaded, and kept cut (oversized_value_kept_bytes), by a temporary view of
// the table's name that the connection's statements read instead of the
// table from then on (its row ID as a column "rowid"). Answers how many
// values were cut; 0 when there are none, when the table does not exist, or
// when an earlier call made the view. Fails with SQLite's text.
Result<std::size_t> cut_oversized_values(sqlite3* db, std::string_view table);

// Runs `read`; when it fails on a value over the limit, cuts such values in
// `tables` and runs it once more. The first failure stands when nothing was
// cut. The normal path costs one test of the result.
template<typename Read>
auto read_cutting_oversized_values(sqlite3* db, std::initializer_list<std::string_view> tables, Read&& read)
    -> decltype(read())
{
    auto result = read();
    if (result || !is_oversized_value_failure(result.error())) return result;
    std::size_t cut = 0;
    for (auto table : tables) {
        auto count = cut_oversized_values(db, table);
        if (!count) return result;
        cut += *count;
    }
    if (cut == 0) return result;
    return read();
}

// A connection that may write, creating the file when missing (the program's
// own databases, never a backup's). Fails with SQLite's text.
Result<SqliteDb> open_sqlite_for_writing(
    const std::filesystem::path& path, ConnectionUse use = ConnectionUse::Shared);

// Runs statements without results (a schema). Fails with SQLite's text.
Result<void> execute_sql(sqlite3* db, const char* sql);

// Defines the SQL function `name`(text, needle) on the connection: true where
// `matches` says so, and true where either argument is not text (a caller that
// reads such a row reports it). Lets a filter that SQLite's own functions
// cannot express run before a sort instead of after it. `matches` must be
// safe to call from any thread that uses the connection. Defined once per
// connection: a later call finds the name defined and leaves it, so that
// calls sharing a connection never redefine a function another's statement
// is running (SQLite refuses that as busy); one name stands for one
// `matches`. Fails with SQLite's text.
using TextMatch = bool (*)(std::string_view text, std::string_view needle);
Result<void> define_text_match(sqlite3* db, const char* name, TextMatch matches);

// Defines the scalar function `name` of `arguments` arguments on the
// connection once, as define_text_match does (a later call finds it defined
// and leaves it). Usable only in the program's own statements, never from
// the file's schema (a view, a trigger). Fails with SQLite's text.
using ScalarFunction = void (*)(sqlite3_context* context, int count, sqlite3_value** values);
Result<void> define_function_once(sqlite3* db, const char* name, int arguments, ScalarFunction call);

// Defines `name`(value) on the connection once, as define_function_once does:
// `measure` of a blob's bytes as an integer, NULL for a value that is no blob
// or that `measure` answers none for. Lets a statement sort a number it
// measures in a blob instead of carrying the blob through its sort.
// `measure` must be safe on any thread that uses the connection.
using BlobMeasure = std::optional<std::int64_t> (*)(std::span<const unsigned char> bytes);
Result<void> define_blob_measure(sqlite3* db, const char* name, BlobMeasure measure);

// SQLite's text for the connection's last failure (or for `rc` without one).
std::string sqlite_error_text(sqlite3* db, int rc);

// A prepared statement. Failures carry SQLite's text; `error_code()` gives
// the connection's code of the last failure, for callers that tell a broken
// schema (SQLITE_ERROR) from other faults.
class Statement {
public:
    // Fails with SQLite's text (no such table, no such column, a syntax error).
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, std::int64_t value);
    // Binds the texts in order from 1 (the usual case of a lookup).
    template<typename... Texts> Result<void> bind_all(const Texts&... texts)
    {
        int index = 0;
        Result<void> result;
        ((result = result ? bind(++index, std::string_view(texts)) : result), ...);
        return result;
    }

    // True with a row to read, false when the statement is done.
    Result<bool> step();
    // Ready to bind and step again; bindings are kept until re-bound.
    void reset();

    int column_type(int column) const;
    bool is_text(int column) const;
    bool is_blob(int column) const;
    bool is_null(int column) const;
    // The column's bytes as text, whatever its type (NULL gives "").
    std::string text(int column) const;
    // The column as text when it is stored as text; none otherwise.
    std::optional<std::string> text_if_text(int column) const;
    // The column's bytes; valid until the next step, reset or finalisation.
    std::span<const unsigned char> blob(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;

    // The connection's code for its last failure.
    int error_code() const;
    std::string error_text() const;
    sqlite3* db() const { return m_db; }
    sqlite3_stmt* get() const { return m_statement.get(); }

    // The first column of the first row as text, when there is a row and it
    // holds text; steps once.
    Result<std::optional<std::string>> single_text();

private:
    Statement(sqlite3* db, SqliteStmt statement)
        : m_db(db)
        , m_statement(std::move(statement))
    {
    }

    Result<void> check(int rc) const;

    sqlite3* m_db;
    SqliteStmt m_statement;
};

} // namespace quarnel::core
