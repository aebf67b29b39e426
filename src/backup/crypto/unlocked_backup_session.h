// One unlocked encrypted backup: its class keys and its private session
// folder under the scratch root, which holds the decrypted index and, under
// "payloads", the files decrypted so far.
//
// Invariants:
//  1. Decrypted data of a session exists only inside its session folder.
//  2. The folder lives exactly as long as the session object: the last
//     reference to go removes it with everything in it (failures ignored),
//     on whichever thread drops that reference.
//  3. Apart from the payload cache, a session never changes after creation.
#pragma once

#include "backup/crypto/key_derivation.h"
#include "backup/layout/backup_layout.h"
#include "core/handles.h"
#include "core/poison_mutex.h"
#include "core/result.h"
#include "runtime/scratch_area.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::crypto {

// Session folders are "kqz_decrypted_pid_" + process ID + "_" + a process-wide
// counter + "_" + the wall-clock time in nanoseconds, directly in the scratch
// root, mode 0700, with a ".pid" file holding the process ID (no line end) for
// the start-up sweep.
inline constexpr std::string_view session_folder_prefix = "kqz_decrypted_pid_";

class UnlockedBackupSession {
public:
    // Takes over a session folder that has just been made.
    UnlockedBackupSession(std::filesystem::path scratch_folder, ClassKeyTable class_keys);
    ~UnlockedBackupSession();
    UnlockedBackupSession(const UnlockedBackupSession&) = delete;
    UnlockedBackupSession& operator=(const UnlockedBackupSession&) = delete;

    const std::filesystem::path& scratch_folder() const { return m_scratch_folder; }
    // The decrypted index, scratch_folder + "Manifest.db".
    std::filesystem::path manifest_path() const { return m_scratch_folder / layout::index_file; }
    // Where decrypted files go, each under its file ID.
    std::filesystem::path payloads_folder() const { return m_scratch_folder / "payloads"; }
    const ClassKeyTable& class_keys() const { return m_class_keys; }

    // The path made earlier for `file_id`; none when there is none or the cache
    // lock is broken. Holds the cache lock only for the lookup.
    std::optional<std::filesystem::path> cached_payload(std::string_view file_id) const;
    // Remembers (or replaces) the path of `file_id`, with the room it takes
    // in the scratch area, held until the session goes; skipped (the room
    // given back) when the lock is broken.
    void remember_payload(
        std::string file_id, std::filesystem::path path, runtime::ScratchReservation room = {}) const;
    // Holds room in the scratch area for the session's life (its index).
    void keep_room(runtime::ScratchReservation room) const;

    // The decrypted index opened read-only and immutable on the first call
    // that finds it readable, then kept for the session's life: the one-file
    // lookups (a thumbnail, a media address) share it instead of opening the
    // index for each file. SQLite's serialized kind: any thread, statements by
    // one thread each. Null when it cannot be opened (or the lock is broken).
    sqlite3* index() const;

private:
    std::filesystem::path m_scratch_folder;
    ClassKeyTable m_class_keys;
    mutable core::PoisonMutex m_cache_mutex;
    struct Payload {
        std::filesystem::path path;
        runtime::ScratchReservation room;
    };
    mutable std::map<std::string, Payload, std::less<>> m_payload_cache; // guarded by m_cache_mutex
    mutable std::vector<runtime::ScratchReservation> m_kept_room; // guarded by m_cache_mutex
    mutable core::PoisonMutex m_index_mutex;
    mutable core::SqliteDb m_index; // guarded by m_index_mutex
};

} // namespace quarnel::backup::crypto
