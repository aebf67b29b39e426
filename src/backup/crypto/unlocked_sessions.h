// The process-wide registry of unlocked encrypted backups: backup folder ->
// shared UnlockedBackupSession.
//
// Invariants:
//  1. Keys are the canonical form of the backup folder (links and relative
//     parts resolved); a folder that cannot be canonicalised is keyed as given.
//     Keys compare component by component.
//  2. The lock is held only for the map operation (lookup, insert, remove,
//     emptying), never while a session is made, used or released: sessions
//     leave the map under the lock and are released after it, so removing a
//     folder never happens under the lock.
//  3. Once a task has ended abnormally (an exception) while holding the lock,
//     the registry is broken: lookups answer none or false, an insertion drops
//     the new session (removing its folder), removals answer false and
//     emptying does nothing.
//  4. A session lives while the registry or any running operation holds it;
//     its folder goes with the last reference.
// States of a session: made (create_unlocked_session, backup/format/unlock_backup.h) -> registered
// (register_session) -> replaced by a newer unlock of the same folder,
// removed (remove_session, the close command) or emptied out (clear, at exit)
// -> released when its last user lets go.
// Every member may be called from any thread at once.
#pragma once

#include "backup/crypto/unlocked_backup_session.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace quarnel::backup::crypto {

class UnlockedSessionRegistry {
public:
    UnlockedSessionRegistry() = default;
    UnlockedSessionRegistry(const UnlockedSessionRegistry&) = delete;
    UnlockedSessionRegistry& operator=(const UnlockedSessionRegistry&) = delete;

    // A new reference to the folder's session, or none.
    std::shared_ptr<UnlockedBackupSession> find(const std::filesystem::path& backup_folder) const;
    bool contains(const std::filesystem::path& backup_folder) const;
    // Stores the session under the folder, replacing (and releasing) an earlier one.
    void register_session(
        const std::filesystem::path& backup_folder, std::shared_ptr<UnlockedBackupSession> session);
    // Removes and releases the folder's session; true when there was one.
    bool remove_session(const std::filesystem::path& backup_folder);
    // Removes and releases every session. Skipped when the calling thread holds
    // the lock itself (a panic inside a registry operation), so the exit and
    // panic clean-up never waits for itself.
    void clear();
    // The session folders of the registered sessions (none once broken).
    std::vector<std::filesystem::path> scratch_folders() const;
    bool is_broken() const { return m_broken.load(); }
#if QUARNEL_TEST_HOOKS
    // Ends an operation abnormally while it holds the lock, as a failing task would.
    void break_for_testing();
#endif

    // The key of a folder (invariant 1).
    static std::filesystem::path key_of(const std::filesystem::path& backup_folder);

private:
    template<typename Lock> class Guard;

    mutable std::shared_mutex m_lock;
    mutable std::atomic<bool> m_broken { false };
    std::map<std::filesystem::path, std::shared_ptr<UnlockedBackupSession>> m_sessions; // guarded by m_lock
};

} // namespace quarnel::backup::crypto
