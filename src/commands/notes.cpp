#include "commands/notes.h"

#include "commands/record_lists.h"
#include "readers/notes/notes.h"

namespace quarnel::commands {

// A backup that does not open (missing, or encrypted and locked) has no
// readable store: no notes, and no failure.
Result<Json> get_backup_notes(const CommandArgs&, CommandContext& context)
{
    auto backup = context.opened_backup();
    if (!backup) return Json::array();
    return json_list(readers::notes::read_backup_notes(**backup));
}

} // namespace quarnel::commands
