// The conversation list of a backup's Messages database: every `chat` with an
// identifier, newest conversation first, with its newest message, its
// message and unread counts and whether it is a group. The query adapts to
// the schema at hand: without chat_handle_join no conversation is a group,
// without `attributedBody` the newest text comes from `text` alone, without
// `is_read` every received message counts as unread.
//
//     auto backup = QZ_TRY(backup::format::OpenedBackup::open(folder));
//     auto conversations = QZ_TRY(readers::sms::read_sms_conversations(backup));
//
// Blocks on the file system and SQLite: a command worker or the blocking
// pool, never the main thread. Only reads; nothing is cached.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/result.h"
#include "readers/sms/sms_records.h"

#include <vector>

namespace quarnel::readers::sms {

// Opens the database (open_sms_db) and reads its conversations. Newest first
// by the raw date of the newest message; conversations without a dated
// message last; equal dates in the database's order. Fails with the texts of
// open_sms_db and require_sms_columns (chat, message, chat_message_join, in
// that order) and "Sorgu hazırlanamadı: " with SQLite's text. A row that
// cannot be read is left out with the warning "SMS konuşma satırı N atlandı:
// REASON"; a failure while stepping (a corrupt page) fails the read with
// "Sorgu başarısız: " and SQLite's text. A newest message whose date is not
// an integer leaves the conversation without a date, never out of the list.
// Both "Sorgu" failures are STORE_UNREADABLE with the store "sms".
Result<std::vector<SmsConversation>> read_sms_conversations(const backup::format::OpenedBackup& backup);

// The same on a Messages database that is already open.
Result<std::vector<SmsConversation>> read_sms_conversations(sqlite3* sms_db);

} // namespace quarnel::readers::sms
