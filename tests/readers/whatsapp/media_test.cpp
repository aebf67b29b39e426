// Media of messages as data URLs, found wherever WhatsApp keeps them.
#include "readers/whatsapp/media.h"
#include "whatsapp_backups.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::whatsapp;
using namespace whatsapp_test;

namespace {

TEST(WhatsAppMedia, GivesTheFileAsADataUrl)
{
    struct Case {
        std::int64_t message_id;
        WhatsAppAccountType account;
        const char* data_url; // empty: null
    };
    const Case cases[] = {
        // Stored below "Message/" in the store's own container.
        { 3, WhatsAppAccountType::Standard, "data:image/jpeg;base64,/9j/4AAQSkZJRg==" },
        // A path from the container itself, with an upper-case extension.
        { 9, WhatsAppAccountType::Standard, "data:audio/opus;base64,b3B1cw==" },
        // In the standard app's own container, asked for as any account.
        { 10, WhatsAppAccountType::Any, "data:image/jpeg;base64,/9j/4Q==" },
        { 6, WhatsAppAccountType::Standard, "" }, // NULL path
        { 12, WhatsAppAccountType::Standard, "" }, // blank path
        { 1, WhatsAppAccountType::Standard, "" }, // a text message
        { 999, WhatsAppAccountType::Standard, "" }, // no such message
    };
    auto backup = opened("standard");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_id);
        auto media = get_whatsapp_media(backup, c.message_id, c.account);
        // A message without media is a success that holds no value, not an error, so this must
        // hold for the empty cases too.
        ASSERT_TRUE(media) << media.error().text();
        // Tests the first character: an empty string starts with its terminator, which is false
        // and leads to the null branch.
        if (*c.data_url) {
            ASSERT_TRUE(media->has_value());
            EXPECT_EQ((*media)->data_url, c.data_url);
            // Skips the 5 characters of "data:" and takes as many as the type has, so "image/jpeg"
            // is compared with the same 10 characters of the URL.
            EXPECT_EQ(
                (*media)->mime_type, std::string_view(c.data_url).substr(5, (*media)->mime_type.size()));
        } else {
            EXPECT_FALSE(media->has_value());
        }
    }
}

TEST(WhatsAppMedia, RefusesFilesAboveTheLimit)
{
    auto backup = opened("standard");
    // The last argument is the limit in bytes. The file of message 11 has 4096, which reads as 4.0
    // KB.
    auto refused = get_whatsapp_media(backup, 11, WhatsAppAccountType::Standard, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Medya dosyası çok büyük: 4.0 KB (en fazla 1.0 KB gösterilebilir).");
    // One byte over the limit reads as more than the limit.
    auto just_over = get_whatsapp_media(backup, 11, WhatsAppAccountType::Standard, 4095);
    ASSERT_FALSE(just_over);
    EXPECT_EQ(
        just_over.error().text(), "Medya dosyası çok büyük: 4.000 KB (en fazla 3.999 KB gösterilebilir).");
    // A file of exactly the limit is still given.
    auto read = get_whatsapp_media(backup, 11, WhatsAppAccountType::Standard, 4096);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->mime_type, "video/mp4");
    // Base64 writes 4 characters for 3 bytes or a part of them: 4096 bytes make 1366 groups, so
    // 5464 characters after the 22 of the prefix.
    EXPECT_EQ(
        (*read)->data_url.size(), std::string_view("data:video/mp4;base64,").size() + 4 * ((4096 + 2) / 3));
}

TEST(WhatsAppMedia, TakesTheMimeTypeFromTheExtension)
{
    // The case of the extension does not matter, and only the last part of the path counts, so the
    // dot in "Media.jpg/noextension" gives no type. Unknown extensions, a missing one and a byte
    // that is not valid UTF-8 fall back to the general binary type.
    const std::pair<const char*, const char*> cases[] = {
        { "Media/a/b.JPG", "image/jpeg" },
        { "b.jpeg", "image/jpeg" },
        { "b.png", "image/png" },
        { "b.gif", "image/gif" },
        { "b.webp", "image/webp" },
        { "b.HEIC", "image/heic" },
        { "b.m4a", "audio/mp4" },
        { "b.opus", "audio/opus" },
        { "b.aac", "audio/aac" },
        { "b.mp3", "audio/mpeg" },
        { "b.caf", "audio/x-caf" },
        { "b.wav", "audio/wav" },
        { "b.mp4", "video/mp4" },
        { "b.m4v", "video/mp4" },
        { "b.MOV", "video/mp4" },
        { "b.pdf", "application/octet-stream" },
        { "Media/noextension", "application/octet-stream" },
        { "Media.jpg/noextension", "application/octet-stream" },
        { "b.\xff", "application/octet-stream" },
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(whatsapp_media_mime_type(path), type);
    }
}

} // namespace
