// The privacy report of generated backups (backups.json beside this file):
// permissions with their labels and counts, supervision facts, profiles, and
// the encrypted backup before and after its unlock. No UDID is given here:
// the device's part has its own suite.
#include "analysis/privacy/privacy_report.h"
#include "build_paths.h"
#include "generated_backups_suite.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/unlock_backup.h"
#include "backupgen.h"
#include "temp_home.h"

#include <ctime>
#include <gtest/gtest.h>
#include <iomanip>
#include <regex>
#include <sstream>
#include <tuple>

using namespace quarnel;
using namespace quarnel::analysis::privacy;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

class PrivacyReport : public qt::GeneratedBackupsSuite<PrivacyReport> {
public:
    static std::string description_file() { return "tests/analysis/privacy/backups.json"; }

protected:
    static fs::path backup(const char* folder) { return s_backups->find(folder)->path; }
    // The report as the command makes it: the folder checked, then opened.
    Result<PrivacyAuditReport> report_of(const fs::path& folder)
    {
        QZ_TRY_VOID(require_backup_folder(folder));
        auto opened = QZ_TRY(backup::format::OpenedBackup::open(folder, m_registry));
        return build_privacy_audit_report(opened, std::nullopt);
    }

    backup::crypto::UnlockedSessionRegistry m_registry;
};

// The report without its time, which has its own check.
Json report_json(const PrivacyAuditReport& report)
{
    Json json = to_json(report);
    json.erase("checkedAt");
    return json;
}

TEST_F(PrivacyReport, PermissionsSupervisionAndProfiles)
{
    auto report = report_of(backup("full"));
    ASSERT_TRUE(report) << report.error().text();
    // Rows by service and client in binary order; a row without a text
    // service or an integer auth_value is passed over; the "-wal" row counts.
    const Json expected = Json::parse(R"json({
      "isSupervised": true, "allowPairing": false, "configurationApplied": true,
      "restrictions": [],
      "tccPermissions": [
        {"service": "kTCCService", "serviceLabel": "", "client": "plainclient", "clientDisplayName": "plainclient",
         "authValue": 2, "authStatus": "Allowed (İzin Verildi)", "authReason": "Servis Politikası (Service Policy)",
         "lastModified": 1700000400
},
        {"service": "kTCCServiceAddressBook", "serviceLabel": "Rehber / Kişiler (Contacts)", "client": "com.example.wal",
         "clientDisplayName": "wal", "authValue": 0, "authStatus": "Denied (Reddedildi)", "authReason": "Hata (Error)",
         "lastModified": 1700000800},
        {"service": "kTCCServiceCamera", "serviceLabel": "Kamera (Camera)", "client": "com.example.notes",
         "clientDisplayName": "notes", "authValue": 0, "authStatus": "Denied (Reddedildi)",
         "authReason": "Kullanıcı Ayarı (User Set)", "lastModified": 1700000100},
        {"service": "kTCCServiceCamera", "serviceLabel": "Kamera (Camera)", "client": "net.whatsapp.WhatsApp",
         "clientDisplayName": "WhatsApp", "authValue": 2, "authStatus": "Allowed (İzin Verildi)",
         "authReason": "Kullanıcı Onayı (User Consent)", "lastModified": 1700000000},
        {"service": "kTCCServiceLiverpool", "serviceLabel": "CloudKit Veri Eşitleme", "client": "com.apple.Maps",
         "clientDisplayName": "Apple Haritalar (Maps)", "authValue": 5, "authStatus": "Durum 5",
         "authReason": "Sebep 0", "lastModified": null},
        {"service": "kTCCServiceMicrophone", "serviceLabel": "Mikrofon (Microphone)", "client": "com.example.rec",
         "clientDisplayName": "rec", "authValue": 2, "authStatus": "Allowed (İzin Verildi)", "authReason": "Sebep 12",
         "lastModified": 1700000500},
        {"service": "kTCCServiceMotion", "serviceLabel": "Motion", "client": "com.example.fit",
         "clientDisplayName": "fit", "authValue": 2, "authStatus": "Allowed (İzin Verildi)",
         "authReason": "Uygulama Yetkisi (Entitled)", "lastModified": 1700000300},
        {"service": "kTCCServicePhotos", "serviceLabel": "Fotoğraflar - Tam Erişim (Photos)",
         "client": "com.apple.mobileslideshow", "clientDisplayName": "Fotoğraflar (Photos)", "authValue": 3,
         "authStatus": "Limited (Sınırlı İzin)", "authReason": "Sistem Ayarı (System Set)", "lastModified": 1700000200},
        {"service": "kTCCServicePhotosAdd", "serviceLabel": "Fotoğraf Ekleme (Add Photos Only)", "client": "org.example.",
         "clientDisplayName": "org.example.", "authValue": 1, "authStatus": "Durum 1", "authReason": "Sebep 0",
         "lastModified": null}
      ],
      "totalPermissions": 9, "allowedCount": 4, "deniedCount": 2,
      "sensitiveServices": ["Fotoğraf Ekleme (Add Photos Only)", "Fotoğraflar - Tam Erişim (Photos)",
                            "Kamera (Camera)", "Mikrofon (Microphone)", "Rehber / Kişiler (Contacts)"],
      "profiles": [
        {"identifier": "com.example.mdm", "displayName": "Şirket MDM", "organization": "Örnek A.Ş.",
         "description": "Cihaz yönetimi", "isRemovable": false,
         "payloadTypes": ["com.apple.mdm", "com.apple.wifi.managed"]},
        {"identifier": "com.example.vpn", "displayName": "com.example.vpn", "organization": null, "description": null,
         "isRemovable": true, "payloadTypes": []}
      ],
      "hasMdmProfile": true, "restrictionsStatus": "notRequested", "tccPermissionsError": null
    })json");
    EXPECT_EQ(report_json(*report), expected);
}

