/*
 * Opens SQLite connections for reading or writing, wraps prepared statements so that failures come
 * back as Results, and repairs reads that a value over the connection's length limit would stop.
 * Both read-only openers set that limit before handing the connection out. When a read fails on
 * it, cut_oversized_values finds the rows concerned, reads the start of each large value through
 * SQLite's blob interface, and lays a temporary view over the table. The same connection must then
 * repeat the read, since the view exists on it alone. Two process-wide mutexes keep threads that
 * share a connection from making the same view or SQL function twice.
 */
#include "core/sqlite.h"

#include "core/ascii_text.h"
#include "core/utf8.h"

#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <vector>

namespace quarnel::core {

namespace fs = std::filesystem;

// The connection's own message says more than the code, so `rc` counts only when SQLite could not
// even allocate a connection. The message belongs to the connection and changes with later calls,
// hence the copy.
std::string sqlite_error_text(sqlite3* db, int rc)
{
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

std::string immutable_sqlite_uri(const fs::path& path)
{
    // Everything but unreserved characters and "/" is escaped: SQLite decodes
    // %HH back to the byte, so the URI names exactly the file of the path.
    // An absolute path gets an empty authority ("file://" + "/..."), so a path
    // beginning with "//" is not read as a host name.
    const std::string& bytes = path.native();
    std::string uri = path.is_absolute() ? "file://" : "file:";
    for (unsigned char c : bytes) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain)
            uri.push_back(static_cast<char>(c));
        else
            uri += fmt::format("%{:02X}", c);
    }
    uri += "?mode=ro&immutable=1";
    return uri;
}

namespace {

int threading_flag(ConnectionUse use)
{
    return use == ConnectionUse::OneThreadAtATime ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
}

} // namespace

Result<SqliteDb> open_sqlite_immutable(const fs::path& path, ConnectionUse use)
{
    std::string shown = path_to_utf8_lossy(path);
    struct stat info { };
    // A NUL inside the path would end c_str() early and name another file, so it is refused before
    // stat. stat follows links: a link to a regular file passes the check below.
    if (holds_nul(path.native()) || ::stat(path.c_str(), &info) != 0)
        return fail(fmt::format("SQLite veri tabanı dosyası bulunamadı: {}", shown));
    // SQLite opens without O_NONBLOCK: a FIFO would hold the thread until
    // something writes into it.
    if (!S_ISREG(info.st_mode))
        return fail(fmt::format(
            "SQLite veri tabanı salt-okunur (immutable) açılamadı {}: not a regular file", shown));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(immutable_sqlite_uri(path).c_str(), &raw,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | threading_flag(use), nullptr);
    // Owned before `rc` is looked at: SQLite usually hands back a connection even when opening
    // fails, and it must live until its message is read and then be closed.
    SqliteDb db(raw);
    if (rc != SQLITE_OK)
        return fail(fmt::format("SQLite veri tabanı salt-okunur (immutable) açılamadı {}: {}", shown,
            sqlite_error_text(db.get(), rc)));
    limit_backup_connection(db.get());
    return db;
}

// The path goes to SQLite as it is, with no check of its own that the file exists, so a missing
// file is told in SQLite's words. A path holding a NUL fails with the system's text for EINVAL.
Result<SqliteDb> open_sqlite_read_only(const fs::path& path, ConnectionUse use)
{
    if (holds_nul(path.native())) return fail(os_error_text(EINVAL));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | threading_flag(use), nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db.get(), rc));
    limit_backup_connection(db.get());
    // Readers that share one copy may meet while one of them rebuilds the
    // log's index; the others wait for it rather than fail.
    sqlite3_busy_timeout(db.get(), read_only_busy_timeout_ms);
    return db;
}

// The limit belongs to the connection, not the file, so each new connection needs this call before
// its first statement. 64 MiB is 67,108,864, which fits the int SQLite takes.
void limit_backup_connection(sqlite3* db)
{
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(max_backup_value_bytes));
}

// Statement failures here carry only SQLite's text and no result code, so the text is what can be
// tested. Searching within it also finds the message after a caller has put words around it.
bool is_oversized_value_failure(const CommandError& error)
{
    return error.text().find(sqlite3_errstr(SQLITE_TOOBIG)) != std::string::npos;
}

