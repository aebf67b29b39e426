#include "backup/format/backup_sqlite.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/manifest_index.h"
#include "core/sqlite.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "runtime/scratch_area.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>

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

bool is_absent_database(const CommandError& error)
{
    return error.text().starts_with(not_listed_prefix) || error.text().starts_with(payload_missing_prefix);
}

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
        folder = *root
            / fmt::format(
                "{}{}_{}", crypto::session_folder_prefix, platform::process_id(), copy_folder_name());
    } else {
        folder = platform::temp_dir() / copy_folder_name();
    }
    // A decrypted copy's folder goes through the scratch area's gate, which
    // refuses once the process has begun to end.
    auto made = content == CopyContent::Decrypted ? runtime::make_scratch_folder(folder)
                                                  : platform::PrivateDir::make(folder);
    if (!made) return fail(fmt::format("SQLite scratch klasörü oluşturulamadı: {}", made.error().os_text()));
    return made->path();
}

Result<void> copy_into(const fs::path& from, const fs::path& to, std::string_view failure)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) return fail(fmt::format("{}{}", failure, os_error_text(error)));
    return {};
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

Result<std::optional<fs::path>> find_backup_file_like_domain(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path)
{
    static constexpr IndexQueryTexts texts {
        "Query prepare error: ", "Query execution error: ", "Row fetch error: ", "Column read error: "
    };
    auto file_id = QZ_TRY(find_file_id_like(backup.index(), domain_fragment, relative_path, texts));
    if (!file_id) return std::optional<fs::path>();
    return backup.resolve(*file_id);
}

Result<BackupSqliteHandle> open_backup_sqlite(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path)
{
    auto main_row = QZ_TRY(find_file_row_like(backup.index(), domain_fragment, relative_path));
    if (!main_row) return fail(fmt::format("{}{}", not_listed_prefix, relative_path));
    // The companions belong to the database's own domain: another app's domain
    // that also matches the fragment may hold a log of a different database.
    auto wal_id
        = QZ_TRY(find_file_id(backup.index(), main_row->domain, fmt::format("{}-wal", relative_path)));
    auto shm_id
        = QZ_TRY(find_file_id(backup.index(), main_row->domain, fmt::format("{}-shm", relative_path)));

    auto main_path = backup.resolve(main_row->file_id);
    if (!main_path) return fail(fmt::format("{}{}", payload_missing_prefix, main_row->file_id));
    auto resolve_companion = [&](const std::optional<std::string>& id) -> std::optional<fs::path> {
        return id ? backup.resolve(*id) : std::nullopt;
    };
    auto wal_path = resolve_companion(wal_id);
    auto shm_path = resolve_companion(shm_id);

    if (!wal_path && !shm_path)
        return BackupSqliteOpener::make(QZ_TRY(core::open_sqlite_immutable(*main_path)), std::nullopt);

    CopyFolderGuard folder(
        QZ_TRY(make_copy_folder(backup.encrypted() ? CopyContent::Decrypted : CopyContent::Plain)));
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
    auto connection = core::open_sqlite_read_only(copy_path);
    if (!connection)
        return fail(fmt::format("SQLite scratch kopyası açılamadı: {}", connection.error().text()));
    return BackupSqliteOpener::make(std::move(*connection), folder.release());
}

Result<BackupSqliteHandle> open_backup_sqlite_of(const OpenedBackup& backup,
    std::span<const std::string_view> domain_fragments, std::string_view relative_path,
    std::string_view absent_text)
{
    std::optional<CommandError> failure;
    for (auto fragment : domain_fragments) {
        auto handle = open_backup_sqlite(backup, fragment, relative_path);
        if (handle) return handle;
        if (!failure && !is_absent_database(handle.error())) failure = std::move(handle.error());
    }
    if (failure) return fail(std::move(*failure));
    return fail(std::string(absent_text));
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
