// WhatsApp data taken out of a backup: one CSV file per chat, one JSON file
// of chosen chats, a CSV list of every chat as contact leads, and a copy of
// the store itself.
//
// Every file is written under a temporary name beside its target, created
// exclusively (the process id and a per-call counter in its name, so two
// exports at once never share one), flushed and renamed over the target: a
// reader never sees half a file, and a failed write leaves nothing behind.
// File names made from chat JIDs are reduced to ASCII letters, digits, "-"
// and "_", and two chats whose names come out the same get distinct files.
//
// The CSV and JSON exports read the messages of all chosen chats in one
// statement (for_each_whatsapp_message) and write them as they come through
// a buffer of 1 MiB, so an export of many chats costs about that statement;
// the JSON export holds one chat's messages at a time, since a chat's count
// comes before them.
//
// Blocks on the file system; a command worker, never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "platform/dialogs.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::whatsapp {

// The text to place between the double quotes of a CSV field: '"' doubled,
// a line feed made a blank (carriage returns stay), and an apostrophe in
// front when the text, after leading white space, begins with "=", "+", "-"
// or "@", so that a spreadsheet does not take it for a formula.
std::string csv_escape(std::string_view text);

// The file name stem of a chat's CSV file: every character but ASCII
// letters, digits and "-" made "_", "_" trimmed from both ends, at most 120
// bytes; "chat_export" when nothing is left.
std::string csv_file_stem_for_jid(std::string_view jid);

// Writes `bytes` to `target` as told at the top, creating its folder first.
// Fails with "Failed to create folder: {}", "Failed to write temporary file:
// {}" or "Failed to finalize file: {}" (the OS text), each FILE_WRITE_FAILED
// beside the text, as every failure to write an export of this module.
Result<void> write_export_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// One "{stem}.csv" per chat with messages, in `output_dir` (made when
// missing): byte-order mark, "ID,Date (UTC),Direction,Sender,Type,Message",
// one line per message. Chats without messages get no file and are not
// counted; exportPath is `output_dir` as given. Fails with "Failed to create
// export folder: {}", the texts of read_whatsapp_messages (files written for
// earlier chats stay) or of write_export_file_atomic.
Result<WhatsAppExportResult> write_whatsapp_csv_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const std::filesystem::path& output_dir,
    WhatsAppAccountType account);

// "whatsapp_export.json" in `output_dir`: an array with one object per JID
// given (chatJid, messageCount, messages), keys in byte order, indented by
// two blanks. Nothing is written when a chat cannot be read. Fails with
// "Failed to create export folder: {}", the texts of read_whatsapp_messages,
// "Failed to serialize JSON: {}" or the texts of write_export_file_atomic.
Result<WhatsAppExportResult> write_whatsapp_json_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const std::filesystem::path& output_dir,
    WhatsAppAccountType account);

// "whatsapp_customer_leads.csv" in `output_dir`: byte-order mark, "Phone
// Number,Contact Name,Is Group,Total Messages,Unread Count,Last Active Date
// (UTC),Last Message Preview", one line per chat in the order of
// read_whatsapp_chats. Fails with "Failed to create export folder: {}", the
// texts of read_whatsapp_chats or of write_export_file_atomic.
Result<WhatsAppExportResult> export_whatsapp_leads(const backup::format::OpenedBackup& backup,
    const std::filesystem::path& output_dir, WhatsAppAccountType account);

// Asks for a destination (titled in `language`: "Save the ChatStorage.sqlite
// file" or "ChatStorage.sqlite Dosyasını Kaydet", the Turkish one when no
// language is named; proposing "ChatStorage.sqlite") and writes there one database holding the store as
// the backup has it, rows of its "-wal" included, in rollback-journal mode.
// Returns the chosen path as text. Fails with the texts of
// locate_whatsapp_chat_storage_file (before any dialog), "CANCELLED", the
// texts of open_whatsapp_chat_storage or "Dosya kopyalanamadı: {}". Waits for
// the dialog on the calling worker.
Result<std::string> export_whatsapp_database(const backup::format::OpenedBackup& backup,
    WhatsAppAccountType account, platform::Dialogs& dialogs, const std::optional<std::string>& language = {});

} // namespace quarnel::readers::whatsapp
