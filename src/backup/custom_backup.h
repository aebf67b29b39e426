// A backup folder the user picked, and the deletion of incomplete backups.
// Both block on file I/O: command tasks only.
#pragma once

#include "backup/backup_summary.h"
#include "common/result.h"

#include <string>

namespace quarnel::backup {

// The summary of the picked folder when it is a backup, else of the backup
// one level below it with the latest date (undated ones last, ties in
// directory order). Registers the folder and, when found below it, that
// backup. Errors (detail: `custom_path` as given): KQZ::BACKUP_DIR_NOT_FOUND::
// (not an existing folder), KQZ::BACKUP_EXTRACTED_ARCHIVE:: (an extracted
// archive), KQZ::BACKUP_NOT_VALID:: (no backup in it nor one level below, or
// it cannot be listed).
Result<BackupSummary> check_custom_backup_path(const std::string& custom_path);

// Deletes an incomplete device backup with everything in it. Only a folder
// that is classified incomplete, looks like a device backup (its Info.plist
// names a device, or it holds a device backup's index or status), is named
// by a path ending in its own name and is not itself a symbolic link (also
// when the path ends in "/"), and neither holds nor lies inside the target folder
// of a running direct backup is deleted; everything else is refused with
// KQZ::BACKUP_DELETE_ONLY_INCOMPLETE:: (empty detail) and nothing is deleted.
// Other errors: KQZ::BACKUP_DIR_NOT_FOUND::{backup_path} (not an existing
// folder), the classification's errors unchanged (KQZ::BACKUP_CORRUPT::...),
// KQZ::BACKUP_DELETE_FAILED::{OS error text} (what was removed stays removed).
Result<void> delete_incomplete_backup(const std::string& backup_path);

} // namespace quarnel::backup
