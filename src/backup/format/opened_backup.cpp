/*
 * Decides once, from the manifest, whether a backup folder is encrypted, and from that which
 * session and index stand behind the opened object. Later lookups branch on the same facts: a
 * plain backup is searched in its folder, an encrypted one through its session and an index. The
 * canonical folder is worked out at opening, and an empty path means it could not be, a case the
 * lookups handle themselves. The folder's own index is separate from the one chosen at opening and
 * is opened on demand.
 */
#include "backup/format/opened_backup.h"

#include "backup/format/file_resolution.h"
#include "backup/format/file_store.h"
#include "backup/format/folder_classification.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/sqlite.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

std::unexpected<BackupOpenFailure> failure(BackupOpenReason reason, core::CommandError error)
{
    return std::unexpected(BackupOpenFailure { reason, std::move(error) });
}

} // namespace

BackupOpening OpenedBackup::open(
    const fs::path& backup_folder, const crypto::UnlockedSessionRegistry& registry, BackupReading reading)
{
    auto told = read_is_encrypted(backup_folder);
    // An unreadable manifest counts as not encrypted here. The readable path returns that failure
    // before it uses this value.
    const bool encrypted = told && *told;
    if (reading == BackupReading::AsItLies) {
        auto canonical = platform::canonical_path(backup_folder);
        OpenedBackup opened(backup_folder, canonical ? std::move(*canonical) : fs::path(), encrypted,
            encrypted ? registry.find(backup_folder) : nullptr, nullptr);
        // Kept so that resolve_file and StoredContent::open answer this error instead of treating
        // the backup as plain.
        if (!told) opened.m_manifest_failure = std::move(told.error());
        return opened;
    }
    // Whether to read the folder's index or a decrypted one cannot be told.
    if (!told) return failure(BackupOpenReason::ManifestUnreadable, std::move(told.error()));
    std::shared_ptr<crypto::UnlockedBackupSession> session;
    core::SqliteDb index;
    if (encrypted) {
        session = registry.find(backup_folder);
        if (!session)
            return failure(BackupOpenReason::Locked,
                core::fail_as(ErrorCode::BackupLocked, std::string(locked_backup_notice)).error());
        auto opened = core::open_sqlite_immutable(session->manifest_path());
        if (!opened) return failure(BackupOpenReason::IndexUnreadable, std::move(opened.error()));
        index = std::move(*opened);
    } else {
        // Sorts a failed open: if the status could be read the reason is IndexUnreadable,
        // otherwise NoIndex, whatever made the status call fail.
        bool present = platform::file_status(backup_folder / layout::index_file).has_value();
        auto opened = open_plain_index(backup_folder);
        if (!opened)
            return failure(present ? BackupOpenReason::IndexUnreadable : BackupOpenReason::NoIndex,
                std::move(opened.error()));
        index = std::move(*opened);
    }
    // Comes last, so a locked backup or an unreadable index is reported ahead of a folder that
    // cannot be canonicalised.
    auto canonical = platform::canonical_path(backup_folder);
    if (!canonical)
        return failure(BackupOpenReason::FolderUnreadable, platform::os_failure(canonical.error()));
    return OpenedBackup(
        backup_folder, std::move(*canonical), encrypted, std::move(session), std::move(index));
}

Result<sqlite3*> OpenedBackup::folder_index() const
{
    // The once_flag cannot be moved, so it lives behind a pointer; that keeps OpenedBackup movable
    // and lets this const method fill the index.
    FolderIndex& kept = *m_folder_index;
    std::call_once(kept.opened, [&] {
        auto status = platform::file_status(m_folder / layout::index_file);
        // Returning here still spends the flag: the index stays empty, later calls answer null,
        // and a Manifest.db that appears afterwards is not noticed by this object.
        if (!status || !status->is_regular()) return;
        kept.index = open_plain_index(m_folder);
    });
    if (!kept.index) return std::unexpected(kept.index.error());
    return kept.index->get();
}

Result<core::PlistValue> OpenedBackup::info_plist() const
{
    return read_info_plist(m_folder);
}

Result<std::optional<fs::path>> OpenedBackup::resolve_file(std::string_view file_id) const
{
    if (m_manifest_failure) return std::unexpected(*m_manifest_failure);
    if (!m_encrypted) return find_stored(file_id);
    if (!m_session) return std::optional<fs::path>();
    if (m_canonical_folder.empty()) return find_stored(file_id);
    // Opened as it lies: the session's kept index, so one lookup opens nothing.
    return resolve_in_session(
        *m_session, m_index ? m_index.get() : m_session->index(), m_canonical_folder, file_id);
}

std::optional<fs::path> OpenedBackup::resolve(std::string_view file_id) const
{
    auto resolved = resolve_file(file_id);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

Result<std::optional<fs::path>> OpenedBackup::find_stored(std::string_view file_id) const
{
    // Tries again when the opening could not canonicalise the folder, so the caller gets the
    // system's reason. The result is not stored, which keeps concurrent calls free of shared
    // writes.
    if (m_canonical_folder.empty()) {
        auto canonical = platform::canonical_path(m_folder);
        if (!canonical) return platform::fail_os(canonical.error(), "Yedek klasörü okunamadı: ");
        return find_stored_file(*canonical, file_id);
    }
    return find_stored_file(m_canonical_folder, file_id);
}

std::optional<fs::path> OpenedBackup::stored_file(std::string_view file_id) const
{
    // Unlike find_stored, makes no second attempt at the canonical path.
    if (m_canonical_folder.empty()) return std::nullopt;
    return stored_file_in_canonical_folder(m_canonical_folder, file_id);
}

} // namespace quarnel::backup::format
