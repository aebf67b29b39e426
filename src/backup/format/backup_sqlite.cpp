#include "backup/format/backup_sqlite.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/file_resolution.h"
#include "backup/format/manifest_index.h"
#include "core/utf8.h"
#include "platform/paths.h"
#include "runtime/scratch_area.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

// Together with the clock, keeps copy folder names unique within the process.
std::atomic<std::uint64_t> s_copy_folder_counter { 0 };

std::string sqlite_error_text(sqlite3* db, int rc)
{
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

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

std::string copy_folder_name()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = since_epoch.count() < 0
        ? 0
        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("quarnel-sqlite-{}-{}", nanos, s_copy_folder_counter.fetch_add(1));
}

// Copies of a decrypted database stay in the scratch root, named like a
// session folder of this process so that the start-up sweep removes one left
// behind by a crash; copies of a plain backup's database go to the
// temporary folder. Made in one step with mode 0700: never open to others.
enum class CopyContent : std::uint8_t { Plain, Decrypted };

Result<fs::path> make_copy_folder(CopyContent content)
{
    fs::path folder;
    if (content == CopyContent::Decrypted) {
        auto root = runtime::scratch_root();
        if (!root) return fail(fmt::format("SQLite scratch klasörü oluşturulamadı: {}", root.error().text()));
        folder
            = *root / fmt::format("{}{}_{}", crypto::session_folder_prefix, ::getpid(), copy_folder_name());
    } else {
        folder = platform::temp_dir() / copy_folder_name();
    }
    if (::mkdir(folder.c_str(), 0700) != 0)
        return fail(fmt::format("SQLite scratch klasörü oluşturulamadı: {}", os_error_text(errno)));
    ::chmod(folder.c_str(), 0700);
    return folder;
}

Result<void> copy_into(const fs::path& from, const fs::path& to, std::string_view failure)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) return fail(fmt::format("{}{}", failure, os_error_text(error)));
    return {};
}

core::SqliteStmt prepare(sqlite3* db, const char* sql, int& rc)
{
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return core::SqliteStmt(raw);
}

