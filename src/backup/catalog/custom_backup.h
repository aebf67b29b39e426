// A backup folder the user picked, and the deletion of incomplete backups.
// Both block on file I/O: command tasks only.
#pragma once

#include "backup/catalog/backup_summary.h"
#include "core/result.h"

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

// Deletes an incomplete device backup with everything in it, through the
// deletion guard (deletion_guard.h): only a folder that is classified
// incomplete and that the guard accepts (named without links, no protected
// folder, holding only what a device backup holds, away from the running
// direct backup) is deleted, checked again under the direct backup's start
// lock; everything else is refused with KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::
// (empty detail) and nothing is deleted. Other errors: the guard's
// `invalid_deletion_path_text` (a NUL byte, a relative or non-UTF-8 path),
// KQZ::BACKUP_DIR_NOT_FOUND::{backup_path} (not an existing folder), the
// classification's errors unchanged (KQZ::BACKUP_CORRUPT::...),
// KQZ::BACKUP_DELETE_FAILED::{OS error text} (what was removed stays removed).
Result<void> delete_incomplete_backup(const std::string& backup_path);

} // namespace quarnel::backup
