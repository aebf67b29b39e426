#include "commands/contacts.h"

#include "analysis/contacts/unified_contact_summary.h"
#include "backup/format/backup_sqlite.h"
#include "readers/contacts/address_book.h"

namespace quarnel::commands {

// A backup that cannot be opened (no index) has no readable address book
// either: the page shows the one notice. A locked one says it is locked.
Result<Json> get_backup_contacts(const CommandArgs&, CommandContext& context)
{
    auto backup = QZ_TRY(notice_unless_locked(
        context.opened_backup(), readers::contacts::address_book_not_found_text, "contacts"));
    return readers::contacts::to_json(QZ_TRY(readers::contacts::read_address_book_contacts(*backup)));
}

// A backup without an index has no source to read. A locked encrypted backup is no empty one: it fails
// with the locked notice, so the page offers the unlock.
Result<Json> get_unified_contact_summary(const CommandArgs&, CommandContext& context)
{
    auto backup = context.opened_backup();
    if (!backup && backup.error().locked()) return fail(backup.error());
    if (!backup && backup.error().reason == backup::format::BackupOpenReason::NoIndex) return Json::array();
    // An index or a Manifest.plist that cannot be read is no empty backup.
    if (!backup) return fail(backup::format::store_failure(backup.error().error, "contacts"));
    return analysis::contacts::to_json(QZ_TRY(analysis::contacts::get_unified_contact_summary(**backup)));
}

} // namespace quarnel::commands