int bind_text(sqlite3_stmt* statement, int index, std::string_view text)
{
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

constexpr const char* file_id_like_sql = "SELECT fileID FROM Files WHERE domain LIKE ?1 AND relativePath = "
                                         "?2 ORDER BY LENGTH(domain) ASC LIMIT 1";

// The same lookup, as the file finder lays it out.
constexpr const char* file_like_domain_sql = "SELECT fileID FROM Files\n"
                                             "WHERE domain LIKE ?1 AND relativePath = ?2\n"
                                             "ORDER BY LENGTH(domain) ASC LIMIT 1";

std::string like_pattern(std::string_view domain_fragment)
{
    return fmt::format("%{}%", domain_fragment);
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace

// Builds handles; the handle's constructor is private so that only an open
// that succeeded makes one.
class BackupSqliteOpener {
public:
    static BackupSqliteHandle make(core::SqliteDb connection, std::optional<fs::path> scratch_folder)
    {
        return BackupSqliteHandle(std::move(connection), std::move(scratch_folder));
    }
};

BackupSqliteHandle::BackupSqliteHandle(core::SqliteDb connection, std::optional<fs::path> scratch_folder)
    : m_connection(std::move(connection))
    , m_scratch_folder(std::move(scratch_folder))
{
}

BackupSqliteHandle::BackupSqliteHandle(BackupSqliteHandle&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_scratch_folder(std::exchange(other.m_scratch_folder, std::nullopt))
{
}

BackupSqliteHandle& BackupSqliteHandle::operator=(BackupSqliteHandle&& other) noexcept
{
    if (this != &other) {
        close();
        m_connection = std::move(other.m_connection);
        m_scratch_folder = std::exchange(other.m_scratch_folder, std::nullopt);
    }
    return *this;
}

BackupSqliteHandle::~BackupSqliteHandle()
{
    close();
}

void BackupSqliteHandle::close()
{
    // The connection goes first: its files must be closed before the folder
    // that holds them is removed.
    m_connection.reset();
    if (auto folder = std::exchange(m_scratch_folder, std::nullopt)) remove_tree(*folder);
}

Result<core::SqliteDb> open_manifest_db(const fs::path& backup_folder)
{
    if (manifest_is_encrypted(backup_folder)) {
        auto session = crypto::find_unlocked_session(backup_folder);
        if (!session) return fail("Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.");
        return open_sqlite_immutable(session->manifest_path());
    }
    auto index = backup_folder / "Manifest.db";
    struct stat info { };
    if (::stat(index.c_str(), &info) != 0) return fail("Manifest.db not found in backup directory");
    return open_sqlite_immutable(index);
}

Result<std::optional<std::string>> find_file_id_like(
    sqlite3* index, std::string_view domain_fragment, std::string_view relative_path)
{
    auto failure = [index](int rc) {
        return fail(fmt::format("Manifest query error: {}", sqlite_error_text(index, rc)));
    };
    int rc = SQLITE_OK;
    auto statement = prepare(index, file_id_like_sql, rc);
    if (rc != SQLITE_OK || !statement) return failure(rc);
    auto pattern = like_pattern(domain_fragment);
    if ((rc = bind_text(statement.get(), 1, pattern)) != SQLITE_OK) return failure(rc);
    if ((rc = bind_text(statement.get(), 2, relative_path)) != SQLITE_OK) return failure(rc);
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return failure(rc);
    if (sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT)
        return fail("Manifest query error: the fileID column is not text");
    return std::optional<std::string>(column_text(statement.get(), 0));
}

Result<std::optional<fs::path>> find_backup_file_like_domain(
    const fs::path& backup_folder, std::string_view domain_fragment, std::string_view relative_path)
{
    auto index = QZ_TRY(open_manifest_db(backup_folder));
    sqlite3* db = index.get();
    int rc = SQLITE_OK;
    auto statement = prepare(db, file_like_domain_sql, rc);
    if (rc != SQLITE_OK || !statement)
        return fail(fmt::format("Query prepare error: {}", sqlite_error_text(db, rc)));
    auto pattern = like_pattern(domain_fragment);
    if ((rc = bind_text(statement.get(), 1, pattern)) != SQLITE_OK
        || (rc = bind_text(statement.get(), 2, relative_path)) != SQLITE_OK)
        return fail(fmt::format("Query execution error: {}", sqlite_error_text(db, rc)));
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return std::optional<fs::path>();
    if (rc != SQLITE_ROW) return fail(fmt::format("Row fetch error: {}", sqlite_error_text(db, rc)));
    if (sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT)
        return fail("Column read error: the fileID column is not text");
    auto file_id = column_text(statement.get(), 0);
    statement.reset();
    index.reset();
    return resolve_backup_file(backup_folder, file_id);
}

Result<BackupSqliteHandle> open_backup_sqlite(
    const fs::path& backup_folder, std::string_view domain_fragment, std::string_view relative_path)
{
    bool encrypted = manifest_is_encrypted(backup_folder);
    std::optional<std::string> main_id, wal_id, shm_id;
    {
        auto index = QZ_TRY(open_manifest_db(backup_folder));
        main_id = QZ_TRY(find_file_id_like(index.get(), domain_fragment, relative_path));
        if (!main_id) return fail(fmt::format("SQLite dosyası bulunamadı: {}", relative_path));
        wal_id
            = QZ_TRY(find_file_id_like(index.get(), domain_fragment, fmt::format("{}-wal", relative_path)));
        shm_id
            = QZ_TRY(find_file_id_like(index.get(), domain_fragment, fmt::format("{}-shm", relative_path)));
    } // the index is closed before any file work

    auto main_path = resolve_backup_file(backup_folder, *main_id);
    if (!main_path) return fail(fmt::format("SQLite payload bulunamadı: {}", *main_id));
    auto resolve_companion = [&](const std::optional<std::string>& id) -> std::optional<fs::path> {
        return id ? resolve_backup_file(backup_folder, *id) : std::nullopt;
    };
    auto wal_path = resolve_companion(wal_id);
    auto shm_path = resolve_companion(shm_id);

    if (!wal_path && !shm_path)
        return BackupSqliteOpener::make(QZ_TRY(open_sqlite_immutable(*main_path)), std::nullopt);

    CopyFolderGuard folder(QZ_TRY(make_copy_folder(encrypted ? CopyContent::Decrypted : CopyContent::Plain)));
    auto copy_name = std::string(last_path_component(relative_path).value_or("database.sqlite"));
    auto copy_path = folder.path() / copy_name;
    QZ_TRY_VOID(copy_into(*main_path, copy_path, "SQLite kopyalanamadı: "));
    if (wal_path)
        QZ_TRY_VOID(copy_into(*wal_path, folder.path() / (copy_name + "-wal"), "SQLite WAL kopyalanamadı: "));
    if (shm_path)
        QZ_TRY_VOID(copy_into(*shm_path, folder.path() / (copy_name + "-shm"), "SQLite SHM kopyalanamadı: "));

    // By its plain path, neither as a URI nor immutable, so that SQLite reads
    // the copied log; the copy's folder is private, so SQLite may keep its
    // shared-memory index there.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(copy_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    core::SqliteDb connection(raw);
    if (rc != SQLITE_OK)
        return fail(
            fmt::format("SQLite scratch kopyası açılamadı: {}", sqlite_error_text(connection.get(), rc)));
    return BackupSqliteOpener::make(std::move(connection), folder.release());
}

void close_backup_sqlite(BackupSqliteHandle handle)
{
    handle.close();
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
