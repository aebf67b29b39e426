#include "commands/notes.h"

#include "backup/format/backup_sqlite.h"
#include "commands/record_lists.h"
#include "readers/notes/notes.h"

namespace quarnel::commands {

// A backup without an index, or encrypted and locked, has no readable
// store: no notes, and no failure. One whose index or Manifest.plist is
// there and cannot be read fails with the reason.
Result<Json> get_backup_notes(const CommandArgs&, CommandContext& context)
{
    auto backup = context.opened_backup();
    if (!backup
        && (backup.error().locked() || backup.error().reason == backup::format::BackupOpenReason::NoIndex))
        return Json::array();
    if (!backup) return fail(backup::format::store_failure(backup.error().error, "notes"));
    return json_list(QZ_TRY(readers::notes::read_backup_notes(**backup)));
}

} // namespace quarnel::commands
