#include "core/sqlite.h"

#include "core/ascii_text.h"
#include "core/utf8.h"

#include <fmt/format.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace quarnel::core {

namespace fs = std::filesystem;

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
    SqliteDb db(raw);
    if (rc != SQLITE_OK)
        return fail(fmt::format("SQLite veri tabanı salt-okunur (immutable) açılamadı {}: {}", shown,
            sqlite_error_text(db.get(), rc)));
    limit_backup_connection(db.get());
    return db;
}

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

void limit_backup_connection(sqlite3* db)
{
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(max_backup_value_bytes));
}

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
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
            if (!bytes) return std::nullopt;
            return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
        };
        auto text = as_text(arguments[0]);
        auto needle = as_text(arguments[1]);
        auto function = reinterpret_cast<TextMatch>(sqlite3_user_data(context));
        sqlite3_result_int(context, !text || !needle || function(*text, *needle) ? 1 : 0);
    };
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
        auto measured = bytes ? function({ bytes, size }) : std::nullopt;
        if (!measured) return sqlite3_result_null(context);
        sqlite3_result_int64(context, *measured);
    };
    return define_once(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        reinterpret_cast<void*>(measure), call);
}

Result<void> define_function_once(sqlite3* db, const char* name, int arguments, ScalarFunction call)
{
    return define_once(db, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, call);
}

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

Result<void> Statement::check(int rc) const
{
    if (rc == SQLITE_OK) return {};
    return fail(sqlite_error_text(m_db, rc));
}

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

void Statement::reset()
{
    sqlite3_reset(m_statement.get());
}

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

std::span<const unsigned char> Statement::blob(int column) const
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_statement.get(), column));
    if (!bytes) return {};
    return { bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement.get(), column)) };
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

int Statement::error_code() const
{
    return sqlite3_errcode(m_db);
}

std::string Statement::error_text() const
{
    return sqlite3_errmsg(m_db);
}

Result<std::optional<std::string>> Statement::single_text()
{
    if (!QZ_TRY(step())) return std::optional<std::string>();
    return text_if_text(0);
}

} // namespace quarnel::core
