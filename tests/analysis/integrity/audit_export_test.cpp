// Saving an audit report: the document's exact bytes, the destinations that
// are refused (and that nothing is written then), replacing an earlier save,
// and the dialog.
#include "analysis/integrity/audit_export.h"
#include "platform/dialogs.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::analysis::integrity;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// These three texts tell apart where a refused destination leads: its folder lies in the backup,
// it is itself a link to a file of the backup, or it is a link to somewhere else.
constexpr const char* inside_text
    = "Rapor kaynak yedeğin içine kaydedilemez / Cannot save the report inside the source backup";
constexpr const char* overwrite_text
    = "Kaynak yedeğin üzerine yazılamaz / Cannot overwrite the source backup";
constexpr const char* link_text
    = "Sembolik bağlantıya rapor yazılamaz / Cannot save a report to a symbolic link";

TEST(AuditExportDocument, SortsEveryObjectAndEndsWithALineFeed)
{
    // As the page sends it: keys in the report's own order, one object inside a list.
    auto report = json::parse(R"({"checkedFiles": 2, "checkedAt": "2025-03-14T09:26:53+00:00",
        "categories": [{"name": "system", "checked": 2}], "warnings": ["Çalışıyor"], "isProvisional": false})");
    // 1741944413250 ms after the epoch is 2025-03-14 09:26:53.250 UTC, so the expected
    // "exportedAt" shows that milliseconds are kept.
    auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741944413250));
    // The backup path goes into the document as given: the ".." stays, and the folder need not
    // exist.
    auto bytes = audit_export_document("/backups/../X", report, moment);
    ASSERT_TRUE(bytes) << bytes.error().text();
    // The whole text is compared, so indentation, unescaped Turkish letters and the line feed
    // after the last brace all count. Sorting is by byte: "checkedAt" comes before "checkedFiles"
    // because "A" is less than "F".
    EXPECT_EQ(*bytes, R"({
  "backupPath": "/backups/../X",
  "exportedAt": "2025-03-14T09:26:53.250+00:00",
  "note": "Generated locally. This report records the requested checks at scan time; it is not a guarantee of complete device coverage or successful restoration.",
  "report": {
    "categories": [
      {
        "checked": 2,
        "name": "system"
      }
    ],
    "checkedAt": "2025-03-14T09:26:53+00:00",
    "checkedFiles": 2,
    "isProvisional": false,
    "warnings": [
      "Çalışıyor"
    ]
  },
  "schemaVersion": 1
}
)");
    // A report that is no object is still written under its key, here as null.
    auto scalar = audit_export_document("b", json(nullptr), moment);
    ASSERT_TRUE(scalar);
    EXPECT_NE(scalar->find("\"report\": null,"), std::string::npos);
}

// Builds a backup folder and a separate folder beside it anew for each test, with links that lead
// from outside into the backup, to another file and to nothing.
class AuditExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(backup() / "ab");
        qt::write_file(backup() / "Manifest.db", "index");
        fs::create_directories(outside());
        qt::write_file(outside() / "other.json", "someone else's");
        // A path through this link reads as outside the backup, so only resolving the parent
        // folder reveals where the file would land.
        fs::create_directory_symlink(backup(), m_home.root() / "backup-link");
        fs::create_symlink(backup() / "Manifest.db", outside() / "into-backup.json");
        fs::create_symlink(outside() / "other.json", outside() / "elsewhere.json");
        // The target is never created, so a check that follows the link would find no file there;
        // the link itself has to be noticed.
        fs::create_symlink(outside() / "not-yet.json", outside() / "dangling.json");
    }
    fs::path backup() const { return m_home.root() / "backup"; }
    fs::path outside() const { return m_home.root() / "outside"; }

    qt::TempHome m_home;
    const json m_report = json::parse(R"({"checkedFiles": 1})");
};

TEST_F(AuditExport, RefusesDestinationsInTheBackupAndLinks)
{
    struct Case {
        const char* name;
        fs::path destination;
        std::string backup_path;
        std::string error;
    };
    // The folder of "into-backup.json" is outside the backup, so that case depends on the link's
    // target and gets the overwrite text, not the inside one. An empty path and "/" name no file
    // to write.
    const Case cases[] = {
        { "InTheBackup", backup() / "report.json", backup().string(), inside_text },
        { "BelowTheBackup", backup() / "ab/report.json", backup().string(), inside_text },
        { "ThroughALinkedParent", m_home.root() / "backup-link/report.json", backup().string(), inside_text },
        { "BackupNamedWithASlash", backup() / "report.json", backup().string() + "/", inside_text },
        { "LinkIntoTheBackup", outside() / "into-backup.json", backup().string(), overwrite_text },
        { "LinkElsewhere", outside() / "elsewhere.json", backup().string(), link_text },
        { "DanglingLink", outside() / "dangling.json", backup().string(), link_text },
        { "NoParentFolder", outside() / "missing/report.json", backup().string(),
            "No such file or directory (os error 2)" },
        { "Empty", "", backup().string(), "Invalid report destination" },
        { "Root", "/", backup().string(), "Invalid report destination" },
        { "BackupGone", outside() / "report.json", (m_home.root() / "gone").string(),
            "No such file or directory (os error 2)" },
    };
    // Taken over both folders and compared after the last case, so a file left by any refused save
    // shows up.
    auto before = qt::tree_listing(m_home.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_audit_export(c.backup_path, c.destination, m_report);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), c.error);
    }
    EXPECT_EQ(qt::tree_listing(m_home.root()), before);
}

TEST_F(AuditExport, WritesAndReplacesTheReport)
{
    auto destination = outside() / "report.json";
    auto first = write_audit_export(backup().string(), destination, m_report);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, destination.string());
    // An ordinary file at the destination is no reason to refuse: the second save replaces the
    // first report entirely.
    auto second = write_audit_export(backup().string(), destination, json::parse(R"({"checkedFiles": 2})"));
    ASSERT_TRUE(second) << second.error().text();
    auto saved = json::parse(qt::read_file(destination));
    EXPECT_EQ(saved["report"], json::parse(R"({"checkedFiles": 2})"));
    EXPECT_EQ(saved["backupPath"], backup().string());
    EXPECT_EQ(saved["schemaVersion"], 1);

    // umask can only be read by setting it, so the old value is put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat written { };
    ASSERT_EQ(::stat(destination.c_str(), &written), 0);
    // With a mask of 022 this expects 0644. A file created as 0600 and moved into place without a
    // change of mode would fail here.
    EXPECT_EQ(written.st_mode & 0777, 0666 & ~mask);
    // Nothing but the report was left beside it.
    auto listing = qt::tree_listing(outside());
    // The four entries from SetUp, the dangling link included, plus "report.json".
    EXPECT_EQ(listing.size(), 5u);
}

TEST_F(AuditExport, AsksWhereToSave)
{
    // The answers are used up in order: the first export is cancelled, the second gets the path.
    platform::ScriptedDialogs dialogs({ "cancel", (outside() / "chosen.json").string() });
    auto cancelled = export_backup_audit(backup().string(), m_report, dialogs);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "CANCELLED");
    auto saved = export_backup_audit(backup().string(), m_report, dialogs);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, (outside() / "chosen.json").string());
    // The cancelled dialog is recorded too, hence the same title twice.
    EXPECT_EQ(dialogs.opened(),
        (std::vector<std::string> {
            "Yedek Sağlığı Raporu / Backup Health Report", "Yedek Sağlığı Raporu / Backup Health Report" }));
}

} // namespace
