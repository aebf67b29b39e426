// How the report names the permission database's services, clients, values
// and reasons.
#include "analysis/privacy/tcc_labels.h"

#include <gtest/gtest.h>

using namespace quarnel::analysis::privacy;

namespace {

// Checks four functions that turn the permission database's raw values into report texts or a yes
// or no, through tables of inputs and exact results; no database or backup is involved. Most rows
// are there for the fallbacks: a service without a label loses its prefix, a client without a name
// keeps its last part, and a code without a text is shown as its number.
TEST(TccLabels, ServiceLabels)
{
    struct Case {
        const char* service;
        const char* label;
    };
    // A name outside the label table is cut after "kTCCService": "kTCCServiceMotion" gives
    // "Motion", and the bare prefix gives an empty label. Without that exact prefix the name stays
    // whole.
    const Case cases[] = {
        { "kTCCServiceCamera", "Kamera (Camera)" },
        { "kTCCServiceAddressBook", "Rehber / Kişiler (Contacts)" },
        { "kTCCServicePhotosAdd", "Fotoğraf Ekleme (Add Photos Only)" },
        { "kTCCServiceWebKitIntelligentTrackingPrevention", "WebKit Akıllı Takip Koruması" },
        { "kTCCServiceMotion", "Motion" },
        { "kTCCService", "" },
        { "kTCCServicecamera", "camera" }, // the table matches exactly
        { "ktccservicecamera", "ktccservicecamera" },
        { "com.apple.custom", "com.apple.custom" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(tcc_service_label(c.service), c.label);
    }
}

TEST(TccLabels, ClientNames)
{
    struct Case {
        const char* client;
        const char* name;
    };
    // Known clients match with their case. Otherwise the text after the last dot is used, so
    // "com.example.notes" gives "notes"; where nothing follows the dot, as in "org.example.", the
    // whole client is kept.
    const Case cases[] = {
        { "com.apple.Preferences", "Ayarlar (Settings)" },
        { "net.whatsapp.WhatsAppSMB", "WhatsApp Business" },
        { "com.bfl.turkcell.hesabim", "Turkcell" },
        { "com.apple.preferences", "preferences" },
        { "com.example.notes", "notes" },
        { "org.example.", "org.example." },
        { "plain", "plain" },
        { ".", "." },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(tcc_client_display_name(c.client), c.name);
    }
}

TEST(TccLabels, StatusAndReasonTexts)
{
    struct Case {
        std::int64_t code;
        const char* status;
        const char* reason;
    };
    // The reasons follow the codes the database writes: 1 error, 2 user
    // consent, 3 user set, 4 system set, 5 service policy ... 11 entitled.
    const Case cases[] = {
        { -1, "Durum -1", "Sebep -1" },
        { 0, "Denied (Reddedildi)", "Sebep 0" },
        { 1, "Durum 1", "Hata (Error)" },
        { 2, "Allowed (İzin Verildi)", "Kullanıcı Onayı (User Consent)" },
        { 3, "Limited (Sınırlı İzin)", "Kullanıcı Ayarı (User Set)" },
        { 4, "Durum 4", "Sistem Ayarı (System Set)" },
        { 5, "Durum 5", "Servis Politikası (Service Policy)" },
        { 6, "Durum 6", "MDM Politikası (MDM Policy)" },
        { 7, "Durum 7", "Geçersiz Kılma Politikası (Override Policy)" },
        { 8, "Durum 8", "Eksik Kullanım Açıklaması (Missing Usage String)" },
        { 9, "Durum 9", "İstem Zaman Aşımı (Prompt Timeout)" },
        { 10, "Durum 10", "Ön Denetim Bilinmiyor (Preflight Unknown)" },
        { 11, "Durum 11", "Uygulama Yetkisi (Entitled)" },
        { 12, "Durum 12", "Sebep 12" },
        { INT64_MAX, "Durum 9223372036854775807", "Sebep 9223372036854775807" },
    };
    // One code goes through both functions, though the two scales are unrelated: 3 is a limited
    // status but a user-set reason. The negative and the largest code show that the number is
    // printed in full, without narrowing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(tcc_auth_status(c.code), c.status);
        EXPECT_EQ(tcc_auth_reason(c.code), c.reason);
    }
}

TEST(TccLabels, SensitiveServices)
{
    struct Case {
        const char* service;
        bool sensitive;
    };
    const Case cases[] = {
        { "kTCCServiceCamera", true }, { "kTCCServicePhotosAdd", true }, { "kTCCServiceFaceID", true },
        { "kTCCServiceUserTracking", true }, { "kTCCServiceLocation", true }, { "kTCCServiceMotion", false },
        { "kTCCServiceCalendar", false }, { "kTCCServicecamera", false }, // case-sensitive
        { "MyCameraService", true }, // anywhere in the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // The raw service name is searched, not its label.
        EXPECT_EQ(is_sensitive_tcc_service(c.service), c.sensitive);
    }
}

} // namespace
