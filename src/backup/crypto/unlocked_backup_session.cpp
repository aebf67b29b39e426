/*
 * Ties decrypted data on disk to the lifetime of one object, whose destructor deletes the scratch
 * folder. The const methods change only mutable state behind two separate locks, so opening the
 * index does not hold up a payload lookup. On a poisoned lock they answer nothing or do nothing.
 */
#include "backup/crypto/unlocked_backup_session.h"

#include "core/sqlite.h"

namespace quarnel::backup::crypto {

namespace fs = std::filesystem;

UnlockedBackupSession::UnlockedBackupSession(fs::path scratch_folder, ClassKeyTable class_keys)
    : m_scratch_folder(std::move(scratch_folder))
    , m_class_keys(std::move(class_keys))
{
}

UnlockedBackupSession::~UnlockedBackupSession()
{
    // The kept index closes before its folder goes.
    m_index.reset();
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_scratch_folder, ignored);
}

sqlite3* UnlockedBackupSession::index() const
{
    auto guard = m_index_mutex.lock();
    if (guard.poisoned()) return nullptr;
    // Opened under the lock, so concurrent first callers share one handle; a failed open leaves
    // m_index empty and the next call tries again.
    if (!m_index)
        if (auto opened = core::open_sqlite_immutable(manifest_path())) m_index = std::move(*opened);
    return m_index.get();
}

std::optional<fs::path> UnlockedBackupSession::cached_payload(std::string_view file_id) const
{
    auto guard = m_cache_mutex.lock();
    if (guard.poisoned()) return std::nullopt;
    auto found = m_payload_cache.find(file_id);
    if (found == m_payload_cache.end()) return std::nullopt;
    return found->second.path;
}

void UnlockedBackupSession::remember_payload(
    std::string file_id, fs::path path, runtime::ScratchReservation room) const
{
    auto guard = m_cache_mutex.lock();
    if (guard.poisoned()) return;
    m_payload_cache.insert_or_assign(std::move(file_id), Payload { std::move(path), std::move(room) });
}

void UnlockedBackupSession::keep_room(runtime::ScratchReservation room) const
{
    auto guard = m_cache_mutex.lock();
    if (guard.poisoned()) return;
    m_kept_room.push_back(std::move(room));
}

} // namespace quarnel::backup::crypto
