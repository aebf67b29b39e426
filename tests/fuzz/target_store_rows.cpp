// The databases of a backup read by the row readers: the first byte picks
// the store (Messages, WhatsApp's ChatStorage, the address book, the notes
// stores, the photo library) and the rest is the database file, opened in
// memory, read-only and with the limits of a backup's connections, as the
// readers open the real one. Every conversation and chat it lists is then
// read message by message, and the records are written as the page gets them.
#include "core/sqlite.h"
#include "fuzz_input.h"
#include "readers/contacts/address_book.h"
#include "readers/notes/notes.h"
#include "readers/photos/photo_statistics.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_messages.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/media.h"
#include "readers/whatsapp/messages.h"

#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::readers;

namespace {

constexpr std::size_t max_listed = 8;

void dump(const Json& json)
{
    (void)json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void read_store(int kind, sqlite3* db)
{
    switch (kind) {
    case 0:
        if (auto conversations = sms::read_sms_conversations(db))
            for (std::size_t i = 0; i < conversations->size() && i < max_listed; ++i)
                if (auto messages = sms::read_sms_messages(db, (*conversations)[i].chat_identifier))
                    for (const auto& message : *messages)
                        dump(to_json(message));
        break;
    case 1:
        if (auto chats = whatsapp::read_whatsapp_chats(db))
            for (std::size_t i = 0; i < chats->size() && i < max_listed; ++i) {
                dump(to_json((*chats)[i]));
                if (auto messages = whatsapp::read_whatsapp_messages(db, (*chats)[i].jid))
                    for (const auto& message : *messages)
                        dump(to_json(message));
            }
        for (std::int64_t id = 1; id <= 4; ++id)
            if (auto path = whatsapp::stored_media_path(db, id); path && *path)
                (void)whatsapp::whatsapp_media_mime_type(**path);
        break;
    case 2:
        if (auto contacts = contacts::read_address_book_contacts(db)) dump(to_json(*contacts));
        break;
    case 3:
        for (const auto& note : notes::read_notes(db, nullptr))
            dump(to_json(note));
        for (const auto& note : notes::read_notes(nullptr, db))
            dump(to_json(note));
        break;
    default:
        if (auto report = photos::read_photo_intelligence_report(db)) dump(to_json(*report));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    auto image_size = static_cast<sqlite3_int64>(size - 1);
    auto* image = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(image_size)));
    std::memcpy(image, data + 1, size - 1);
    if (sqlite3_deserialize(db, "main", image, image_size, image_size,
            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY)
        == SQLITE_OK) {
        core::limit_backup_connection(db);
        read_store(data[0] % 5, db);
    }
    sqlite3_close(db);
    return 0;
}
