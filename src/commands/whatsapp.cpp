#include "commands/whatsapp.h"

#include "backup/raw/chat_storage_file.h"
#include "commands/argument_keys.h"
#include "commands/message_window.h"
#include "commands/record_lists.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/exports.h"
#include "readers/whatsapp/media.h"
#include "readers/whatsapp/messages.h"

#include <filesystem>
#include <fmt/format.h>

namespace quarnel::commands {

namespace fs = std::filesystem;
namespace wa = readers::whatsapp;
namespace windows = readers::message_windows;
using backup::raw::WhatsAppAccountType;

namespace {

WhatsAppAccountType account_of(const CommandArgs& args)
{
    return backup::raw::whatsapp_account_type(args[key::account_type]);
}

} // namespace

// A backup without an index, or locked, holds no account; one whose index
// or Manifest.plist cannot be read fails with the reason.
Result<Json> get_available_whatsapp_accounts(const CommandArgs&, CommandContext& context)
{
    auto backup = context.opened_backup();
    if (!backup
        && (backup.error().locked() || backup.error().reason == backup::format::BackupOpenReason::NoIndex))
        return Json::array();
    if (!backup) return fail(backup::format::store_failure(backup.error().error, "whatsapp"));
    return json_list(QZ_TRY(wa::get_available_whatsapp_accounts(**backup)));
}

Result<Json> get_whatsapp_chats(const CommandArgs& args, CommandContext& context)
{
    return json_list(QZ_TRY(wa::read_whatsapp_chats(*QZ_TRY(context.opened_backup()), account_of(args))));
}

// Without a window, the whole list as the reader writes it; with one, the
// window from the chat's positions or its kept reading (readers/
// message_windows).
Result<Json> get_whatsapp_messages(const CommandArgs& args, CommandContext& context)
{
    const auto& backup = *QZ_TRY(context.opened_backup());
    const std::string& jid = args[key::chat_jid];
    auto account = account_of(args);
    auto window = message_window_of(args);
    if (!window) return context.answer_encoded(QZ_TRY(wa::read_whatsapp_messages_json(backup, jid, account)));
    static const windows::MessageRecordKeys keys { { "text", "senderName", "formattedDate" }, "text",
        "mediaType" };
    // The store is opened once a call: its file stamps the kept reading.
    auto store = QZ_TRY(wa::open_whatsapp_chat_storage(backup, account));
    auto* db = store.db();
    auto identity
        = fmt::format("{}\n{}\n{}", backup.canonical_folder().string(), static_cast<int>(account), jid);
    auto& readings = context.services.kept_messages();
    // A window of the whole chat from its positions while no whole reading
    // of it is kept.
    if (windows::asks_whole(*window) && !readings.kept_if_any("whatsapp", identity, db)) {
        auto positions = QZ_TRY(readings.positions(
            "whatsapp", identity, db, [&] { return wa::read_whatsapp_message_positions(db, jid, keys); }));
        if (positions) {
            auto answer
                = QZ_TRY(windows::window_json(*positions, *window, [&](std::span<const std::int64_t> rows) {
                      return wa::read_whatsapp_message_records(db, jid, rows);
                  }));
            store.close();
            return context.answer_encoded(std::move(answer));
        }
    }
    auto kept = QZ_TRY(readings.kept(
        "whatsapp", std::move(identity), db, keys, [&] { return wa::read_whatsapp_messages_json(db, jid); }));
    store.close();
    return context.answer_encoded(kept->window_json(*window));
}

Result<Json> get_whatsapp_media(const CommandArgs& args, CommandContext& context)
{
    auto media = QZ_TRY(
        wa::get_whatsapp_media(*QZ_TRY(context.opened_backup()), args[key::message_id], account_of(args)));
    return media ? wa::to_json(*media) : Json(nullptr);
}

Result<Json> export_whatsapp_csv(const CommandArgs& args, CommandContext& context)
{
    return wa::to_json(QZ_TRY(wa::write_whatsapp_csv_export(*QZ_TRY(context.opened_backup()),
        args[key::chat_jids], fs::path(args[key::output_dir]), account_of(args))));
}

Result<Json> export_whatsapp_json(const CommandArgs& args, CommandContext& context)
{
    return wa::to_json(QZ_TRY(wa::write_whatsapp_json_export(*QZ_TRY(context.opened_backup()),
        args[key::chat_jids], fs::path(args[key::output_dir]), account_of(args))));
}

Result<Json> export_whatsapp_leads(const CommandArgs& args, CommandContext& context)
{
    return wa::to_json(QZ_TRY(wa::export_whatsapp_leads(
        *QZ_TRY(context.opened_backup()), fs::path(args[key::output_dir]), account_of(args))));
}

// A backup that does not open has no store to copy: the locator's text.
Result<Json> export_whatsapp_database(const CommandArgs& args, CommandContext& context)
{
    auto account = account_of(args);
    auto backup = QZ_TRY(notice_unless_locked(context.opened_backup(),
        backup::raw::chat_storage_missing_text(account), backup::raw::chat_storage_store(account)));
    return Json(
        QZ_TRY(wa::export_whatsapp_database(*backup, account, context.app->dialogs(), args[key::language])));
}

} // namespace quarnel::commands
