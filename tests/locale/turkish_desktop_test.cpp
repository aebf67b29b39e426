// The rules of text and number under the process locale of a Turkish
// desktop, which the window's toolkit sets (tr_TR.UTF-8): there <cctype>
// maps 'I' to itself and strtod stops at the '.', so any rule that followed
// the locale would fold "ICO" to "Ico" and read a percent of 12.5 as 12.
#include "app/asset_service.h"
#include "backup/direct/backup_progress.h"
#include "commands/shell_calls.h"
#include "core/ascii_text.h"
#include "core/byte_counts.h"
#include "core/unicode_text.h"
#include "platform/media_server.h"
#include "readers/photos/photo_names.h"
#include "readers/whatsapp/media.h"
#include "turkish_locale.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace quarnel {
namespace {

class TurkishDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_locale = std::make_unique<testing::TurkishProcessLocale>();
        if (!m_locale->active()) GTEST_SKIP() << "no Turkish locale here: " << m_locale->missing();
        // The locale is the one that breaks locale rules, or the cases below
        // would prove nothing. Called through a pointer: the compiler folds a
        // direct call as the C locale would answer it.
        int (*volatile lower)(int) = &::tolower;
        ASSERT_EQ(lower('I'), 'I');
        ASSERT_EQ(std::strtod("12.5", nullptr), 12.0);
    }
    void TearDown() override { m_locale.reset(); }

private:
    std::unique_ptr<testing::TurkishProcessLocale> m_locale;
};

TEST_F(TurkishDesktop, CaseFoldsByAsciiAndRootRules)
{
    EXPECT_EQ(core::ascii_lower("INFO.PLIST"), "info.plist");
    EXPECT_EQ(core::ascii_lower('I'), 'i');
    EXPECT_TRUE(core::equals_ignoring_ascii_case("IMESSAGE", "iMessage"));
    EXPECT_TRUE(core::is_ascii_upper('I'));
    EXPECT_TRUE(core::is_ascii_alpha('i'));
    EXPECT_FALSE(core::is_ascii_alnum('\xC4')); // the lead byte of "İ"
    // Unicode case in the root locale: capital I is i, not the dotless ı.
    EXPECT_EQ(core::unicode_lower("ISPARTA"), "isparta");
    EXPECT_EQ(core::unicode_upper("istanbul"), "ISTANBUL");
    // The search fold: i, ı, İ and I are one letter; ASCII in place.
    EXPECT_EQ(core::search_fold("ISPARTA"), "isparta");
    EXPECT_EQ(core::search_fold("İSTANBUL ısparta"), "istanbul isparta");
    // URL schemes match without case.
    EXPECT_TRUE(commands::url_in_opener_scope({ "file:///home/*" }, "FILE:///home/user/IMG_0001.JPG"));
}

TEST_F(TurkishDesktop, ExtensionsMatchWithoutCase)
{
    struct Case {
        std::string_view name;
        std::string_view page_asset_type;
        std::string_view media_type;
        std::string_view photo_kind;
        std::string_view whatsapp_type;
    };
    const Case cases[] = {
        { "FAVICON.ICO", "image/x-icon", "application/octet-stream", "other", "application/octet-stream" },
        { "IMG_0001.HEIC", "application/octet-stream", "image/heic", "photo", "image/heic" },
        { "IMG_0002.GIF", "application/octet-stream", "image/gif", "photo", "image/gif" },
        { "SCAN.TIFF", "application/octet-stream", "application/octet-stream", "photo",
            "application/octet-stream" },
        { "CLIP.M4V", "application/octet-stream", "video/mp4", "video", "video/mp4" },
        { "INDEX.HTML", "text/html; charset=utf-8", "application/octet-stream", "other",
            "application/octet-stream" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(app::content_type_for("/" + std::string(c.name), ""), c.page_asset_type);
        EXPECT_EQ(platform::media_content_type(c.name, ""), c.media_type);
        auto extension = readers::photos::extension_of_name(c.name);
        ASSERT_TRUE(extension);
        EXPECT_EQ(readers::photos::media_kind_for_extension(*extension), c.photo_kind);
        EXPECT_EQ(
            readers::whatsapp::whatsapp_media_mime_type("Media/" + std::string(c.name)), c.whatsapp_type);
    }
}

TEST_F(TurkishDesktop, ProgressPercentKeepsItsFraction)
{
    struct Case {
        float percent;
        std::string_view json;
    };
    const Case cases[] = { { 12.5f, "12.5" }, { 0.1f, "0.1" }, { 45.25f, "45.25" }, { 99.99f, "99.99" },
        { 100.0f, "100.0" }, { 0.0f, "0.0" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(backup::direct::shortest_float_json(c.percent).dump(), c.json);
        backup::direct::BackupProgress progress;
        progress.percent = c.percent;
        auto event = backup::direct::to_json(progress).dump();
        EXPECT_NE(event.find("\"percent\":" + std::string(c.json) + ","), std::string::npos) << event;
    }
}

TEST_F(TurkishDesktop, NumbersAsThePageReadsThem)
{
    // The JSON layer and the size texts write and read a '.' whatever the locale.
    EXPECT_EQ(Json(12.5).dump(), "12.5");
    EXPECT_EQ(Json::parse("12.5").get<double>(), 12.5);
    EXPECT_EQ(core::format_size(1536), "1.5 KB");
}

} // namespace
} // namespace quarnel
