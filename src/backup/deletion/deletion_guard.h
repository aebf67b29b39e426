// The one guard of everything the program deletes for the user: device backup
// folders (incomplete backups, raw backups, pruned raw backups), the contents
// of the cache categories, and a folder a command has just made itself and
// must take back when it fails.
//
// A backup folder is removed only when
//   1. its path, as text, holds no NUL byte, is absolute and is valid UTF-8;
//   2. every component of it from "/" on is a real folder: no symbolic link
//      anywhere, the last component included, and no ".." (a link is never
//      followed, nor taken for the folder it points to);
//   3. it is none of: the file-system root, the home folder or a folder that
//      holds it, a mount point, a registered backup location (unless it is a
//      device backup itself: check_custom_backup_path registers the backup it
//      shows), a mapped folder (the system's own folders, the data, cache,
//      state, runtime, temporary and download folders, the backup roots and
//      the application's folders);
//   4. everything it holds is what a device backup holds (below), and it holds
//      at least one of the backup's own property lists or its index;
//   5. it is neither the running direct backup's target folder, nor inside
//      it, nor holds it;
//   6. the command's own rules hold (its `DeletionCheck`).
// The checks are made when the command asks, and again right before the
// removal while the direct backup's start lock is held, on the same folder
// (same device and inode). The removal works from descriptors: every folder
// is opened relative to its parent with O_NOFOLLOW, entries are unlinked
// relative to their folder, and nothing on another file system is entered;
// so a folder swapped for a link after the checks is never followed.
//
// What a device backup holds, directly in its folder (files are regular
// files, folders real folders on the backup's own file system):
//   Info.plist                  a property list naming a device: non-empty
//                               "Product Type" and "Target Identifier" or
//                               "Unique Identifier" texts
//   Status.plist                a dictionary with a "SnapshotState" text
//   Manifest.plist              a dictionary with "IsEncrypted", "Lockdown"
//                               or "BackupKeyBag"
//   Manifest.db                 a database whose Files table has the index's
//                               columns; any file when Manifest.plist says
//                               the backup is encrypted (it cannot be opened)
//   Manifest.db-wal, -shm, -journal   the index's companions
//   Manifest.mbdb, Manifest.mbdx      the older index, with its magic bytes
//   xx/                         store folders named by two hex digits,
//                               holding only files named by 40 hex digits
//   <40 hex digits>             store files of the flat layout
//   Snapshot/                   the folder the device fills while a backup
//                               runs, holding the same (no second Snapshot)
//   .metadata_never_index       the marker the direct backup writes
// Anything else (a user's file, a folder of another name, a link, a FIFO)
// means the folder is no device backup.
//
// Every function blocks on the file system; command tasks or the blocking
// pool, never the main thread.
#pragma once

#include "backup/direct/direct_backup_job.h"
#include "core/handles.h"
#include "core/result.h"
#include "platform/files/paths.h"
#include "platform/unfinished_outputs.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace quarnel::backup::deletion {

// The system's own folders, macOS's and Linux's alike: never deleted, never emptied.
inline constexpr std::array<std::string_view, 22> system_folder_paths = {
    "/",
    "/var",
    "/Users",
    "/Library",
    "/home",
    "/root",
    "/usr",
    "/etc",
    "/opt",
    "/srv",
    "/bin",
    "/sbin",
    "/lib",
    "/lib64",
    "/boot",
    "/dev",
    "/proc",
    "/sys",
    "/run",
    "/tmp",
    "/mnt",
    "/media",
};

// The answer to a deletion path that holds a NUL byte, is relative or is not UTF-8.
inline constexpr std::string_view invalid_deletion_path_text
    = "Geçersiz klasör yolu: yol mutlak olmalı, geçerli UTF-8 olmalı ve NUL karakteri içermemeli. / Invalid "
      "folder "
      "path: it must be absolute, valid UTF-8 and free of NUL characters.";

// The path a deleting command was given, when its text may name a folder to
// delete at all (rule 1). Fails with `invalid_deletion_path_text`. Pure.
Result<std::filesystem::path> deletion_path(std::string_view text);

// What a deleting command answers when the guard refuses.
struct DeletionAnswers {
    CommandError refused; // rules 2 to 4, or the folder changed before the removal
    CommandError backup_running; // rule 5
    std::function<CommandError(int os_error)> removal_failed;
};

// A command's own rule about the folder (given as its path without links),
// checked with the guard's and again before the removal.
using DeletionCheck = std::function<Result<void>(const std::filesystem::path& folder)>;

// A backup folder the guard accepted, as it was when checked.
struct DeletionTarget {
    std::filesystem::path path; // absolute, without links, "." or ".."
    dev_t device = 0;
    ino_t inode = 0;
};

// Why `folder` is no device backup folder the guard would delete (rules 2 to
// 4), or none when it is one. Never fails otherwise; for listings.
std::optional<std::string> backup_folder_refusal(const std::filesystem::path& folder);

// Rules 2 to 6 for `folder` (from `deletion_path`), without deleting anything;
// `backups` tells where the running direct backup writes. Refusals answer
// `answers.refused` or `answers.backup_running`, or the command check's
// error; the reason is logged.
Result<DeletionTarget> check_backup_folder_deletion(const std::filesystem::path& folder,
    const DeletionAnswers& answers, const DeletionCheck& command_check, direct::DirectBackupState& backups);