// An error that already has a code is returned untouched, so a file name is not put in front
// twice. For the file "a.db" the detail reads "a.db: string or blob too big".
CommandError coded_oversized_failure(CommandError error, std::string_view file)
{
    if (!is_oversized_value_failure(error) || error.code()) return error;
    return CommandError(coded_error(ErrorCode::BackupCorrupt, fmt::format("{}: {}", file, error.text())));
}

namespace {

// Identifiers cannot be bound as parameters, so they are written into the SQL with inner quotes
// doubled: a"b becomes "a""b".
std::string quoted_name(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// A string literal with its quotes doubled, it's becoming 'it''s'. The view needs it because
// SQLite allows no bound parameters in a view.
std::string quoted_text(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted.push_back('\'');
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// A value over the limit, read in place: its first bytes, never the whole.
struct CutValue {
    std::int64_t row_id = 0;
    // Counts from 0 in the list of columns; the same number is the key in quarnel_cut_values and
    // in the view's text.
    std::size_t column = 0;
    bool is_text = false;
    std::string bytes;
};

// The rows whose reading fails on a value over the limit, in order of row
// ID. Each such row stops the scan; it goes on after the row.
Result<std::vector<std::int64_t>> oversized_rows(
    sqlite3* db, const std::string& table, const std::vector<std::string>& columns)
{
    // Every column is selected so that a large value in any of them fails the step. The row ID
    // comes first, where int64(0) reads it.
    std::string every = "rowid";
    for (const auto& column : columns)
        every += ", " + quoted_name(column);
    auto scan = QZ_TRY(Statement::prepare(db,
        fmt::format("SELECT {} FROM main.{} WHERE rowid >= ?1 ORDER BY rowid", every, quoted_name(table))));
    // Selects the row ID alone, so it does not load the large value and can name the row on which
    // `scan` failed.
    auto next = QZ_TRY(Statement::prepare(db,
        fmt::format(
            "SELECT rowid FROM main.{} WHERE rowid >= ?1 ORDER BY rowid LIMIT 1", quoted_name(table))));
    std::vector<std::int64_t> rows;
    // Row IDs may be negative, so the scan starts at the lowest one. With rows 1, 2 and 5, where 2
    // and 5 are too large: the scan reads 1 and fails, `next` from 2 finds 2; the scan from 3
    // fails at once, `next` from 3 finds 5; the scan from 6 ends, and {2, 5} is returned.
    std::int64_t from = INT64_MIN;
    while (true) {
        scan.reset();
        QZ_TRY_VOID(scan.bind(1, from));
        std::optional<std::int64_t> last;
        Result<bool> row;
        while ((row = scan.step()) && *row)
            last = scan.int64(0);
        // The inner loop ends either without a row, when the table is read through, or on a
        // failure; only a failure goes on from here.
        if (row) return rows;
        if (!is_oversized_value_failure(row.error())) return fail(std::move(row).error());
        // The row after the last one read is the one that failed.
        if (last && *last == INT64_MAX) return rows;
        next.reset();
        QZ_TRY_VOID(next.bind(1, last ? *last + 1 : from));
        if (!QZ_TRY(next.step())) return rows;
        std::int64_t failed = next.int64(0);
        rows.push_back(failed);
        // Checked before adding 1, which would overflow.
        if (failed == INT64_MAX) return rows;
        from = failed + 1;
    }
}

// The values of `row` over the limit, each cut.
Result<std::vector<CutValue>> cut_values_of(
    sqlite3* db, const std::string& table, const std::vector<std::string>& columns, std::int64_t row)
{
    // A limit of -1 changes nothing and only answers the current one, so this follows whatever
    // limit the connection has.
    auto limit = static_cast<std::int64_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
    std::vector<CutValue> values;
    for (std::size_t at = 0; at < columns.size(); ++at) {
        // typeof() reads a value's kind from the row's header alone.
        auto kind = QZ_TRY(Statement::prepare(db,
            fmt::format("SELECT typeof({}) FROM main.{} WHERE rowid = ?1", quoted_name(columns[at]),
                quoted_name(table))));
        QZ_TRY_VOID(kind.bind(1, row));
        if (!QZ_TRY(kind.step())) continue;
        auto type = kind.text(0);
        // Numbers and NULL have no length that could pass the limit.
        if (type != "text" && type != "blob") continue;
        sqlite3_blob* raw = nullptr;
        // The blob handle reads a value piece by piece and so gets past the length limit that
        // fails a SELECT. It names the table in "main", the file itself, and the 0 opens it for
        // reading only.
        int rc = sqlite3_blob_open(db, "main", table.c_str(), columns[at].c_str(), row, 0, &raw);
        std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(raw, sqlite3_blob_close);
        if (rc != SQLITE_OK) return fail(sqlite_error_text(db, rc));
        int size = sqlite3_blob_bytes(blob.get());
        if (size <= limit) continue;
        CutValue value { row, at, type == "text", {} };
        // A character begun within the kept bytes is read whole, to be cut before.
        value.bytes.resize(
            std::min<std::size_t>(oversized_value_kept_bytes + 4, static_cast<std::size_t>(size)));
        rc = sqlite3_blob_read(blob.get(), value.bytes.data(), static_cast<int>(value.bytes.size()), 0);
        if (rc != SQLITE_OK) return fail(sqlite_error_text(db, rc));
        if (value.is_text) {
            // Of the 65,540 bytes read at most 65,536 stay, fewer when a character would be split;
            // the mark then adds three bytes.
            value.bytes = std::string(utf8_prefix(value.bytes, oversized_value_kept_bytes));
            value.bytes += "\u2026";
        } else {
            value.bytes.resize(oversized_value_kept_bytes);
        }
        values.push_back(std::move(value));
    }
    return values;
}

Result<void> make_cut_view(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
    const std::vector<CutValue>& cut);

} // namespace

Result<std::size_t> cut_oversized_values(sqlite3* db, std::string_view table_name)
{
    // One connection may be shared by threads that meet the same value.
    static std::mutex cutting;
    // Held from the look for an existing view until the new one is made. Without it two threads
    // could both find none, and the second CREATE VIEW would fail.
    std::lock_guard guard(cutting);
    std::string table(table_name);
    {
        // The temporary schema is asked first, so a repeated call costs one lookup instead of
        // another scan of the table.
        auto made = QZ_TRY(Statement::prepare(db, "SELECT 1 FROM temp.sqlite_master WHERE name = ?1"));
        QZ_TRY_VOID(made.bind(1, table));
        if (QZ_TRY(made.step())) return std::size_t { 0 };
    }
    std::vector<std::string> columns;
    {
        auto info
            = QZ_TRY(Statement::prepare(db, fmt::format("PRAGMA main.table_info({})", quoted_name(table))));
        while (QZ_TRY(info.step()))
            columns.push_back(info.text(1));
    }
    if (columns.empty()) return std::size_t { 0 };
    // A declared column of that name hides the real row ID, and the scans, the blob handle and the
    // view would then disagree on which row is meant.
    for (const auto& column : columns)
        if (equals_ignoring_ascii_case(column, "rowid"))
            return fail(fmt::format("{} has a column named rowid", table));

    std::vector<CutValue> cut;
    for (auto row : QZ_TRY(oversized_rows(db, table, columns)))
        for (auto& value : QZ_TRY(cut_values_of(db, table, columns, row)))
            cut.push_back(std::move(value));
    if (cut.empty()) return std::size_t { 0 };

    // A connection that refuses writes (PRAGMA query_only) takes these for
    // its temporary schema alone, never the file: the refusal is lifted
    // while they are made.
    bool query_only = false;
    {
        // The setting is remembered so that a connection without query_only does not come out of
        // this call with it.
        auto pragma = QZ_TRY(Statement::prepare(db, "PRAGMA query_only"));
        query_only = QZ_TRY(pragma.step()) && pragma.int64(0) != 0;
    }
    if (query_only) QZ_TRY_VOID(execute_sql(db, "PRAGMA query_only=OFF"));
    // The result is kept, not tried at once: a failure must not return before query_only is back
    // on.
    auto made = make_cut_view(db, table, columns, cut);
    if (query_only) QZ_TRY_VOID(execute_sql(db, "PRAGMA query_only=ON"));
    QZ_TRY_VOID(made);
    return cut.size();
}

namespace {

// Stores the cut values first and creates the view last. The view's name is what marks a table as
// done, so a failure on the way leaves the table unmarked and a later call starts over.
Result<void> make_cut_view(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
    const std::vector<CutValue>& cut)
{
    // One table serves all views of the connection, told apart by table_name. `value` has no
    // declared type, so SQLite stores text as text and a blob as a blob.
    QZ_TRY_VOID(execute_sql(db,
        "CREATE TEMP TABLE IF NOT EXISTS quarnel_cut_values (table_name TEXT, column_index INTEGER, "
        "row_id INTEGER, value, PRIMARY KEY (table_name, column_index, row_id))"));
    // REPLACE takes over rows left by an earlier attempt that failed before its view was made.
    auto insert = QZ_TRY(
        Statement::prepare(db, "INSERT OR REPLACE INTO temp.quarnel_cut_values VALUES (?1, ?2, ?3, ?4)"));
    // For each column, the row IDs cut in it as a list for IN: rows 7 and 9 give "7, 9". An empty
    // entry means the column passes through unchanged.
    std::vector<std::string> cut_rows(columns.size());
    for (const auto& value : cut) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        insert.reset();
        QZ_TRY_VOID(insert.bind(1, table));
        QZ_TRY_VOID(insert.bind(2, static_cast<std::int64_t>(value.column)));
        QZ_TRY_VOID(insert.bind(3, value.row_id));
        // Bound by its original kind, so typeof() through the view answers the same as on the
        // table.
        int rc = value.is_text
            ? sqlite3_bind_text64(
                insert.get(), 4, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
            : sqlite3_bind_blob64(insert.get(), 4, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) return fail(sqlite_error_text(db, rc));
        QZ_TRY(insert.step());
        auto& rows = cut_rows[value.column];
        rows += fmt::format("{}{}", rows.empty() ? "" : ", ", value.row_id);
    }

    // Each column as it is, but where a row's value was cut: SQLite flattens
    // the view into a statement that reads it, so the rows of values within
    // the limit are read as from the table itself.
    std::string view = "CREATE TEMP VIEW " + quoted_name(table) + " AS SELECT t.rowid AS rowid";
    // CASE evaluates only the branch it picks, so the large value in `t` is not loaded for a cut
    // row. The real table is named with "main." below because the bare name would mean the view
    // itself.
    for (std::size_t at = 0; at < columns.size(); ++at) {
        auto name = quoted_name(columns[at]);
        if (cut_rows[at].empty())
            view += fmt::format(", t.{} AS {}", name, name);
        else
            view += fmt::format(", CASE WHEN t.rowid IN ({}) THEN (SELECT value FROM temp.quarnel_cut_values "
                                "WHERE table_name = {} AND column_index = {} AND row_id = t.rowid) "
                                "ELSE t.{} END AS {}",
                cut_rows[at], quoted_text(table), at, name, name);
    }
    view += " FROM main." + quoted_name(table) + " AS t";
    return execute_sql(db, view.c_str());
}

} // namespace

Result<SqliteDb> open_sqlite_for_writing(const fs::path& path, ConnectionUse use)
{
    if (holds_nul(path.native())) return fail(os_error_text(EINVAL));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | threading_flag(use), nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db.get(), rc));
    return db;
}

