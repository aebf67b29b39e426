/*
 * Resolves the path, classifies the folder, then calls the guard twice, to check and to remove,
 * handing both calls the same answers and the same recheck.
 */
#include "backup/deletion/incomplete_backups.h"

#include "backup/deletion/deletion_guard.h"
#include "backup/format/folder_classification.h"
#include "platform/sys_error.h"

namespace quarnel::backup::deletion {

namespace fs = std::filesystem;

using Tag = format::BackupFolderKind::Tag;

Result<void> delete_incomplete_backup(direct::DirectBackupState& backups, const std::string& backup_path)
{
    fs::path folder = QZ_TRY(deletion_path(backup_path));
    if (!format::is_existing_folder(folder)) return fail(ErrorCode::BackupDirNotFound, backup_path);
    auto kind = QZ_TRY(format::classify_backup_folder(folder));
    const CommandError only_incomplete(coded_error(ErrorCode::BackupDeleteOnlyIncomplete, ""));
    if (kind.tag != Tag::Incomplete) return fail(only_incomplete);

    // A folder the guard refuses and a running backup get the same error as a folder of the wrong
    // kind, so the caller cannot tell them apart.
    const DeletionAnswers answers {
        .refused = only_incomplete,
        .backup_running = only_incomplete,
        .removal_failed
        = [](int error) { return platform::os_failure(ErrorCode::BackupDeleteFailed, error); },
    };
    // A backup that was finished in the meantime is no longer incomplete.
    auto still_incomplete = [&](const fs::path& checked) -> Result<void> {
        // `kind` may be stale by now, so the folder is classified anew. A classification error
        // ends here as the plain refusal, while the first one above is passed on.
        auto again = format::classify_backup_folder(checked);
        if (!again || again->tag != Tag::Incomplete) return fail(only_incomplete);
        return {};
    };
    auto target = QZ_TRY(check_backup_folder_deletion(folder, answers, still_incomplete, backups));
    return remove_backup_folder(target, answers, still_incomplete, backups);
}

} // namespace quarnel::backup::deletion
