#include "commands/whatsapp.h"

#include "backup/format/opened_backup.h"
#include "commands/argument_keys.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/exports.h"
#include "readers/whatsapp/media.h"
#include "readers/whatsapp/messages.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;
namespace wa = readers::whatsapp;
using backup::format::OpenedBackup;

namespace {

Result<OpenedBackup> open_backup(const CommandArgs& args)
{
    return OpenedBackup::open(fs::path(args[key::backup_path]));
}

wa::WhatsAppAccountType account_of(const CommandArgs& args)
{
    return wa::whatsapp_account_type(args[key::account_type]);
}

template<typename Record> Json json_list(const std::vector<Record>& records)
{
    Json list = Json::array();
    for (const auto& record : records)
        list.push_back(wa::to_json(record));
    return list;
}

} // namespace

// A backup that does not open holds no account.
Result<Json> get_available_whatsapp_accounts(const CommandArgs& args, CommandContext&)
{
    auto backup = open_backup(args);
    if (!backup) return Json::array();
    return json_list(wa::get_available_whatsapp_accounts(*backup));
}

Result<Json> get_whatsapp_chats(const CommandArgs& args, CommandContext&)
{
    return json_list(QZ_TRY(wa::read_whatsapp_chats(QZ_TRY(open_backup(args)), account_of(args))));
}

Result<Json> get_whatsapp_messages(const CommandArgs& args, CommandContext&)
{
    return json_list(
        QZ_TRY(wa::read_whatsapp_messages(QZ_TRY(open_backup(args)), args[key::chat_jid], account_of(args))));
}

Result<Json> get_whatsapp_media(const CommandArgs& args, CommandContext&)
{
    auto media
        = QZ_TRY(wa::get_whatsapp_media(QZ_TRY(open_backup(args)), args[key::message_id], account_of(args)));
    return media ? wa::to_json(*media) : Json(nullptr);
}

Result<Json> export_whatsapp_csv(const CommandArgs& args, CommandContext&)
{
    return wa::to_json(QZ_TRY(wa::write_whatsapp_csv_export(
        QZ_TRY(open_backup(args)), args[key::chat_jids], fs::path(args[key::output_dir]), account_of(args))));
}

Result<Json> export_whatsapp_json(const CommandArgs& args, CommandContext&)
{
    return wa::to_json(QZ_TRY(wa::write_whatsapp_json_export(
        QZ_TRY(open_backup(args)), args[key::chat_jids], fs::path(args[key::output_dir]), account_of(args))));
}

Result<Json> export_whatsapp_leads(const CommandArgs& args, CommandContext&)
{
    return wa::to_json(QZ_TRY(wa::export_whatsapp_leads(
        QZ_TRY(open_backup(args)), fs::path(args[key::output_dir]), account_of(args))));
}

// A backup that does not open has no store to copy: the locator's text.
Result<Json> export_whatsapp_database(const CommandArgs& args, CommandContext& context)
{
    auto account = account_of(args);
    auto backup = open_backup(args);
    if (!backup) return fail(std::string(backup::raw::chat_storage_missing_text(account)));
    return Json(QZ_TRY(wa::export_whatsapp_database(*backup, account, context.app->dialogs())));
}

} // namespace quarnel::commands
