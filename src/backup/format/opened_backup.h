// A backup folder opened for one command: what every listing, export, file
// resolution and reader of a backup stands on, decided once.
//
//     auto backup = QZ_TRY(OpenedBackup::open(folder, registry));
//     auto id = QZ_TRY(find_file_id_like(backup.index(), "HomeDomain", "Library/SMS/sms.db"));
//     auto file = backup.resolve(*id); // decrypted on first use when encrypted
//
// Opening reads "Manifest.plist" once (encrypted or not), takes the unlocked
// session of an encrypted backup from the registry once and holds it until
// the OpenedBackup goes (closing the backup meanwhile cannot pull the
// decrypted files from under the command), and opens the readable index
// read-only and immutable: the folder's Manifest.db, or the session's
// decrypted copy. Move-only. Blocks on the file system; any thread but the
// main one. The index connection is SQLite's serialized kind: resolve() may
// be called from several threads at once, statements on index() by one
// thread each.
//
// A command that reads the folder as it lies (the apps view, a thumbnail,
// one file's lookup) opens it with BackupReading::AsItLies: nothing that may
// be missing is required, so the opening never fails, and the reader takes
// what is there.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "core/handles.h"
#include "core/plist.h"
#include "core/result.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quarnel::backup::format {

// Why a backup did not open; code branches on it, never on the text.
enum class BackupOpenReason : std::uint8_t {
    Locked, // encrypted, and the registry holds no session for it
    NoIndex, // a plain backup without an index
    IndexUnreadable, // the index would not open
    FolderUnreadable, // the folder cannot be canonicalised
    ManifestUnreadable, // Manifest.plist is there but cannot be read: encrypted or not cannot be told
};

// A backup that did not open: the reason, and the text the page has always
// read for it. It passes on as that text (QZ_TRY into a Result).
struct BackupOpenFailure {
    BackupOpenReason reason = BackupOpenReason::IndexUnreadable;
    core::CommandError error;

    bool locked() const { return reason == BackupOpenReason::Locked; }
    const std::string& text() const { return error.text(); }
    operator core::CommandError() const { return error; }
};

// How a command reads its backup.
enum class BackupReading : std::uint8_t {
    // Through the readable index: the folder's Manifest.db, or the decrypted
    // copy of an unlocked encrypted backup. The opening fails without one.
    Readable,
    // The folder's files as they lie there. The opening reads Manifest.plist
    // and takes an unlocked session, and never fails: index() is null,
    // folder_index() opens the folder's own index when asked, and resolve()
    // finds a file as a readable opening would (through the session's kept
    // index when encrypted; none while locked).
    AsItLies,
};

class OpenedBackup;
using BackupOpening = std::expected<OpenedBackup, BackupOpenFailure>;

class OpenedBackup {
public:
    // Fails with Locked, "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi
    // açın."; NoIndex, "Manifest.db not found in backup directory";
    // IndexUnreadable, the texts of core::open_sqlite_immutable; or
    // FolderUnreadable, the OS text.
    // With AsItLies it always opens.
    static BackupOpening open(const std::filesystem::path& backup_folder,
        const crypto::UnlockedSessionRegistry& registry, BackupReading reading = BackupReading::Readable);

    OpenedBackup(OpenedBackup&&) noexcept = default;
    OpenedBackup& operator=(OpenedBackup&&) noexcept = default;

    // The folder as the caller named it, and its canonical form (empty when
    // opened as it lies and the folder cannot be canonicalised).
    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& canonical_folder() const { return m_canonical_folder; }
    // Manifest.plist says so (a readable opening of one holds its session).
    bool encrypted() const { return m_encrypted; }
    // The unlocked session of an encrypted backup; null for a plain one, and
    // for a locked one opened as it lies.
    const std::shared_ptr<crypto::UnlockedBackupSession>& session() const { return m_session; }
    // The readable index; null when opened as it lies.
    sqlite3* index() const { return m_index.get(); }
    // The folder's own Manifest.db as it lies there, opened read-only and
    // immutable on the first call and kept (any thread): null when the
    // folder holds no regular file of that name, the texts of
    // core::open_sqlite_immutable when it does not open. An encrypted
    // backup's is ciphertext, which fails at its first query.
    Result<sqlite3*> folder_index() const;
    // The backup's Info.plist, read on each call (read_info_plist).
    Result<core::PlistValue> info_plist() const;

    // A readable copy of `file_id` (file_resolution.h): the stored file of a
    // plain backup, the decrypted copy of an encrypted one (made in the
    // scratch area and kept for the session: for the files that must be
    // files, the databases; an export or a thumbnail reads StoredContent
    // instead). None only when the file is not there; a file that is there
    // and cannot be looked at, read, decrypted or written into the scratch
    // area fails with its reason (resolve_in_session, find_stored_file), as
    // does a backup whose Manifest.plist cannot be read.
    Result<std::optional<std::filesystem::path>> resolve_file(std::string_view file_id) const;
    // The same with every failure as none, for the callers that answer
    // "not found" whatever the reason.
    std::optional<std::filesystem::path> resolve(std::string_view file_id) const;
    // The stored file of `file_id` as it lies in the folder (for an encrypted
    // backup, its ciphertext): only hexadecimal IDs, and only regular files
    // inside the folder; none when not there, a failure when it cannot be
    // looked at (find_stored_file).
    Result<std::optional<std::filesystem::path>> find_stored(std::string_view file_id) const;
    std::optional<std::filesystem::path> stored_file(std::string_view file_id) const;
    // Why Manifest.plist could not be read, when it could not (a backup
    // opened as it lies then reads as plain, and resolve_file fails with it).
    const std::optional<CommandError>& manifest_failure() const { return m_manifest_failure; }

private:
    struct FolderIndex {
        std::once_flag opened;
        Result<core::SqliteDb> index;
    };

    OpenedBackup(std::filesystem::path folder, std::filesystem::path canonical_folder, bool encrypted,
        std::shared_ptr<crypto::UnlockedBackupSession> session, core::SqliteDb index)
        : m_folder(std::move(folder))
        , m_canonical_folder(std::move(canonical_folder))
        , m_encrypted(encrypted)
        , m_session(std::move(session))
        , m_index(std::move(index))
        , m_folder_index(std::make_unique<FolderIndex>())
    {
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_canonical_folder;
    bool m_encrypted = false;
    std::shared_ptr<crypto::UnlockedBackupSession> m_session;
    core::SqliteDb m_index;
    std::unique_ptr<FolderIndex> m_folder_index;
    std::optional<CommandError> m_manifest_failure;
};

// The notice of a locked encrypted backup, which OpenedBackup::open answers
// with the reason Locked and the code BackupLocked beside it: callers branch
// on the reason (or, past the edge, the code).
inline constexpr std::string_view locked_backup_notice
    = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

} // namespace quarnel::backup::format
