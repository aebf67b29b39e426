#include "commands/sms.h"

#include "commands/argument_keys.h"
#include "commands/message_window.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"

namespace quarnel::commands {

namespace sms = readers::sms;
namespace windows = readers::message_windows;

// A backup that cannot be opened (no index, encrypted and locked) has no
// readable Messages database either: the page shows the one notice.
Result<Json> list_sms_conversations(const CommandArgs&, CommandContext& context)
{
    auto backup = QZ_TRY(notice_unless_locked(context.opened_backup(), sms::database_not_found_text, "sms"));
    return sms::to_json(QZ_TRY(sms::read_sms_conversations(*backup)));
}

// Without a window, the whole list as the reader writes it; with one, the
// window from the conversation's positions (a window of the whole
// conversation while no whole reading of it is kept) or from its kept
// reading. The store is opened once a call.
Result<Json> get_sms_messages(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(notice_unless_locked(context.opened_backup(), sms::database_not_found_text, "sms"));
    const std::string& identifier = args[key::chat_identifier];
    auto window = message_window_of(args);
    if (!window) return context.answer_encoded(QZ_TRY(sms::read_sms_messages_json(*backup, identifier)));
    static const windows::MessageRecordKeys keys { { "text", "senderId", "formattedDate" }, "text",
        "attachmentCount" };
    auto store = QZ_TRY(sms::open_sms_db(*backup));
    auto* db = store.db();
    auto identity = backup->canonical_folder().string() + "\n" + identifier;
    auto& readings = context.services.kept_messages();
    if (windows::asks_whole(*window) && !readings.kept_if_any("sms", identity, db)) {
        auto positions = QZ_TRY(readings.positions(
            "sms", identity, db, [&] { return sms::read_sms_message_positions(db, identifier); }));
        if (positions) {
            auto answer
                = QZ_TRY(windows::window_json(*positions, *window, [&](std::span<const std::int64_t> rows) {
                      return sms::read_sms_message_records(db, identifier, *positions, rows);
                  }));
            store.close();
            return context.answer_encoded(std::move(answer));
        }
    }
    auto kept = QZ_TRY(readings.kept(
        "sms", identity, db, keys, [&] { return sms::read_sms_messages_json(db, identifier); }));
    store.close();
    return context.answer_encoded(kept->window_json(*window));
}

} // namespace quarnel::commands