// sqlite3_exec runs the statements in turn and stops at the first failure; those before it stay in
// effect unless `sql` opens a transaction. The message is SQLite's memory, copied before it is
// freed.
Result<void> execute_sql(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(std::move(text));
}

namespace {

Result<void> define_once(
    sqlite3* db, const char* name, int arguments, int flags, void* data, ScalarFunction call)
{
    // One lock for every connection: a name is looked for and defined by one
    // caller at a time, and once defined never again.
    static std::mutex defining;
    std::lock_guard guard(defining);
    sqlite3_stmt* probe = nullptr;
    std::string probe_sql = fmt::format("SELECT {}(", name);
    for (int i = 0; i < arguments; ++i)
        probe_sql += i == 0 ? "NULL" : ", NULL";
    probe_sql += ")";
    // The probe is compiled, not run. For two arguments it reads "SELECT name(NULL, NULL)", and it
    // succeeds when SQLite knows a function of that name and count, its own built-in ones
    // included.
    int found
        = sqlite3_prepare_v2(db, probe_sql.c_str(), static_cast<int>(probe_sql.size()), &probe, nullptr);
    sqlite3_finalize(probe);
    if (found == SQLITE_OK) return {};
    int rc = sqlite3_create_function_v2(db, name, arguments, flags, data, call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db, rc));
    return {};
}

} // namespace

