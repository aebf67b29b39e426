// The deletion of incomplete backups, the one deletion the backups list offers.
// Blocks on file I/O: command tasks only.
#pragma once

#include "backup/direct/direct_backup_job.h"
#include "core/result.h"

#include <string>

namespace quarnel::backup::deletion {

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
Result<void> delete_incomplete_backup(direct::DirectBackupState& backups, const std::string& backup_path);

} // namespace quarnel::backup::deletion
