#include "commands/read_diagnostics.h"

#include "analysis/read_diagnostics/read_diagnostics.h"
#include "backup/format/opened_backup.h"
#include "commands/argument_keys.h"
#include "readers/contacts/address_book.h"
#include "readers/sms/sms_database.h"

#include <filesystem>

namespace quarnel::commands {

namespace diagnostics = analysis::read_diagnostics;
using backup::format::OpenedBackup;

namespace {

Result<Json> diagnostics_response(Result<diagnostics::ReadDiagnostics> result)
{
    return diagnostics::to_json(QZ_TRY(std::move(result)));
}

// A backup that cannot be opened has no readable database either; the
// Messages and contacts diagnoses answer their reader's one notice.
Result<OpenedBackup> open_backup(
    const CommandArgs& args, const CommandContext& context, std::string_view not_found)
{
    auto backup
        = OpenedBackup::open(std::filesystem::path(args[key::backup_path]), context.services.sessions());
    if (!backup && !not_found.empty()) return fail(std::string(not_found));
    return backup;
}

} // namespace

Result<Json> get_sms_read_diagnostics(const CommandArgs& args, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_sms_reads(
        QZ_TRY(open_backup(args, context, readers::sms::database_not_found_text))));
}

Result<Json> get_contacts_read_diagnostics(const CommandArgs& args, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_contacts_reads(
        QZ_TRY(open_backup(args, context, readers::contacts::address_book_not_found_text))));
}

// As the WhatsApp readers, it answers the opened backup's own failure.
Result<Json> get_whatsapp_read_diagnostics(const CommandArgs& args, CommandContext& context)
{
    return diagnostics_response(diagnostics::diagnose_whatsapp_reads(QZ_TRY(open_backup(args, context, {}))));
}

} // namespace quarnel::commands
