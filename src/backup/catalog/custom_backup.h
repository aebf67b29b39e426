// A backup folder the user picked. Blocks on file I/O: command tasks only.
#pragma once

#include "backup/catalog/backup_summary.h"
#include "core/result.h"

#include <string>

namespace quarnel::backup::catalog {

// The summary of the picked folder when it is a backup, else of the backup
// one level below it with the latest date (undated ones last, ties in
// directory order). Registers the folder and, when found below it, that
// backup. Errors (detail: `custom_path` as given): KQZ::BACKUP_DIR_NOT_FOUND::
// (not an existing folder), KQZ::BACKUP_EXTRACTED_ARCHIVE:: (an extracted
// archive), KQZ::BACKUP_NOT_VALID:: (no backup in it nor one level below, or
// it cannot be listed).
Result<BackupSummary> check_custom_backup_path(const std::string& custom_path);

} // namespace quarnel::backup::catalog
