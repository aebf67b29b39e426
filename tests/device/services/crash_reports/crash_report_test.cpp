// Crash reports as listed: the header facts and labels, and the UDID check.
#include "device/services/crash_reports/crash_headers.h"
#include "device/services/crash_reports/crash_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quarnel;
using namespace quarnel::device::services::crash_reports;
using namespace quarnel::crash_report_test;
using json = nlohmann::json;

TEST(CrashReport, ParsesDeviceHeaders)
{
    struct Case {
        const char* name;
        // Given as the first line of a file would be; the shared headers keep their newline, so
        // the parser has to accept one at the end.
        std::string line;
        // Supplies the process name when the header has none: the part before the first hyphen, so
        // "panic-full-2024..." gives "panic". Without a hyphen the whole name is used, extension
        // included, as with "stacks.ips".
        const char* file;
        std::optional<json> expected; // filename .. isJetsam without size; none: not a header
    };
    // A bug type given as a number counts as absent, so 188 without quotes yields the unknown
    // label and no panic flag. JSON that is not an object still makes a report with default
    // values, and its jetsam flag then comes from the file name; text that is not JSON makes none.
    const Case cases[] = {
        { "AppCrashNamesTheApp", app_crash_header, "MobileSafari-2024-05-01-101010.ips",
            json { { "bugType", "309" }, { "bugTypeLabel", "Uygulama Çökmesi (App Crash)" },
                { "timestamp", "2024-05-01 10:10:10.00 +0300" }, { "processName", "MobileSafari" },
                { "incidentId", "6C1E3C36-2B55-4A43-9D0F-4B6A0F1C2D3E" },
                { "osVersion", "iPhone OS 17.4.1 (21E236)" }, { "isPanic", false }, { "isJetsam", false } } },
        { "Ios14AppCrash", ios14_app_crash_header, "Maps-2020-11-20-091502.ips",
            json { { "bugType", "109" }, { "bugTypeLabel", "Uygulama Çökmesi (App Crash)" },
                { "timestamp", "2020-11-20 09:15:02.41 +0300" }, { "processName", "Maps" },
                { "incidentId", "9E0C2B7A-4D51-4B0F-8A43-2C6E1D3F5A70" },
                { "osVersion", "iPhone OS 14.2 (18B92)" }, { "isPanic", false }, { "isJetsam", false } } },
        { "JetsamFallsBackToTheFileName", jetsam_header, "JetsamEvent-2024-05-01-101010.ips",
            json { { "bugType", "298" }, { "bugTypeLabel", "Bellek Aşımı (Jetsam OOM)" },
                { "timestamp", "2024-05-01 10:10:10.00 +0300" }, { "processName", "JetsamEvent" },
                { "incidentId", "A1B2" }, { "osVersion", "iPhone OS 17.4.1 (21E236)" }, { "isPanic", false },
                { "isJetsam", true } } },
        { "KernelPanic", panic_header, "panic-full-2024-05-02-080000.000.ips",
            json { { "bugType", "210" }, { "bugTypeLabel", "Çekirdek Çökmesi (Kernel Panic)" },
                { "timestamp", "2024-05-02 08:00:00.00 +0300" }, { "processName", "panic" },
                { "incidentId", "P1" }, { "osVersion", "iPhone OS 17.4.1 (21E236)" }, { "isPanic", true },
                { "isJetsam", false } } },
        { "ProcNameWinsAndNumbersAreAbsent", R"({"bug_type":188,"procName":"kernel","name":"other"})",
            "x-1.ips",
            json { { "bugType", "Bilinmiyor" }, { "bugTypeLabel", "Olay Türü (Bilinmiyor)" },
                { "timestamp", "" }, { "processName", "kernel" }, { "incidentId", "" }, { "osVersion", "" },
                { "isPanic", false }, { "isJetsam", false } } },
        { "OtherCodesAreNamed", R"( {"bug_type":"145"} )", "stacks.ips",
            json { { "bugType", "145" }, { "bugTypeLabel", "Olay Türü (145)" }, { "timestamp", "" },
                { "processName", "stacks.ips" }, { "incidentId", "" }, { "osVersion", "" },
                { "isPanic", false }, { "isJetsam", false } } },
        { "NotAnObjectKeepsDefaults", "[1,2]", "JetsamEvent-1.ips",
            json { { "bugType", "Bilinmiyor" }, { "bugTypeLabel", "Olay Türü (Bilinmiyor)" },
                { "timestamp", "" }, { "processName", "JetsamEvent" }, { "incidentId", "" },
                { "osVersion", "" }, { "isPanic", false }, { "isJetsam", true } } },
        { "NotJson", "Incident Identifier: X", "a.crash", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = parse_ips_header(c.line, c.file);
        // Both sides must agree on whether there is a report, so after the next line the expected
        // JSON can be read as well.
        ASSERT_EQ(report.has_value(), c.expected.has_value());
        if (!report) continue;
        // The file name and size are put in here, so the table lists just what comes from the
        // header or is derived from the name.
        json expected = { { "filename", c.file } };
        expected.update(*c.expected);
        // The parser sees one line and not the file, so it leaves the size at 0. The listing tests
        // expect the real size after a fetch.
        expected["fileSizeBytes"] = 0;
        // Going through text and back gives both sides the same JSON type, in which the order of
        // keys plays no part in the comparison.
        json got = json::parse(to_json(*report).dump());
        EXPECT_EQ(got, json::parse(json(expected).dump()));
        // Checks the order that the comparison above can't see. A plain nlohmann json sorts its
        // keys and would begin with "bugType", so the report has to be written with its own order
        // kept.
        EXPECT_EQ(to_json(*report).begin().key(), "filename");
    }
}

// Each code of current and older systems' reports, and one no system writes.
TEST(CrashReport, LabelsTheCodesOfEverySystem)
{
    struct Case {
        const char* code;
        const char* label;
        bool panic;
        bool jetsam;
    };
    // App crashes, CPU overuse and kernel panics each have two codes that share a label. Code 1090
    // shows that the whole code is compared and not its first digits, which would match 109; like
    // 145, it gets the general label with the code in brackets.
    const Case cases[] = {
        { "309", "Uygulama Çökmesi (App Crash)", false, false },
        { "109", "Uygulama Çökmesi (App Crash)", false, false },
        { "298", "Bellek Aşımı (Jetsam OOM)", false, true },
        { "202", "CPU Kaynak Aşımı", false, false },
        { "198", "CPU Kaynak Aşımı", false, false },
        { "288", "Sistem Anlık Görüntüsü (Stackshot)", false, false },
        { "210", "Çekirdek Çökmesi (Kernel Panic)", true, false },
        { "188", "Çekirdek Çökmesi (Kernel Panic)", true, false },
        { "145", "Olay Türü (145)", false, false },
        { "1090", "Olay Türü (1090)", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto label = crash_bug_type_label(c.code);
        EXPECT_EQ(label.label, c.label);
        EXPECT_EQ(label.is_panic, c.panic);
        EXPECT_EQ(label.is_jetsam, c.jetsam);
    }
}

TEST(CrashReport, ChecksUdids)
{
    struct Case {
        std::string udid;
        const char* expected; // the trimmed UDID, or the error text
        bool ok;
    };
    // White space at the ends is removed first, including the no-break space, so a blank input is
    // reported as empty. The limit is 64 characters: 64 pass and 65 don't. Letters, digits and
    // hyphens are allowed, which refuses an underscore as well as the dots and slash of a path.
    const Case cases[] = {
        { " \t\u00a0", "Cihaz UDID boş olamaz", false },
        { std::string(65, 'a'), "Cihaz UDID uzunluğu sınırı aşıyor (maksimum 64 karakter)", false },
        { "abc_123", "Cihaz UDID geçersiz karakterler içeriyor (sadece alfanumerik ve tire izinlidir)",
            false },
        { "../etc", "Cihaz UDID geçersiz karakterler içeriyor (sadece alfanumerik ve tire izinlidir)",
            false },
        { " abc-123 ", "abc-123", true },
        { std::string(64, 'Z'), "", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        auto got = validate_device_udid(c.udid);
        // Has to hold before the branches below, one of which reads the value and the other the
        // error.
        ASSERT_EQ(got.has_value(), c.ok);
        // An empty expected text in an accepted case means the UDID should come back as given.
        // That spares writing out the 64 letters again.
        if (c.ok)
            EXPECT_EQ(*got, *c.expected ? c.expected : c.udid);
        else
            EXPECT_EQ(got.error().text(), c.expected);
    }
}
