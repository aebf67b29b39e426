// The native dialogs a command opens speak the language the page names in
// `language`; a call that names none gets the text it always had.
#include "command_call.h"
#include "generated_backups_suite.h"
#include "shell/headless/headless_application.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

class DialogLanguage : public qt::GeneratedBackupsSuite<DialogLanguage> {
public:
    static json tree() { return { { "backups", { { { "folder", "wa" }, { "preset", "whatsapp-wal" } } } } }; }

protected:
    static std::string backup() { return s_backups->find("wa")->path.string(); }
};

TEST_F(DialogLanguage, TitlesFollowTheNamedLanguage)
{
    struct Case {
        const char* command;
        json language; // null: the key is left out
        const char* title;
    };
    const Case cases[] = {
        { "export_whatsapp_database", nullptr, "ChatStorage.sqlite Dosyasını Kaydet" },
        { "export_whatsapp_database", "tr", "ChatStorage.sqlite Dosyasını Kaydet" },
        { "export_whatsapp_database", "en", "Save the ChatStorage.sqlite file" },
        { "pick_backup_directory", nullptr, "iPhone Backup Destination" },
        { "pick_backup_directory", "en", "iPhone Backup Destination" },
        { "pick_backup_directory", "TR", "iPhone Yedek Hedefi" },
        { "pick_backup_directory", "tr-TR", "iPhone Backup Destination" },
        { "export_backup_audit", nullptr, "Yedek Sağlığı Raporu / Backup Health Report" },
        { "export_backup_audit", "tr", "Yedek Sağlığı Raporu" },
        { "export_backup_audit", "en", "Backup Health Report" },
        { "grant_capture_consent", nullptr, "Live system log" },
        { "grant_capture_consent", "en", "Live system log" },
        { "grant_capture_consent", "tr", "Canlı sistem günlüğü" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.language.dump());
        std::string command = c.command;
        json payload = json::object();
        if (command == "export_whatsapp_database") payload = { { "backupPath", backup() } };
        if (command == "export_backup_audit")
            payload = { { "backupPath", backup() }, { "report", json::object() } };
        if (command == "grant_capture_consent") payload = { { "kind", "syslog" } };
        if (!c.language.is_null()) payload["language"] = c.language;
        // Every dialog is closed, so nothing is written or granted.
        auto app = std::make_shared<HeadlessApplication>(std::vector<std::string> { "cancel" });
        auto answer = qt::call_command(app, c.command, payload);
        EXPECT_FALSE(answer.contains("err") && answer["err"] != "CANCELLED") << answer;
        EXPECT_EQ(app->scripted_dialogs().opened(), std::vector<std::string> { c.title });
    }
}

} // namespace
