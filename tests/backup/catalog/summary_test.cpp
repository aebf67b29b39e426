/*
 * Builds fake backup folders in a temporary home and checks the summary read back from them, then
 * checks the device catalogue that turns product types into display names. The folder tests start
 * from a default FakeBackup, change the fields a case is about, write it with write_backup and
 * read it with read_backup_summary. Table tests run one body over their cases, with SCOPED_TRACE
 * putting the case into the failure message. The catalogue tests compare the compiled-in text with
 * the JSON file in the source tree, then walk its rows in document order.
 */
#include "backup/catalog/backup_summary.h"
#include "backup/catalog/device_catalog.h"
#include "build_paths.h"

#include "backup_builder.h"
#include "temp_home.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace quarnel;
using namespace quarnel::backup::catalog;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(BackupSummary, CompletePlainBackup)
{
    qt::TempHome home;
    fs::path folder = home.root() / "00008110-001A2D8E3C12801E";
    write_backup(folder, {});
    auto summary = read_backup_summary(folder);
    ASSERT_TRUE(summary);
    // An ordered_json keeps the keys as written here, so comparing the dumps also catches a key
    // that moved.
    Json expected = Json::parse(R"({"id":"00008110-001A2D8E3C12801E","path":"PATH","deviceName":"Test iPhone",
        "productType":"iPhone 13","productVersion":"17.4.1","serialNumber":"F4GXK0Q1N72J",
        "targetIdentifier":"00008110-001A2D8E3C12801E","phoneNumber":"+90 555 123 45 67",
        "lastBackupDate":"2025-03-14T09:26:53+00:00","isEncrypted":false,"hasWhatsapp":false,
        "isIncomplete":false,"statusText":null})");
    // The path is known only at run time. Assigning to an existing key keeps its place, so the
    // expected order stays intact.
    expected["path"] = folder.string();
    // Keys in their order, nothing missing or added.
    EXPECT_EQ(to_json(*summary).dump(), expected.dump());
}

