// The rows that read their backup folder as it lies (the apps, a thumbnail),
// through the real dispatcher: an encrypted backup answers the same locked
// and unlocked, and a backup without an index keeps what it has.
#include "backupgen.h"
#include "command_call.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;

TEST(AsItLiesCommands, EncryptedAndIndexLessBackups)
{
    qt::TempHome home;
    home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
    auto generated = qt::generate_backups(
        { { "backups",
            { { { "folder", "encrypted" }, { "preset", "photos" },
                  { "encryption", { { "password", "pw" } } } },
                { { "folder", "no-index" }, { "preset", "photos" }, { "omit", { "Manifest.db" } } } } } },
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto* encrypted = generated->find("encrypted");
    const auto* no_index = generated->find("no-index");
    ASSERT_TRUE(encrypted && no_index);
    const auto* photo = encrypted->find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG");
    const auto* plain_photo = no_index->find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(photo && plain_photo);
    auto app = std::make_shared<HeadlessApplication>();

    struct Case {
        const char* name;
        const qt::GeneratedBackup* backup;
        const char* command;
        json extra;
        std::string error; // empty: answers ok
    };
    const std::string not_a_database = "file is not a database";
    const Case cases[] = {
        // The folder's own index is ciphertext, whether or not the backup is unlocked.
        { "EncryptedApps", encrypted, "get_backup_apps", json::object(),
            "Manifest.db AppDomain sorgulanamadı: " + not_a_database },
        { "EncryptedSandbox", encrypted, "get_app_sandbox_files", { { "bundleId", "com.example.app" } },
            "Uygulama dosyaları sorgulanamadı: " + not_a_database },
        { "IndexLessApps", no_index, "get_backup_apps", json::object(), "" },
        { "IndexLessSandbox", no_index, "get_app_sandbox_files", { { "bundleId", "com.example.app" } },
            "Manifest.db bulunamadı" },
        // A plain backup's file is found by its ID, with or without an index.
        { "IndexLessThumbnail", no_index, "get_photo_thumbnail", { { "fileId", plain_photo->file_id } }, "" },
    };
    auto run = [&](const Case& c) {
        json payload = c.extra;
        payload["backupPath"] = c.backup->path.string();
        return qt::call(app, c.command, payload);
    };
    for (bool unlocked : { false, true }) {
        SCOPED_TRACE(unlocked ? "unlocked" : "locked");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto reply = run(c);
            if (!c.error.empty()) {
                EXPECT_EQ(reply.json(), json({ { "err", c.error } }));
                continue;
            }
            ASSERT_TRUE(reply.ok) << reply.text;
            if (std::string_view(c.command) == "get_photo_thumbnail")
                EXPECT_TRUE(reply.value().get<std::string>().starts_with("data:image/jpeg;base64,"));
            else
                EXPECT_TRUE(reply.value().is_array()) << reply.text;
        }
        // An encrypted backup's photo needs its session: none while locked,
        // the decrypted copy once unlocked.
        auto thumbnail = qt::call(app, "get_photo_thumbnail",
            { { "fileId", photo->file_id }, { "backupPath", encrypted->path.string() } });
        if (!unlocked) {
            EXPECT_EQ(thumbnail.json(), json({ { "err", "Source file not found in backup manifest" } }));
            ASSERT_TRUE(qt::call(app, "unlock_encrypted_backup",
                { { "backupPath", encrypted->path.string() }, { "password", "pw" },
                    { "saveToKeychain", false } })
                            .ok);
        } else {
            ASSERT_TRUE(thumbnail.ok) << thumbnail.text;
            EXPECT_TRUE(thumbnail.value().get<std::string>().starts_with("data:image/jpeg;base64,"));
        }
    }
}