TEST_F(PrivacyReport, DefaultsWhereTheBackupSaysNothing)
{
    struct Case {
        const char* folder;
        bool has_mdm_profile;
        std::size_t profiles;
    };
    const Case cases[] = {
        // Supervision values that are no booleans count as unknown; one
        // installed profile is enough for the MDM mark.
        { "no-tcc", true, 1 },
        { "bare", false, 0 },
        // An unparsable details file and a profile list whose root is an array.
        { "garbage", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto report = report_of(backup(c.folder));
        ASSERT_TRUE(report) << report.error().text();
        EXPECT_FALSE(report->is_supervised);
        EXPECT_TRUE(report->allow_pairing);
        EXPECT_FALSE(report->configuration_applied);
        EXPECT_TRUE(report->tcc_permissions.empty());
        EXPECT_EQ(report->allowed_count + report->denied_count, 0u);
        EXPECT_TRUE(report->sensitive_services.empty());
        EXPECT_EQ(report->profiles.size(), c.profiles);
        EXPECT_EQ(report->has_mdm_profile, c.has_mdm_profile);
        EXPECT_EQ(report->restrictions_status, RestrictionsStatus::NotRequested);
    }
}

TEST_F(PrivacyReport, Failures)
{
    const fs::path missing = s_home->root() / "gen" / "no such backup";
    struct Case {
        const char* name;
        fs::path folder;
        std::string error;
    };
    const Case cases[] = {
        { "MissingFolder", missing, "Yedekleme klasörü bulunamadı: " + missing.string() },
        { "LockedEncrypted", backup("encrypted"),
            "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = report_of(c.folder);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().text(), c.error);
    }
}

// The permission database before iOS 14 held `allowed` (1 or 0) and
// `prompt_count` in place of `auth_value` and `auth_reason`, and older ones
// still no `last_modified`: an allowed row reads as value 2, a refused one as
// 0, an absent column as none (no reason, no date: never a reason 0 the
// store did not hold). A text where the number belongs passes the row over,
// as in today's form.
TEST_F(PrivacyReport, PermissionDatabasesOfOlderVersions)
{
    struct Case {
        const char* folder;
        std::vector<std::tuple<std::string, std::string, std::int64_t, std::string, Json>> rows;
        std::uint64_t allowed;
        std::uint64_t denied;
    };
    const Case cases[] = {
        { "tcc-ios13",
            { { "kTCCServiceCamera", "net.whatsapp.WhatsApp", 2, "Allowed (İzin Verildi)", 1560000000 },
                { "kTCCServiceMicrophone", "net.whatsapp.WhatsApp", 0, "Denied (Reddedildi)", 1560000100 },
                { "kTCCServicePhotos", "com.example.album", 2, "Allowed (İzin Verildi)", 1560000200 } },
            2, 1 },
        { "tcc-ios11",
            { { "kTCCServiceAddressBook", "com.example.friends", 2, "Allowed (İzin Verildi)", nullptr },
                { "kTCCServiceCalendar", "com.example.friends", 0, "Denied (Reddedildi)", nullptr } },
            1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto report = report_of(backup(c.folder));
        ASSERT_TRUE(report) << report.error().text();
        EXPECT_FALSE(report->tcc_permissions_error) << *report->tcc_permissions_error;
        ASSERT_EQ(report->tcc_permissions.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& [service, client, value, status, modified] = c.rows[i];
            const auto& permission = report->tcc_permissions[i];
            EXPECT_EQ(permission.service, service);
            EXPECT_EQ(permission.client, client);
            EXPECT_EQ(permission.auth_value, value);
            EXPECT_EQ(permission.auth_status, status);
            EXPECT_EQ(permission.auth_reason, std::nullopt);
            EXPECT_TRUE(to_json(permission)["authReason"].is_null());
            EXPECT_EQ(core::optional_json(permission.last_modified), modified);
        }
        EXPECT_EQ(report->allowed_count, c.allowed);
        EXPECT_EQ(report->denied_count, c.denied);
    }
}

// A permission database that opens but cannot be read costs its own section
// only: it says why, and supervision and profiles are read as always.
TEST_F(PrivacyReport, UnreadablePermissionDatabaseCostsItsSectionOnly)
{
    struct Case {
        const char* folder;
        const char* error;
        bool supervised;
        std::size_t profiles;
    };
    const Case cases[] = {
        { "bad-tcc", "TCC.db sorgulanamadı: no such table: access", true, 1 },
        { "unknown-tcc", "TCC.db sorgulanamadı: no such column: auth_value or allowed", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto report = report_of(backup(c.folder));
        ASSERT_TRUE(report) << report.error().text();
        auto json = report_json(*report);
        EXPECT_EQ(json["tccPermissionsError"], c.error);
        EXPECT_EQ(json["tccPermissions"], Json::array());
        EXPECT_EQ(json["totalPermissions"], 0);
        EXPECT_EQ(json["isSupervised"], c.supervised);
        EXPECT_EQ(json["profiles"].size(), c.profiles);
        EXPECT_EQ(json["hasMdmProfile"], c.supervised);
    }
    // Where the database is read, the key is there and null.
    auto full = report_of(backup("full"));
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_TRUE(report_json(*full).contains("tccPermissionsError"));
    EXPECT_TRUE(report_json(*full)["tccPermissionsError"].is_null());
}

// Once unlocked, the decrypted database is read with its "-wal" rows, and
// the decrypted profile list.
TEST_F(PrivacyReport, UnlockedEncryptedBackup)
{
    auto session = backup::format::create_unlocked_session(backup("encrypted"), "gizli");
    ASSERT_TRUE(session) << session.error().text();
    m_registry.register_session(backup("encrypted"), std::move(*session));
    auto report = report_of(backup("encrypted"));
    ASSERT_TRUE(report) << report.error().text();
    ASSERT_EQ(report->tcc_permissions.size(), 2u);
    EXPECT_EQ(report->tcc_permissions[0].service, "kTCCServiceCamera");
    EXPECT_EQ(report->tcc_permissions[0].client_display_name, "Camera");
    EXPECT_EQ(report->tcc_permissions[1].service, "kTCCServiceLocation");
    EXPECT_EQ(report->allowed_count, 1u);
    EXPECT_EQ(report->denied_count, 1u);
    EXPECT_EQ(report->sensitive_services,
        (std::vector<std::string> { "Kamera (Camera)", "Konum Servisleri (Location)" }));
    ASSERT_EQ(report->profiles.size(), 1u);
    EXPECT_EQ(report->profiles[0].display_name, "Şifreli");
    m_registry.clear();
}

TEST_F(PrivacyReport, CheckedAtIsNowInUtc)
{
    auto before = std::chrono::system_clock::now();
    auto report = report_of(backup("bare"));
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(report) << report.error().text();
    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?\+00:00)");
    EXPECT_TRUE(std::regex_match(report->checked_at, form)) << report->checked_at;
    std::tm parts {};
    std::istringstream(report->checked_at) >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
    auto seconds = std::chrono::system_clock::from_time_t(timegm(&parts));
    EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), seconds);
    EXPECT_LE(seconds, after);
}

} // namespace
