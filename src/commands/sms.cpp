#include "commands/sms.h"

#include "commands/argument_keys.h"
#include "commands/message_window.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"

namespace quarnel::commands {

namespace sms = readers::sms;

// A backup that cannot be opened (no index, encrypted and locked) has no
// readable Messages database either: the page shows the one notice.
Result<Json> list_sms_conversations(const CommandArgs&, CommandContext& context)
{
    auto backup = QZ_TRY(notice_unless_locked(context.opened_backup(), sms::database_not_found_text, "sms"));
    return sms::to_json(QZ_TRY(sms::read_sms_conversations(*backup)));
}

Result<Json> get_sms_messages(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(notice_unless_locked(context.opened_backup(), sms::database_not_found_text, "sms"));
    const std::string& identifier = args[key::chat_identifier];
    auto read = [&] { return sms::read_sms_messages_json(*backup, identifier); };
    auto window = message_window_of(args);
    if (!window) return context.answer_encoded(QZ_TRY(read()));
    static const MessageRecordKeys keys { { "text", "senderId", "formattedDate" }, "text",
        "attachmentCount" };
    auto store = QZ_TRY(sms::open_sms_db(*backup));
    auto kept = QZ_TRY(context.services.kept_messages().kept(
        "sms", backup->canonical_folder().string() + "\n" + identifier, store.db(), keys, read));
    store.close();
    return context.answer_encoded(kept->window_json(*window));
}

} // namespace quarnel::commands
