#include "commands/notes.h"

#include "backup/format/opened_backup.h"
#include "commands/argument_keys.h"
#include "commands/record_lists.h"
#include "readers/notes/notes.h"

#include <filesystem>

namespace quarnel::commands {

// A backup that does not open (missing, or encrypted and locked) has no
// readable store: no notes, and no failure.
Result<Json> get_backup_notes(const CommandArgs& args, CommandContext& context)
{
    auto backup = backup::format::OpenedBackup::open(
        std::filesystem::path(args[key::backup_path]), context.services.sessions());
    if (!backup) return Json::array();
    return json_list(readers::notes::read_backup_notes(*backup));
}

} // namespace quarnel::commands