// Removes a checked folder with everything in it: holds the direct backup's
// start lock, checks everything again on the same folder, then removes it
// from descriptors. Fails with the refusals above (after calling
// `on_refusal`, still under the lock, when given) or with
// `answers.removal_failed` of the first error (what was removed stays removed).
Result<void> remove_backup_folder(const DeletionTarget& target, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups,
    const std::function<void()>& on_refusal = {});

// A cache category folder that may be emptied: reached from "/" through real
// folders only and lying inside this user's cache, state or runtime folder
// (or being `private_scratch`, the scratch root that vouches for itself).
class CacheFolder {
public:
    // Fails with "Refusing to clear a cache folder that is a symbolic link:
    // {}", "Refusing to clear a cache folder reached through a symbolic link:
    // {}" or "Refusing to clear a cache folder outside this user's cache,
    // state and runtime folders: {}" (the path). A path that is no folder (or
    // cannot be opened) gives one that empties nothing. Deletes nothing.
    static Result<CacheFolder> open(
        const std::filesystem::path& path, const std::optional<std::filesystem::path>& private_scratch);

    // Deletes every entry of the folder, never following a link (links are
    // unlinked, their targets untouched) and never entering another file
    // system; a failure does not stop the rest. The folder itself stays, and
    // so do its entries named in `kept_names` (plain names, with what they
    // hold). The first failure's OS error, 0 when none.
    int empty(const std::vector<std::string>& kept_names = {});

    // Why the folder could not be opened (a folder of another user's that
    // this one cannot read); empty when it was, or when nothing is there.
    const std::string& unopened() const { return m_unopened; }

    // A regular file directly in the folder, as lstat tells it.
    struct File {
        std::string name;
        platform::FileStatus info;
    };
    // The regular files of the folder on its own file system; links, folders
    // and everything else are left out. Empty when the folder cannot be read.
    std::vector<File> files() const;
    // Unlinks the regular file `name` (a plain name) of the folder, relative
    // to the folder; never a link's target, never a folder. False when it is
    // not such a file or the unlink fails.
    bool remove_file(const std::string& name);

private:
    CacheFolder(core::UniqueFd folder, dev_t device)
        : m_folder(std::move(folder))
        , m_device(device)
    {
    }
    core::UniqueFd m_folder;
    dev_t m_device;
    std::string m_unopened;
};

// A folder a command has just created and takes back when it fails.
class FreshFolder {
public:
    // Creates `path`'s missing parents and then `path` itself, which must not
    // exist yet. Fails with the OS error text.
    static Result<FreshFolder> create(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return m_made.front().path; }
    // Removes the folder with everything in it, and then the parents made for
    // it that are empty again, as long as each is still the folder made (same
    // device and inode, no link on its path); otherwise, and on every
    // failure, leaves things as they are.
    void discard() const;

private:
    struct Made {
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    explicit FreshFolder(std::vector<Made> made)
        : m_made(std::move(made))
    {
    }
    std::vector<Made> m_made; // the folder first, then the parents made, innermost first
};

// Whether a file name carries the program's mark of an unfinished output:
// an AtomicFile's temporary name ".NAME.quarnel-PID-N.tmp" (with SQLite's
// "-journal", "-wal" or "-shm" behind it for a database being written
// there), or a photo export's partial name, ending in ".partial". Pure.
bool is_unfinished_output_name(std::string_view name);

// Removes a file the program left unfinished in a folder (platform/
// unfinished_outputs.h) only where it proves the program made it: the path
// is absolute and in its normal form, its name carries the program's mark,
// its folder (reached however the path reaches it now) is the one it was
// made in (same device and inode), and the name, not followed if it is a
// link, names a regular file of this user of the device and inode that were
// made. A temporary name written down before its file was made
// (!file.identified()) goes only when `ended_owner` is that process and the
// name is its own temporary name (".NAME.quarnel-PID-N.tmp" with its ID),
// which no other program makes, with one link. The journal, write-ahead log
// and shared memory of an SQLite database written under a temporary name go
// with it when they are this user's regular files. A final name reserved
// for a file about to replace it (platform::NoReplaceRenamer's Reserve way)
// carries no mark: it goes only as the empty file, identified as above, that
// was made. True when the file was removed. Never throws; any thread.
bool remove_unfinished_output(
    const platform::UnfinishedOutput& file, std::optional<std::uint32_t> ended_owner = std::nullopt);

// Moments of a backup folder's removal at which tests change the tree.
enum class DeletionStage : std::uint8_t {
    BeforeFinalCheck, // the start lock is held, nothing checked again yet
    BeforeRemoval, // everything checked again, nothing removed yet
};

#if QUARNEL_TEST_HOOKS
// Called with the stage and the folder's path; an empty function removes the
// hook. Tests only: set it while no removal runs.
void set_deletion_test_hook(std::function<void(DeletionStage, const std::filesystem::path&)> hook);
#endif

} // namespace quarnel::backup::deletion
