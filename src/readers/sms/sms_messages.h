// The messages of one conversation of a backup's Messages database, oldest
// first, with their text (the `text` column, else the `attributedBody`
// archive), time, direction, service, sender and attachment descriptions.
// Every `chat` with the asked identifier contributes (an SMS and an iMessage
// conversation with one number come back together). The attachment tables are
// used only when they carry the needed columns, under whichever of the known
// names they have (filename or file_name, mime_type or mimeType,
// transfer_name or transferName); attachments are described, never opened.
//
// Blocks on the file system and SQLite: a command worker or the blocking
// pool, never the main thread. Only reads; nothing is cached.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/result.h"
#include "readers/message_windows/kept_messages.h"
#include "readers/sms/sms_records.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::sms {

// Opens the database (open_sms_db) and reads the conversation's messages in
// ascending raw date (messages without a date first; equal dates in the
// database's order). An identifier that matches nothing gives an empty list.
// Fails with the texts of open_sms_db and require_sms_columns (message, chat,
// chat_message_join, in that order), "Ek sorgusu hazırlanamadı: ", "Ek satırı
// okunamadı: " "Sorgu hazırlanamadı: " and "Sorgu başarısız: " (these four STORE_UNREADABLE, store "sms"),
// each with SQLite's text. A message row that cannot be read is left out with the warning "SMS mesaj satırı N
// atlandı: REASON", an attachment row whose message cannot be read with "SMS ek satırı N atlandı: REASON"; a
// failure while stepping the messages (a corrupt page) fails the read with "Sorgu başarısız: " and SQLite's
// text. A date that is not an integer gives the message no date (it still lists).
Result<std::vector<SmsMessage>> read_sms_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_identifier);

// The same on a Messages database that is already open.
Result<std::vector<SmsMessage>> read_sms_messages(sqlite3* sms_db, std::string_view chat_identifier);

// The same list as the compact JSON text of its records (append_json), each
// written as it is read: no record is kept, so the list costs about its
// text. What the conversation view asks for.
Result<std::string> read_sms_messages_json(
    const backup::format::OpenedBackup& backup, std::string_view chat_identifier);

// The same on a Messages database that is already open.
Result<std::string> read_sms_messages_json(sqlite3* sms_db, std::string_view chat_identifier);

// The conversation's order and counts without its records, for its windows
// (message_windows::MessagePositions; a key is a message's ROWID): the rows
// of the list's statement without its order, each checked as the list checks
// it (a row the list leaves out is left out, with its warning), then in the
// list's order: by date, messages without one first, equal dates in the
// order read, as SQLite's sort keeps them. None when a date is neither an
// integer nor NULL, whose place in SQLite's order the windows do not follow:
// the whole list answers then. Fails as read_sms_messages.
Result<std::shared_ptr<const message_windows::MessagePositions>> read_sms_message_positions(
    sqlite3* sms_db, std::string_view chat_identifier);

// The records of `keys` (of `positions`, read from the same database),
// separated by commas, each byte for byte as read_sms_messages_json writes
// it. Fails with "Sorgu hazırlanamadı: " and "Sorgu başarısız: " as it does.
Result<std::string> read_sms_message_records(sqlite3* sms_db, std::string_view chat_identifier,
    const message_windows::MessagePositions& positions, std::span<const std::int64_t> keys);

} // namespace quarnel::readers::sms
