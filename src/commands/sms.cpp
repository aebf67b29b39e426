#include "commands/sms.h"

#include "backup/format/opened_backup.h"
#include "commands/argument_keys.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"

#include <filesystem>

namespace quarnel::commands {

namespace sms = readers::sms;

namespace {

// A backup that cannot be opened (no index, encrypted and locked) has no
// readable Messages database either: the page shows the one notice.
Result<backup::format::OpenedBackup> open_messages_backup(
    const CommandArgs& args, const CommandContext& context)
{
    auto backup = backup::format::OpenedBackup::open(
        std::filesystem::path(args[key::backup_path]), context.services.sessions());
    if (!backup) return fail(std::string(sms::database_not_found_text));
    return backup;
}

} // namespace

Result<Json> list_sms_conversations(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(open_messages_backup(args, context));
    return sms::to_json(QZ_TRY(sms::read_sms_conversations(backup)));
}

Result<Json> get_sms_messages(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(open_messages_backup(args, context));
    return sms::to_json(QZ_TRY(sms::read_sms_messages(backup, args[key::chat_identifier])));
}

} // namespace quarnel::commands
