/*
 * Maps canonical backup folders to shared sessions under one reader-writer lock. Operations on a
 * single folder compute its key before locking, then take a Guard and look at the broken flag.
 * Sessions leaving the map move into a local declared outside the Guard's scope, so a last
 * reference, whose destructor deletes a folder tree, drops only after the lock is free.
 */
#include "backup/crypto/unlocked_sessions.h"

#include "platform/files/paths.h"

#include <exception>
#include <mutex>
#include <stdexcept>

namespace quarnel::backup::crypto {

namespace fs = std::filesystem;

namespace {

// Set while this thread holds the registry's lock, read by clear(): the panic
// clean-up may run on a thread that is inside a registry operation.
thread_local int t_registry_lock_depth = 0;

} // namespace

// Holds the lock (shared or exclusive) and marks the registry broken when an
// exception unwinds through it.
template<typename Lock> class UnlockedSessionRegistry::Guard {
public:
    // The count of exceptions in flight is the baseline for the destructor. A Guard built during
    // another unwinding starts at 1, and only a further exception, raising it to 2, marks the
    // registry broken.
    explicit Guard(const UnlockedSessionRegistry& registry)
        : m_registry(registry)
        , m_lock(registry.m_lock)
        , m_exceptions(std::uncaught_exceptions())
    {
        ++t_registry_lock_depth;
    }
    ~Guard()
    {
        // This body runs before m_lock is destroyed, so the flag is set while the lock is still
        // held and the next holder sees it.
        if (std::uncaught_exceptions() > m_exceptions) m_registry.m_broken.store(true);
        --t_registry_lock_depth;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    const UnlockedSessionRegistry& m_registry;
    Lock m_lock;
    int m_exceptions;
};

fs::path UnlockedSessionRegistry::key_of(const fs::path& backup_folder)
{
    return platform::canonical_or_same(backup_folder);
}

std::shared_ptr<UnlockedBackupSession> UnlockedSessionRegistry::find(const fs::path& backup_folder) const
{
    auto key = key_of(backup_folder);
    Guard<std::shared_lock<std::shared_mutex>> guard(*this);
    // Read under the lock, because a holder may have failed while this thread waited for it.
    if (is_broken()) return nullptr;
    auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second;
}

bool UnlockedSessionRegistry::contains(const fs::path& backup_folder) const
{
    auto key = key_of(backup_folder);
    Guard<std::shared_lock<std::shared_mutex>> guard(*this);
    return !is_broken() && m_sessions.contains(key);
}

void UnlockedSessionRegistry::register_session(
    const fs::path& backup_folder, std::shared_ptr<UnlockedBackupSession> session)
{
    auto key = key_of(backup_folder);
    std::shared_ptr<UnlockedBackupSession> released = std::move(session);
    {
        Guard<std::unique_lock<std::shared_mutex>> guard(*this);
        if (is_broken()) return; // `released` still holds the new session and drops it below
        // operator[] makes an empty slot for a new folder, so the swap leaves `released` null; for
        // a known folder it leaves the old session there.
        auto& slot = m_sessions[key];
        std::swap(slot, released);
    }
    // `released` now holds the replaced session (or none) and lets it go here.
}

bool UnlockedSessionRegistry::remove_session(const fs::path& backup_folder)
{
    auto key = key_of(backup_folder);
    std::shared_ptr<UnlockedBackupSession> released;
    {
        Guard<std::unique_lock<std::shared_mutex>> guard(*this);
        if (is_broken()) return false;
        auto found = m_sessions.find(key);
        if (found == m_sessions.end()) return false;
        released = std::move(found->second);
        m_sessions.erase(found);
    }
    return true;
}

void UnlockedSessionRegistry::clear()
{
    // std::shared_mutex is not recursive: locking it again on a thread that already holds it,
    // shared or exclusive, is undefined behaviour.
    if (t_registry_lock_depth > 0) return;
    std::map<fs::path, std::shared_ptr<UnlockedBackupSession>> released;
    {
        Guard<std::unique_lock<std::shared_mutex>> guard(*this);
        if (is_broken()) return;
        released.swap(m_sessions);
    }
}

std::vector<fs::path> UnlockedSessionRegistry::scratch_folders() const
{
    std::vector<fs::path> folders;
    Guard<std::shared_lock<std::shared_mutex>> guard(*this);
    if (is_broken()) return folders;
    for (const auto& [key, session] : m_sessions)
        if (session) folders.push_back(session->scratch_folder());
    return folders;
}

#if QUARNEL_TEST_HOOKS
void UnlockedSessionRegistry::break_for_testing()
{
    try {
        Guard<std::unique_lock<std::shared_mutex>> guard(*this);
        // Unwinding destroys the Guard before the handler runs, so its destructor counts one
        // exception more than at construction.
        throw std::runtime_error("a task failed while holding the registry lock");
    } catch (const std::runtime_error&) {
    }
}
#endif

} // namespace quarnel::backup::crypto
