#include "commands/read_diagnostics.h"

#include "analysis/read_diagnostics/read_diagnostics.h"
#include "readers/contacts/address_book.h"
#include "readers/sms/sms_database.h"

namespace quarnel::commands {

namespace diagnostics = analysis::read_diagnostics;

namespace {

Result<Json> diagnostics_response(Result<diagnostics::ReadDiagnostics> result)
{
    return diagnostics::to_json(QZ_TRY(std::move(result)));
}

} // namespace

// A backup that cannot be opened has no readable database either; the
// Messages and contacts diagnoses answer their reader's one notice.
Result<Json> get_sms_read_diagnostics(const CommandArgs&, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_sms_reads(*QZ_TRY(
        notice_unless_locked(context.opened_backup(), readers::sms::database_not_found_text, "sms"))));
}

Result<Json> get_contacts_read_diagnostics(const CommandArgs&, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_contacts_reads(*QZ_TRY(notice_unless_locked(
        context.opened_backup(), readers::contacts::address_book_not_found_text, "contacts"))));
}

// As the WhatsApp readers, it answers the opened backup's own failure.
Result<Json> get_whatsapp_read_diagnostics(const CommandArgs&, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_whatsapp_reads(*QZ_TRY(context.opened_backup())));
}

} // namespace quarnel::commands