TEST(BackupSummary, Fields)
{
    struct Case {
        const char* name;
        FakeBackup backup;
        // Runs only after the loop has asserted that a summary was read, so it can use the fields
        // directly.
        std::function<void(const BackupSummary&)> check;
    };
    const Case cases[] = {
        { "TargetFallsBackToUniqueIdentifier", with([](FakeBackup& b) {
             b.target_identifier.reset();
             b.unique_identifier = "UDID-2";
         }),
            [](const BackupSummary& s) { EXPECT_EQ(s.target_identifier, "UDID-2"); } },
        { "NoIdentifiers", with([](FakeBackup& b) {
             // The folder name does not step in: this folder is called NoIdentifiers, yet the
             // field stays empty.
             b.target_identifier.reset();
             b.unique_identifier.reset();
         }),
            [](const BackupSummary& s) { EXPECT_EQ(s.target_identifier, std::nullopt); } },
        { "StatusDateWhenInfoHasNone", with([](FakeBackup& b) {
             b.last_backup_date.reset();
             b.status_date = utc_microseconds(2024, 12, 31, 23, 59, 58, 500'000);
             // XML property lists write dates in whole seconds, so the half second needs the
             // binary format.
             b.format = PlistFormat::Binary;
         }),
            [](const BackupSummary& s) { EXPECT_EQ(s.last_backup_date, "2024-12-31T23:59:58.500+00:00"); } },
        { "MicrosecondsInBinaryDates", with([](FakeBackup& b) {
             // A binary plist holds a date as a double of seconds since 2001, and at this date
             // neighbouring values lie about 0.12 microseconds apart. The one nearest to .123457
             // is about .12345696, so cutting the fraction instead of rounding it would give
             // .123456.
             b.last_backup_date = utc_microseconds(2025, 3, 14, 9, 26, 53, 123'457);
             b.format = PlistFormat::Binary;
         }),
            [](const BackupSummary& s) {
                EXPECT_EQ(s.last_backup_date, "2025-03-14T09:26:53.123457+00:00");
            } },
        { "MillisecondsShortest", with([](FakeBackup& b) {
             b.last_backup_date = utc_microseconds(2025, 3, 14, 9, 26, 53, 123'000);
             b.format = PlistFormat::Binary;
         }),
            [](const BackupSummary& s) { EXPECT_EQ(s.last_backup_date, "2025-03-14T09:26:53.123+00:00"); } },
        { "NoDateAnywhere", with([](FakeBackup& b) { b.last_backup_date.reset(); }),
            [](const BackupSummary& s) { EXPECT_EQ(s.last_backup_date, std::nullopt); } },
        { "UnknownIpad", with([](FakeBackup& b) { b.product_type = "iPad99,1"; }),
            [](const BackupSummary& s) { EXPECT_EQ(s.product_type, "Apple iPad99,1"); } },
        { "NoProductType", with([](FakeBackup& b) { b.product_type.reset(); }),
            [](const BackupSummary& s) { EXPECT_EQ(s.product_type, std::nullopt); } },
        { "WhatsappDomain", with([](FakeBackup& b) {
             b.files.push_back({ "AppDomain-net.whatsapp.WhatsApp", "Documents/x" });
         }),
            [](const BackupSummary& s) { EXPECT_TRUE(s.has_whatsapp); } },
        { "WhatsappBusinessGroup", with([](FakeBackup& b) {
             b.files.push_back({ "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared", "x" });
         }),
            [](const BackupSummary& s) { EXPECT_TRUE(s.has_whatsapp); } },
        { "WhatsappLikeDomainWithChatStorage", with([](FakeBackup& b) {
             // The domain is in capitals and the file sits in a subfolder, and it still counts.
             // The next case has a similar domain but no ChatStorage.sqlite, and does not.
             b.files.push_back({ "AppDomainGroup-group.WHATSAPP.other", "x/ChatStorage.sqlite" });
         }),
            [](const BackupSummary& s) { EXPECT_TRUE(s.has_whatsapp); } },
        { "WhatsappLikeDomainWithoutChatStorage", with([](FakeBackup& b) {
             b.files.push_back({ "AppDomainGroup-group.whatsapp.other", "x/Other.sqlite" });
         }),
            [](const BackupSummary& s) { EXPECT_FALSE(s.has_whatsapp); } },
        { "EncryptedNeverProbed", with([](FakeBackup& b) {
             // With no Manifest.db written, the summary has to come from the other files. The
             // check can stay empty because the loop already asserts that a summary exists and
             // that is_encrypted matches.
             b.encrypted = true;
             b.manifest_db = false;
         }),
            [](const BackupSummary&) {} },
        { "IncompleteNeverProbed", with([](FakeBackup& b) {
             // The file list does name WhatsApp, so the false below shows that an unfinished
             // snapshot's index has no say.
             b.snapshot_state = "uploading";
             b.files.push_back({ "AppDomain-net.whatsapp.WhatsApp", "x" });
         }),
            [](const BackupSummary& s) {
                EXPECT_FALSE(s.has_whatsapp);
                EXPECT_TRUE(s.is_incomplete);
                // The text is a reason followed by the state in brackets. Here the state is itself
                // the reason, so it appears twice.
                EXPECT_EQ(s.status_text, "SnapshotState=uploading (SnapshotState=uploading)");
            } },
        { "IncompleteWithoutManifests", with([](FakeBackup& b) {
             // Info.plist is still written, which is why the device name survives while the
             // encryption flag falls back to false.
             b.manifest_db = b.manifest_plist = false;
             b.snapshot_state.reset();
         }),
            [](const BackupSummary& s) {
                EXPECT_TRUE(s.is_incomplete);
                EXPECT_FALSE(s.is_encrypted);
                EXPECT_EQ(s.status_text, "Manifest.db and Manifest.plist missing (SnapshotState=unknown)");
                EXPECT_EQ(s.device_name, "Test iPhone");
            } },
        { "StatusOnly", with([](FakeBackup& b) {
             // Status.plist alone is enough for a summary. Its state reads finished, but the
             // missing manifests still make the backup incomplete, and the date comes from the
             // status.
             b.info = b.manifest_db = b.manifest_plist = false;
             b.status_date = utc_microseconds(2025, 1, 2, 3, 4, 5);
         }),
            [](const BackupSummary& s) {
                EXPECT_EQ(s.status_text, "Manifest.db and Manifest.plist missing (SnapshotState=finished)");
                EXPECT_EQ(s.device_name, std::nullopt);
                EXPECT_EQ(s.last_backup_date, "2025-01-02T03:04:05+00:00");
            } },
    };
    qt::TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one home, so each gets a folder of its own and no file of an earlier case
        // can leak into a later one.
        fs::path folder = home.root() / c.name;
        write_backup(folder, c.backup);
        auto summary = read_backup_summary(folder);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->is_encrypted, c.backup.encrypted);
        c.check(*summary);
    }
}

TEST(BackupSummary, EncryptedIndexNamingWhatsappIsNotProbed)
{
    qt::TempHome home;
    fs::path folder = home.root() / "enc";
    // A real index naming WhatsApp, behind a manifest that says encrypted.
    write_backup(folder, with([](FakeBackup& b) {
        b.files.push_back({ "AppDomain-net.whatsapp.WhatsApp", "x" });
    }));
    // The order of the two writes matters: the first puts the index in place, and the second, with
    // manifest_db off, changes the manifest to encrypted without replacing that index.
    write_backup(folder, with([](FakeBackup& b) {
        b.encrypted = true;
        b.manifest_db = false;
    }));
    auto summary = read_backup_summary(folder);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->is_encrypted);
    // Reading the leftover index would turn this true.
    EXPECT_FALSE(summary->has_whatsapp);
}