Result<void> define_text_match(sqlite3* db, const char* name, TextMatch matches)
{
    auto call = [](sqlite3_context* context, int, sqlite3_value** arguments) {
        auto as_text = [](sqlite3_value* value) -> std::optional<std::string_view> {
            if (sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
            // The text is fetched before its size, since fetching may convert it to UTF-8 and
            // change its length. A null pointer here means that memory ran out.
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
            if (!bytes) return std::nullopt;
            return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
        };
        auto text = as_text(arguments[0]);
        auto needle = as_text(arguments[1]);
        auto function = reinterpret_cast<TextMatch>(sqlite3_user_data(context));
        sqlite3_result_int(context, !text || !needle || function(*text, *needle) ? 1 : 0);
    };
    // The function pointer travels as the user data and is cast back in the call. DETERMINISTIC
    // lets SQLite reuse an answer, so `matches` must depend on its two arguments alone.
    return define_once(db, name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
        reinterpret_cast<void*>(matches), call);
}

Result<void> define_blob_measure(sqlite3* db, const char* name, BlobMeasure measure)
{
    auto call = [](sqlite3_context* context, int, sqlite3_value** arguments) {
        auto function = reinterpret_cast<BlobMeasure>(sqlite3_user_data(context));
        if (sqlite3_value_type(arguments[0]) != SQLITE_BLOB) return sqlite3_result_null(context);
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(arguments[0]));
        auto size = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
        // SQLite gives a null pointer for a blob of length zero, so an empty blob yields NULL
        // without `measure` being called.
        auto measured = bytes ? function({ bytes, size }) : std::nullopt;
        if (!measured) return sqlite3_result_null(context);
        sqlite3_result_int64(context, *measured);
    };
    return define_once(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        reinterpret_cast<void*>(measure), call);
}

