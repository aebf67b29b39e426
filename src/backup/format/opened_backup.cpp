#include "backup/format/opened_backup.h"

#include "backup/format/file_resolution.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "core/sqlite.h"
#include "platform/sys_error.h"

namespace quarnel::backup::format {

namespace fs = std::filesystem;

Result<OpenedBackup> OpenedBackup::open(
    const fs::path& backup_folder, const crypto::UnlockedSessionRegistry& registry)
{
    std::shared_ptr<crypto::UnlockedBackupSession> session;
    core::SqliteDb index;
    if (manifest_is_encrypted(backup_folder)) {
        session = registry.find(backup_folder);
        if (!session) return fail_as(ErrorCode::BackupLocked, std::string(locked_backup_notice));
        index = QZ_TRY(core::open_sqlite_immutable(session->manifest_path()));
    } else {
        index = QZ_TRY(open_plain_index(backup_folder));
    }
    std::error_code error;
    auto canonical = fs::canonical(backup_folder, error);
    if (error) return platform::fail_os(error);
    return OpenedBackup(backup_folder, std::move(canonical), std::move(session), std::move(index));
}

std::optional<fs::path> OpenedBackup::resolve(std::string_view file_id) const
{
    if (!m_session) return stored_file_in_canonical_folder(m_canonical_folder, file_id);
    return resolve_in_session(*m_session, m_index.get(), m_folder, file_id);
}

} // namespace quarnel::backup::format
