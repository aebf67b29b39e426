/*
 * Turns a message id into a data URL holding its media file. The id leads to a path in the chat
 * store, the path to a file in the backup, and the file's bytes to base64 text. At each step
 * "nothing there" travels as an empty optional inside a successful result, apart from a failure,
 * so callers must test both. The MIME type comes from the stored path alone; the bytes are not
 * looked at.
 */
#include "readers/whatsapp/media.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/stored_content.h"
#include "core/base64.h"
#include "core/byte_counts.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "readers/whatsapp/text.h"

#include <fmt/format.h>

namespace quarnel::readers::whatsapp {

namespace fs = std::filesystem;

namespace {

// There is no ORDER BY: when several media rows point at one message, the row SQLite yields first
// is used.
constexpr std::string_view media_query = "SELECT mi.ZMEDIALOCALPATH FROM ZWAMESSAGE m "
                                         "JOIN ZWAMEDIAITEM mi ON mi.ZMESSAGE = m.Z_PK WHERE m.Z_PK = ?1";

} // namespace

Result<std::optional<std::string>> stored_media_path(sqlite3* store, std::int64_t message_id)
{
    // Gives each failure below, from SQLite or from the value checks, the same code, prefix and
    // store parameter.
    auto query_failed = [](const CommandError& error) {
        return fail_as(ErrorCode::StoreUnreadable, "Medya sorgusu başarısız: " + error.text(),
            { { "store", "whatsapp" } });
    };
    auto statement = core::Statement::prepare(store, media_query);
    if (!statement) return query_failed(statement.error());
    if (auto bound = statement->bind(1, message_id); !bound) return query_failed(bound.error());
    auto has_row = statement->step();
    if (!has_row) return query_failed(has_row.error());
    // NULL has to be tested before is_text: it means no media, while another non-text value is a
    // failure.
    if (!*has_row || statement->is_null(0)) return std::optional<std::string>();
    if (!statement->is_text(0)) return query_failed(CommandError("ZMEDIALOCALPATH is not a text"));
    auto path = statement->text(0);
    if (!core::is_valid_utf8(path)) return query_failed(CommandError("ZMEDIALOCALPATH is not valid UTF-8"));
    if (detail::is_blank(path)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(path));
}

namespace {

// WhatsApp keeps media below "Message/" in the container; older stores name
// the path from the container itself. Opened where it lies (an encrypted
// file is decrypted as it is read, never into a copy): none when it is not
// there, a failure when it is there and cannot be read.
Result<std::optional<backup::format::StoredContent>> open_media_file(
    const backup::format::OpenedBackup& backup, std::string_view stored)
{
    // The order is the search order: both path forms are tried in one container before the next,
    // and the first file that opens wins.
    static constexpr std::string_view containers[] = {
        "group.net.whatsapp.WhatsApp.shared",
        "net.whatsapp.WhatsApp",
        "group.net.whatsapp.WhatsAppSMB.shared",
        "net.whatsapp.WhatsAppSMB",
    };
    // A stored "Media/a.jpg" is looked up as "Message/Media/a.jpg", then as "Media/a.jpg". The
    // string must outlive the loop, which holds only a view of it.
    auto below_message = fmt::format("Message/{}", stored);
    for (auto container : containers) {
        for (std::string_view relative : { std::string_view(below_message), stored }) {
            auto row = backup::format::find_file_row_like(backup.index(), container, relative);
            if (!row || !*row) continue;
            auto content = backup::format::StoredContent::open(backup, (*row)->file_id);
            if (!content) return fail(content.error().prefixed("Medya dosyası okunamadı: "));
            // A row without content does not end the search; the next candidate is tried.
            if (*content) return content;
        }
    }
    return std::optional<backup::format::StoredContent>();
}

} // namespace

std::string_view whatsapp_media_mime_type(std::string_view stored_path)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "png", "image/png" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "heic", "image/heic" },
        { "m4a", "audio/mp4" },
        { "opus", "audio/opus" },
        { "aac", "audio/aac" },
        { "mp3", "audio/mpeg" },
        { "caf", "audio/x-caf" },
        { "wav", "audio/wav" },
        { "mp4", "video/mp4" },
        { "m4v", "video/mp4" },
        { "mov", "video/mp4" },
    };
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Cutting folders off
    // first keeps their dots out: "a.b/file" has no extension.
    auto name = stored_path.substr(stored_path.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A name that only begins with a dot has no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    // "clip.old.MP4" gives "mp4"; "photo." gives an empty extension, which matches no entry.
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

Result<std::optional<WhatsAppMedia>> get_whatsapp_media(const backup::format::OpenedBackup& backup,
    std::int64_t message_id, WhatsAppAccountType account, std::uint64_t max_bytes)
{
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    auto stored = QZ_TRY(stored_media_path(store.db(), message_id));
    // The path is an owned string, so the store can be closed before the media file is read.
    store.close();
    if (!stored) return std::optional<WhatsAppMedia>();
    auto file = QZ_TRY(open_media_file(backup, *stored));
    if (!file) return std::optional<WhatsAppMedia>();

    auto too_large = [&](std::uint64_t bytes) {
        auto [size, limit] = core::format_sizes_apart(bytes, max_bytes);
        return fail(fmt::format("Medya dosyası çok büyük: {} (en fazla {} gösterilebilir).", size, limit));
    };
    // Refuses by the expected size before reading anything. A file of exactly max_bytes passes, as
    // does one whose size is not known.
    if (auto expected = file->expected_size(); expected && *expected > max_bytes) return too_large(*expected);
    // The limit is passed again for files the check above let through. This failure is told by its
    // text and must be handled before the general one below, which would otherwise report it as
    // unreadable.
    auto read = file->read_all(max_bytes);
    if (!read && read.error().text() == backup::format::content_too_large)
        return too_large(file->stored_status().size);
    if (!read) return fail(read.error().prefixed("Medya dosyası okunamadı: "));
    std::string_view bytes(reinterpret_cast<const char*>(read->data()), read->size());

    auto mime_type = std::string(whatsapp_media_mime_type(*stored));
    // Three bytes become four characters. mime_type is used here before the next line moves it
    // away.
    auto data_url = fmt::format("data:{};base64,{}", mime_type, core::base64_encode(bytes));
    return std::optional<WhatsAppMedia>(WhatsAppMedia { std::move(data_url), std::move(mime_type) });
}

} // namespace quarnel::readers::whatsapp