// Not declared deterministic, so SQLite does not assume that equal arguments give equal results.
// `call` finds null as its user data.
Result<void> define_function_once(sqlite3* db, const char* name, int arguments, ScalarFunction call)
{
    return define_once(db, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, call);
}

// Only the first statement in `sql` is compiled; anything after it is ignored. The length is
// passed along, so the text needs no closing NUL.
Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    SqliteStmt statement(raw);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db, rc));
    // An empty text prepares to nothing: there is no statement to run.
    if (!statement) return fail("not an SQL statement");
    return Statement(db, std::move(statement));
}

// Reads the connection's last message, so it must directly follow the call that returned `rc`.
Result<void> Statement::check(int rc) const
{
    if (rc == SQLITE_OK) return {};
    return fail(sqlite_error_text(m_db, rc));
}

// SQLite copies the text (SQLITE_TRANSIENT), so the caller's buffer may go at once. A view whose
// data pointer is null binds NULL, not an empty text.
Result<void> Statement::bind(int index, std::string_view text)
{
    return check(sqlite3_bind_text64(
        m_statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::int64_t value)
{
    return check(sqlite3_bind_int64(m_statement.get(), index, value));
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error_text(m_db, rc));
}

// sqlite3_reset repeats the failure of the last step; it is dropped here because step() has
// already reported it.
void Statement::reset()
{
    sqlite3_reset(m_statement.get());
}

// Ask before text() or blob() on the same column: those may convert the value, after which SQLite
// leaves its type undefined.
int Statement::column_type(int column) const
{
    return sqlite3_column_type(m_statement.get(), column);
}

bool Statement::is_text(int column) const
{
    return column_type(column) == SQLITE_TEXT;
}
bool Statement::is_blob(int column) const
{
    return column_type(column) == SQLITE_BLOB;
}
bool Statement::is_null(int column) const
{
    return column_type(column) == SQLITE_NULL;
}

// The size is asked after the text, so it counts the converted bytes. Built from a length, the
// string keeps any NUL inside it.
std::string Statement::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    return std::string(
        text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(m_statement.get(), column)));
}

std::optional<std::string> Statement::text_if_text(int column) const
{
    if (!is_text(column)) return std::nullopt;
    return text(column);
}

// NULL and an empty blob both give an empty span; is_null tells them apart.
std::span<const unsigned char> Statement::blob(int column) const
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_statement.get(), column));
    if (!bytes) return {};
    return { bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement.get(), column)) };
}

// SQLite converts what is not an integer: NULL gives 0 and the text "12abc" gives 12. Check the
// type first where that matters.
std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

// The code is the connection's, not this statement's: another call on the same connection may
// replace it, so read it right after the failure.
int Statement::error_code() const
{
    return sqlite3_errcode(m_db);
}

std::string Statement::error_text() const
{
    return sqlite3_errmsg(m_db);
}

// No row and a first column that is not text both answer none; only a failed step is an error. The
// statement stays on its row, so reset it before binding again.
Result<std::optional<std::string>> Statement::single_text()
{
    if (!QZ_TRY(step())) return std::optional<std::string>();
    return text_if_text(0);
}

} // namespace quarnel::core
