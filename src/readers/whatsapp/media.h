// The media file of a WhatsApp message (photo, video, voice note, document)
// for the message view, as a base64 data URL. Blocks on the file system; a
// command worker, never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/records.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::readers::whatsapp {

// A media file is read whole and grows by a third in base64; larger ones are
// refused rather than held in memory twice over.
inline constexpr std::uint64_t max_media_bytes = 100ull * 1024 * 1024;

// The MIME type of a stored media path's extension (lower-cased): the image,
// audio and video types WhatsApp stores, else "application/octet-stream".
std::string_view whatsapp_media_mime_type(std::string_view stored_path);

// The stored path (ZMEDIALOCALPATH) of the message's first media row; none
// without a row or a path. Fails with "Medya sorgusu başarısız: {}"
// (STORE_UNREADABLE, store "whatsapp").
Result<std::optional<std::string>> stored_media_path(sqlite3* store, std::int64_t message_id);

// The media of message `message_id`: the first media row's ZMEDIALOCALPATH,
// found in the backup under "Message/" + path or path itself, in the standard
// app's group and app containers, then the business app's (whatever the
// account). None when the message has no media row, its path is blank, or no
// such file is in the backup. Fails with the texts of
// open_whatsapp_chat_storage, "Medya sorgusu başarısız: {}" (SQLite's text),
// "Medya dosyası çok büyük: {size} (en fazla {limit} gösterilebilir)."
// (format_sizes_apart: never the limit's own text) or "Medya dosyası okunamadı: {}" (the OS text).
Result<std::optional<WhatsAppMedia>> get_whatsapp_media(const backup::format::OpenedBackup& backup,
    std::int64_t message_id, WhatsAppAccountType account, std::uint64_t max_bytes = max_media_bytes);

} // namespace quarnel::readers::whatsapp
