// Backups opened by earlier calls, kept for the calls that follow: a batched
// export sends thousands of calls of a few files each, and opening the
// backup (reading its manifest, opening its index, loading the index's
// schema) costs more than a call's copies.
//
// A kept backup serves a later call only while its folder is unchanged: the
// same folder as the call names it, the same index, "Manifest.plist" and
// "Info.plist" (device, inode, size, modification and change times) and,
// for an encrypted backup, the same unlocked session in the registry. Any
// difference opens the backup again; a backup that no longer opens is
// dropped and answers its failure. Closing a backup's session, deleting or
// pruning the backup drop it at once (forget), so that neither its decrypted
// files nor its removed index outlive the command. At most `max_kept`
// backups are kept, the least recently used going first.
//
// Calls share a kept backup: its index is one serialized connection whose
// statements each call prepares and runs on its own thread (see
// OpenedBackup). Every member may be called from any thread at once.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/opened_backup.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

namespace quarnel::backup::format {

using SharedOpening = std::expected<std::shared_ptr<const OpenedBackup>, BackupOpenFailure>;

class OpenedBackupCache {
public:
    static constexpr std::size_t max_kept = 4;

    OpenedBackupCache() = default;
    OpenedBackupCache(const OpenedBackupCache&) = delete;
    OpenedBackupCache& operator=(const OpenedBackupCache&) = delete;

    // The backup of `folder` as OpenedBackup::open answers it, the one kept
    // from an earlier call when the folder is unchanged.
    // Kept apart by how it is read.
    SharedOpening open(const std::filesystem::path& folder, const crypto::UnlockedSessionRegistry& registry,
        BackupReading reading = BackupReading::Readable);
    // Drops every kept backup of that folder or below it, however a call
    // spelled it.
    void forget(const std::filesystem::path& folder);
    void clear();
    std::size_t size() const;

private:
    struct Stamps;
    struct Kept;

    mutable std::mutex m_lock; // guards m_kept
    std::list<std::shared_ptr<const Kept>> m_kept; // most recently used first
};

} // namespace quarnel::backup::format
