#include "commands/contacts.h"

#include "analysis/contacts/unified_contact_summary.h"
#include "backup/format/opened_backup.h"
#include "commands/argument_keys.h"
#include "readers/contacts/address_book.h"

#include <filesystem>

namespace quarnel::commands {

using backup::format::OpenedBackup;

// A backup that cannot be opened (no index, encrypted and locked) has no
// readable address book either: the page shows the one notice.
Result<Json> get_backup_contacts(const CommandArgs& args, CommandContext& context)
{
    auto backup
        = OpenedBackup::open(std::filesystem::path(args[key::backup_path]), context.services.sessions());
    if (!backup) return fail(std::string(readers::contacts::address_book_not_found_text));
    return readers::contacts::to_json(QZ_TRY(readers::contacts::read_address_book_contacts(*backup)));
}

// The summary has no failure of its own: a backup that cannot be opened has
// no source to read.
Result<Json> get_unified_contact_summary(const CommandArgs& args, CommandContext& context)
{
    auto backup
        = OpenedBackup::open(std::filesystem::path(args[key::backup_path]), context.services.sessions());
    if (!backup) return Json::array();
    return analysis::contacts::to_json(analysis::contacts::get_unified_contact_summary(*backup));
}

} // namespace quarnel::commands