TEST(BackupSummary, FoldersWithoutSummary)
{
    qt::TempHome home;
    // Both manifests are present here and only Info.plist is absent, which gives no summary. The
    // StatusOnly case above also lacks Info.plist but gets one, because its manifests are missing
    // as well.
    write_backup(home.root() / "corrupt", with([](FakeBackup& b) { b.info = false; }));
    fs::create_directories(home.root() / "archive/Payload");
    fs::create_directories(home.root() / "plain");
    for (const char* name : { "corrupt", "archive", "plain", "missing" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_backup_summary(home.root() / name));
    }
    // A path ending in ".." names no folder of its own.
    write_backup(home.root() / "outer", {});
    fs::create_directories(home.root() / "outer/inner");
    // This resolves to "outer", a complete backup, so only the form of the path can make the read
    // fail.
    EXPECT_FALSE(read_backup_summary(home.root() / "outer/inner/.."));
    auto dotted = read_backup_summary((home.root() / "outer").string() + "/.");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->id, "outer");
}

TEST(BackupSummary, FolderId)
{
    struct Case {
        const char* path;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        { "/a/b", "b" },
        { "/a/b/", "b" },
        { "/a/b/.", "b" },
        { "b", "b" },
        { "/a/..", std::nullopt },
        { "/", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The test creates none of these folders; the id is worked out from the path text, with a
        // trailing slash or "/." ignored.
        EXPECT_EQ(backup_folder_id(c.path), c.id);
    }
}

TEST(BackupSummary, Rfc3339)
{
    struct Case {
        // May be negative. Counted from 1970, the 1969 case is -750'000, which has to split into
        // second -1 plus 250'000 microseconds; division that rounds towards zero would land in
        // 1970.
        std::int64_t micro;
        const char* text;
    };
    const Case cases[] = {
        { utc_microseconds(2025, 3, 14, 9, 26, 53), "2025-03-14T09:26:53+00:00" },
        { utc_microseconds(2025, 3, 14, 9, 26, 53, 100'000), "2025-03-14T09:26:53.100+00:00" },
        { utc_microseconds(2025, 3, 14, 9, 26, 53, 1), "2025-03-14T09:26:53.000001+00:00" },
        { utc_microseconds(1969, 12, 31, 23, 59, 59, 250'000), "1969-12-31T23:59:59.250+00:00" },
        { utc_microseconds(2001, 1, 1, 0, 0, 0), "2001-01-01T00:00:00+00:00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fraction has no digits, three or six, whichever is the shortest exact form: 0 prints
        // none, 100'000 prints .100 and 1 prints .000001.
        EXPECT_EQ(detail::format_rfc3339(c.micro), c.text);
    }
}

TEST(DeviceCatalog, DisplayNames)
{
    struct Case {
        const char* product_type;
        const char* shown;
    };
    const Case cases[] = {
        { "iPhone14,5", "iPhone 13" },
        { "iPhone", "iPhone 6 Plus" },
        { "iPad", "iPad Air (4th generation)" },
        { "iPad8,3", "iPad Pro (11-inch)" },
        { "iPhone17,5", "iPhone 16e" },
        { "iPad99,1", "Apple iPad99,1" },
        { "iPhone18,3", "Apple iPhone18,3" },
        { "Watch7,1", "Watch7,1" },
        { "iphone14,5", "iphone14,5" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_type);
        // A listed type gives its marketing name, and the bare family names "iPhone" and "iPad"
        // are listed too. An unlisted iPhone or iPad gets "Apple " in front, and other text comes
        // back unchanged. Case matters, so "iphone14,5" is not found.
        EXPECT_EQ(product_display_name(c.product_type), c.shown);
    }
}

TEST(DeviceCatalog, CompiledFromTheSharedFile)
{
    // Binary mode keeps line endings as they are, since the comparison below is byte for byte.
    std::ifstream in(quarnel::testing::source_dir() / "resources/device_catalog.json", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(device_catalog_text(), file);
    // With exceptions switched off, a syntax error yields a discarded value, so it fails this
    // check instead of throwing.
    EXPECT_FALSE(nlohmann::json::parse(file, nullptr, false).is_discarded());
}

TEST(DeviceCatalog, Shape)
{
    const auto& catalog = load_device_catalog();
    ASSERT_TRUE(catalog.is_object());
    // The rows the overview and the tests below name.
    for (const char* key : { "iPhone1,1", "iPhone9,1", "iPhone9,3", "iPhone7,1", "iPhone", "iPhone17,3",
             "iPhone17,5", "iPad", "iPad8,3", "iPad13,2", "iPad13,16", "iPhone14,5" }) {
        SCOPED_TRACE(key);
        // Stops the test on a missing row, because operator[] on a const json object has undefined
        // behaviour for an absent key, and the lookups further down use it.
        ASSERT_TRUE(catalog.contains(key));
    }
    // Maps an identifier to the variant it was first seen with, across all rows.
    std::map<std::string, nlohmann::ordered_json> variants;
    // The document's own order, which the parsed catalogue does not keep.
    auto document = nlohmann::ordered_json::parse(device_catalog_text());
    for (const auto& [key, entry] : document.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(entry.is_object());
        std::vector<std::string> fields;
        for (const auto& [field, value] : entry.items())
            fields.push_back(field);
        // Compares names and order together, so an extra, missing or moved field fails.
        EXPECT_EQ(fields, (std::vector<std::string> { "productType", "marketingName", "variants" }));
        EXPECT_EQ(entry["productType"], key);
        EXPECT_FALSE(entry["marketingName"].get<std::string>().empty());
        // Every model has pictures; that each is a served PNG is checked in
        // tests/app/device_pictures_test.cpp.
        EXPECT_FALSE(entry["variants"].empty());
        for (const auto& variant : entry["variants"]) {
            std::vector<std::string> variant_fields;
            for (const auto& [field, value] : variant.items())
                variant_fields.push_back(field);
            EXPECT_EQ(variant_fields,
                (std::vector<std::string> { "identifier", "colorId", "clearImage", "normalImage" }));
            std::string id = variant["identifier"];
            // Rows may repeat a variant (the family rows gather their models'),
            // but an identifier names one colour and one pair of pictures.
            auto [earlier, first_time] = variants.emplace(id, variant);
            // When the identifier is already there, emplace keeps the stored variant and returns
            // it, so a repeat is compared with the first occurrence.
            if (!first_time) {
                EXPECT_EQ(earlier->second, variant) << id;
            }
            EXPECT_TRUE(id.starts_with("com.apple."));
            EXPECT_EQ(variant["normalImage"], "/devices/" + id + ".png");
            std::string clear = variant["clearImage"];
            // A variant without a clear picture of its own points at the normal one, as iPhone1,1
            // does below.
            EXPECT_TRUE(clear == "/devices/" + id + "-clear.png" || clear == variant["normalImage"]);
        }
    }

    // The telling rows.
    const auto& first = catalog["iPhone1,1"]["variants"];
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["colorId"], "default");
    EXPECT_EQ(first[0]["normalImage"], "/devices/com.apple.iphone.png");
    EXPECT_EQ(first[0]["clearImage"], "/devices/com.apple.iphone.png");
    std::vector<std::string> colours;
    for (const auto& v : catalog["iPhone17,3"]["variants"]) {
        colours.push_back(v["colorId"]);
        EXPECT_EQ(v["clearImage"], "/devices/" + v["identifier"].get<std::string>() + "-clear.png");
    }
    // Colour ids are texts in catalogue order. Sorting them as text would put "18" before "2".
    EXPECT_EQ(colours, (std::vector<std::string> { "1", "2", "4", "9", "18" }));
    EXPECT_EQ(catalog["iPhone17,3"]["variants"][4]["identifier"], "com.apple.iphone-16-18");
    EXPECT_EQ(catalog["iPhone9,1"]["variants"], catalog["iPhone9,3"]["variants"]);
    // The family row's first picture fits its display name, iPhone 6 Plus; the iPad row below does
    // the same with iPad Air (4th generation).
    EXPECT_EQ(catalog["iPhone"]["variants"][0]["identifier"], "com.apple.iphone-6-plus-b4b5b9");
    EXPECT_EQ(catalog["iPad"]["variants"][0]["identifier"], "com.apple.ipad-air4-1");
    EXPECT_EQ(catalog["iPad13,16"]["variants"][0]["clearImage"], "/devices/com.apple.ipad-air5-1-clear.png");

    // Keys in the document's order: "iPhone" right after iPhone7,1, "iPad" after iPad13,2.
    std::vector<std::string> keys;
    for (const auto& [key, entry] : document.items())
        keys.push_back(key);
    ASSERT_EQ(keys.size(), catalog.size());
    EXPECT_EQ(keys.front(), "iPhone1,1");
    EXPECT_EQ(keys.back(), "iPhone17,5");
    // Needs a key that is present and not the last, or the step forward leaves the list. Both keys
    // used were asserted present above, and the last key is expected to be iPhone17,5.
    auto after = [&](const std::string& key) { return *(std::find(keys.begin(), keys.end(), key) + 1); };
    EXPECT_EQ(after("iPhone7,1"), "iPhone");
    EXPECT_EQ(after("iPad13,2"), "iPad");
}

TEST(DeviceCatalog, ParsedOnceAcrossThreads)
{
    // Sized before the threads start, so the vector never reallocates under them. Each thread
    // writes only its own element, which needs no lock.
    std::vector<const nlohmann::json*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &load_device_catalog(); });
    for (auto& thread : threads)
        thread.join();
    // Equal addresses mean that the threads share one parsed object rather than equal copies.
    for (const auto* catalog : seen)
        EXPECT_EQ(catalog, seen.front());
}
