// The native dialogs a command opens speak the language the page names in
// `language`, their titles and their own buttons; a call that names none
// gets the texts it always had.
#include "command_call.h"
#include "generated_backups_suite.h"
#include "shell/headless/headless_application.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// Opens each command's dialog under different language values and checks the title and buttons it
// was given. A table lists command, language and expected texts, and the loop builds the arguments
// that command needs. Each row gets its own HeadlessApplication, scripted to cancel, whose
// scripted_dialogs() then tells what was opened. One generated backup serves all rows.
class DialogLanguage : public qt::GeneratedBackupsSuite<DialogLanguage> {
public:
    static json tree() { return { { "backups", { { { "folder", "wa" }, { "preset", "whatsapp-wal" } } } } }; }

protected:
    static std::string backup() { return s_backups->find("wa")->path.string(); }
};

TEST_F(DialogLanguage, TitlesFollowTheNamedLanguage)
{
    using Buttons = std::vector<std::string>;
    const Buttons save_en { "_Save", "_Cancel" };
    const Buttons save_tr { "_Kaydet", "_İptal" };
    const Buttons folder_en { "_Select", "_Cancel" };
    const Buttons folder_tr { "_Seç", "_İptal" };
    struct Case {
        const char* command;
        // Leaving the key out is not the same as "en": the WhatsApp export then has a Turkish
        // title with English buttons, and the audit a title in both languages.
        json language; // null: the key is left out
        const char* title;
        Buttons buttons;
    };
    // The match ignores case but takes the whole value: "TR" and "Tr" give Turkish, while "tr-TR"
    // falls back to the English texts.
    const Case cases[] = {
        { "export_whatsapp_database", nullptr, "ChatStorage.sqlite Dosyasını Kaydet", save_en },
        { "export_whatsapp_database", "tr", "ChatStorage.sqlite Dosyasını Kaydet", save_tr },
        { "export_whatsapp_database", "en", "Save the ChatStorage.sqlite file", save_en },
        { "pick_backup_directory", nullptr, "iPhone Backup Destination", folder_en },
        { "pick_backup_directory", "en", "iPhone Backup Destination", folder_en },
        { "pick_backup_directory", "TR", "iPhone Yedek Hedefi", folder_tr },
        { "pick_backup_directory", "tr-TR", "iPhone Backup Destination", folder_en },
        { "export_backup_audit", nullptr, "Yedek Sağlığı Raporu / Backup Health Report", save_en },
        { "export_backup_audit", "tr", "Yedek Sağlığı Raporu", save_tr },
        { "export_backup_audit", "en", "Backup Health Report", save_en },
        { "grant_capture_consent", nullptr, "Live system log", { "Yes", "No" } },
        { "grant_capture_consent", "en", "Live system log", { "Yes", "No" } },
        { "grant_capture_consent", "tr", "Canlı sistem günlüğü", { "Evet", "Hayır" } },
        // The untitled save dialogs: the chooser's own buttons only.
        { "save_text_file_native", nullptr, "", save_en },
        { "save_text_file_native", "tr", "", save_tr },
        { "save_text_file_native", "en", "", save_en },
        { "export_backup_file", nullptr, "", save_en },
        { "export_backup_file", "tr", "", save_tr },
        { "export_backup_file", "en", "", save_en },
        { "export_pcap_file", nullptr, "", save_en },
        { "export_pcap_file", "Tr", "", save_tr },
        { "export_pcap_file", "en", "", save_en },
    };
    const auto& wa = *s_backups->find("wa");
    // export_backup_file needs the id of a real entry, so one is picked from the generated backup
    // that is both in the index and stored.
    const auto file = std::find_if(wa.files.begin(), wa.files.end(),
        [](const auto& f) { return f.in_index && f.flags == 1 && f.stored; });
    // Must stop the test here, because file is dereferenced in the loop below.
    ASSERT_NE(file, wa.files.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.language.dump());
        std::string command = c.command;
        // Commands without a branch below, such as pick_backup_directory, are called with an empty
        // object plus the language, if there is one.
        json payload = json::object();
        if (command == "export_whatsapp_database") payload = { { "backupPath", backup() } };
        if (command == "export_backup_audit")
            payload = { { "backupPath", backup() }, { "report", json::object() } };
        if (command == "grant_capture_consent") payload = { { "kind", "syslog" } };
        if (command == "save_text_file_native")
            payload = { { "suggestedName", "a.txt" }, { "content", "x" } };
        if (command == "export_backup_file")
            payload = { { "backupPath", backup() }, { "fileId", file->file_id } };
        if (command == "export_pcap_file")
            payload = { { "suggestedName", "a.pcap" }, { "pcapBase64", "AAAA" } };
        // A null language is left out of the payload, not sent as null.
        if (!c.language.is_null()) payload["language"] = c.language;
        // Every dialog is closed, so nothing is written or granted.
        auto app = std::make_shared<HeadlessApplication>(std::vector<std::string> { "cancel" });
        auto answer = qt::call_command(app, c.command, payload);
        // A cancelled dialog may be answered with CANCELLED or without an error. Another error,
        // such as a rejected argument, fails the row.
        EXPECT_FALSE(answer.contains("err") && answer["err"] != "CANCELLED") << answer;
        // The application is new for each row, so a list of exactly one title also proves that a
        // single dialog was opened. An untitled dialog counts as one empty string.
        EXPECT_EQ(app->scripted_dialogs().opened(), std::vector<std::string> { c.title });
        // Labels are compared in order and with their underscores, which the consent dialog's
        // buttons don't have.
        EXPECT_EQ(app->scripted_dialogs().buttons(), std::vector<Buttons> { c.buttons });
    }
}

} // namespace
