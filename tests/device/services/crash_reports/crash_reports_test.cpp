// Crash reports: the header facts and labels, the UDID check, and the fetch
// from the simulated device, whose mover fills the copy area only once it
// has been connected to.
#include "device/services/crash_reports/crash_headers.h"
#include "device/services/crash_reports/crash_reports.h"
#include "link_test_support.h"
#include "tree_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::device::services::crash_reports;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using namespace quarnel::crash_report_test;
using json = nlohmann::json;

namespace {

// Names both the simulated device and its folder in the cache, so a copy prepared in that folder
// belongs to the device the tests fetch from.
constexpr const char* udid = "00008110-000A1B2C3D4E801E";

// Describes one device whose mover has the given files waiting. Entries of the second argument are
// merged over the mover's own, so a case can add a delay or another ping message, and a "pending"
// entry there would replace the files.
json crash_device(json pending, json extra_mover = json::object())
{
    json mover = { { "pending", std::move(pending) } };
    mover.update(extra_mover);
    return { { "devices",
        json::array(
            { { { "udid", udid }, { "services", { { "com.apple.crashreportmover", mover } } } } }) } };
}

fs::path device_folder(qt::SimulatedUsbmuxd& usbmuxd)
{
    return usbmuxd.home().cache_home() / "Quarnel" / "crashreports" / udid;
}

// The device folder and the root as a fetch makes them.
void make_private(const fs::path& folder)
{
    // Creates what lies above the reports root with ordinary modes. The root and then the device
    // folder are made by mkdir with mode 0700, parent first. mkdir fails on a folder that exists,
    // so call this once, before a fetch.
    fs::create_directories(folder.parent_path().parent_path());
    for (const fs::path& path : { folder.parent_path(), folder })
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

// Keeps the order of the reports, so comparing the result also checks the sorting.
std::vector<std::string> names_of(const std::vector<CrashReport>& reports)
{
    std::vector<std::string> names;
    for (const auto& report : reports)
        names.push_back(report.filename);
    return names;
}

} // namespace

TEST(CrashReports, CopiesOnlyWhatTheMoverMovedAndListsByNameDescending)
{
    // Files ending in .ips or .crash are wanted. The upper-case .IPS, the .txt file and the report
    // inside a folder are there to be left out.
    qt::SimulatedUsbmuxd usbmuxd(crash_device({
        { "b-1.ips", app_crash_header },
        { "a-2.ips", "not json\nsecond line" },
        { "c.crash", "Incident Identifier: C" },
        { "JetsamEvent-2024-05-01-101010.ips", "{\"timestamp\":\"t\"}\n{}" },
        { "report.txt", "ignored" },
        { "x.IPS", "ignored" },
        { "Retired/deep.ips", "not entered" },
    }));
    // A report copied by an earlier fetch is listed again; a link planted
    // under a report's name is replaced, never written through.
    fs::path folder = device_folder(usbmuxd);
    fs::path outside = usbmuxd.home().root() / "outside.txt";
    // The content is compared after the fetch: had the copy followed the link, this text would be
    // gone.
    qt::write_file(outside, "keep");
    make_private(folder);
    fs::create_symlink(outside, folder / "a-2.ips");

    auto reports = get_device_crash_reports(std::string(udid));
    ASSERT_TRUE(reports) << reports.error().text();
    // Descending by character code, so the capital J of JetsamEvent comes after the lower-case
    // names.
    EXPECT_EQ(names_of(*reports),
        (std::vector<std::string> { "c.crash", "b-1.ips", "a-2.ips", "JetsamEvent-2024-05-01-101010.ips" }));
    EXPECT_EQ(qt::read_file(outside), "keep");
    // The link itself has given way to a regular file that holds the device's content.
    EXPECT_FALSE(fs::is_symlink(folder / "a-2.ips"));
    EXPECT_EQ(qt::read_file(folder / "a-2.ips"), "not json\nsecond line");

    // The last entry is the JetsamEvent file. Its header has a timestamp but no bug type, so the
    // label is the unknown one while the flag and process name come from the file name.
    const auto& jetsam = reports->back();
    EXPECT_EQ(jetsam.bug_type, "Bilinmiyor");
    EXPECT_EQ(jetsam.bug_type_label, "Olay Türü (Bilinmiyor)");
    EXPECT_EQ(jetsam.process_name, "JetsamEvent");
    EXPECT_EQ(jetsam.timestamp, "t");
    EXPECT_TRUE(jetsam.is_jetsam);
    EXPECT_EQ((*reports)[1].process_name, "MobileSafari");
    // The file consists of the header alone, so its size is the header's length, newline included.
    EXPECT_EQ((*reports)[1].file_size_bytes, std::string(app_crash_header).size());
    // A .crash file has no JSON header, yet it is listed: the label is the unknown one and the
    // process name is the full file name.
    EXPECT_EQ((*reports)[0].bug_type_label, "Olay Türü (Bilinmiyor)");
    EXPECT_EQ((*reports)[0].process_name, "c.crash");

    struct stat info { };
    for (const fs::path& private_folder : { folder, folder.parent_path() }) {
        // lstat doesn't follow links, so the mode read is that of the entry itself.
        ASSERT_EQ(::lstat(private_folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << private_folder;
    }
    // The copy area is listed at its root, after the mover's ping.
    auto listings = qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 3 } });
    // A single listing also shows that the Retired folder was not opened.
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0]["path"], "/");
    EXPECT_EQ(listings[0]["service"], "com.apple.crashreportcopymobile");
}

TEST(CrashReports, WaitsForThePingAndSkipsOversizedFiles)
{
    struct Case {
        const char* name;
        json mover;
        // The file is 500 bytes long, so a cap of 1000 lets it through and a cap of 100 leaves it
        // out.
        std::uint64_t cap;
        std::vector<std::string> expected;
    };
    // The length 5 keeps the NUL that ends the ping in the first message. An oversized file and a
    // missing ping are not errors: the fetch succeeds with an empty list.
    const Case cases[] = {
        { "PingWithNul", { { "message", std::string("ping\0", 5) } }, 1000, { "small.ips" } },
        { "Oversized", json::object(), 100, {} },
        // A mover that never pings has moved nothing yet.
        { "NoPing", { { "delay", 3 } }, 1000, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator with its own home for each case, so a report copied in one is not listed
        // again as an earlier copy in the next.
        qt::SimulatedUsbmuxd usbmuxd(crash_device({ { "small.ips", { { "size", 500 } } } }, c.mover));
        CrashFetchOptions options;
        // Short, so that the case without a ping doesn't hold up the test.
        options.ping_wait = std::chrono::milliseconds(500);
        options.max_report_bytes = c.cap;
        auto reports = get_device_crash_reports(std::string(udid), options);
        ASSERT_TRUE(reports) << reports.error().text();
        EXPECT_EQ(names_of(*reports), c.expected);
    }
}

// The folders are the program's own: one that others may enter (made by an
// earlier version, a restore or a umask of 022) gets mode 0700 again and its
// reports are listed; a link in the folder's place is refused in words that
// say so.
TEST(CrashReports, RepairsItsFoldersModeOrSaysWhatIsWrong)
{
    // With no device there is nothing to copy, so what gets listed was already in the folder.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", json::array() } });
    fs::path folder = device_folder(usbmuxd);
    fs::create_directories(folder);
    // The mode is set explicitly, because the one create_directories leaves depends on the umask
    // of whoever runs the test.
    for (const fs::path& path : { folder, folder.parent_path() })
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    qt::write_file(folder / "old-1.ips", panic_header);

    auto reports = get_device_crash_reports(std::string(udid));
    ASSERT_TRUE(reports) << reports.error().text();
    EXPECT_EQ(names_of(*reports), std::vector<std::string> { "old-1.ips" });
    struct stat info { };
    for (const fs::path& path : { folder, folder.parent_path() }) {
        // Checked for the device folder and for the reports root above it: both must have been
        // narrowed from 0755.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }

    fs::path elsewhere = usbmuxd.home().root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The folder used when no UDID is given. The link leads to a directory that exists, so the
    // refusal is about the link and not about a missing target.
    fs::path unassigned = folder.parent_path() / "_unassigned";
    fs::create_directory_symlink(elsewhere, unassigned);
    auto refused = get_device_crash_reports(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
        "Hedef klasör oluşturulamadı: " + unassigned.string()
            + " is a symbolic link, not a folder of this program");
}

TEST(CrashReports, ListsEarlierCopiesWithoutADevice)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", json::array() } });
    fs::path folder = device_folder(usbmuxd);
    // The folders already have mode 0700, so this test doesn't depend on the repair of modes.
    make_private(folder);
    qt::write_file(folder / "old-1.ips", panic_header);

    auto reports = get_device_crash_reports(std::string(udid));
    ASSERT_TRUE(reports) << reports.error().text();
    ASSERT_EQ(names_of(*reports), std::vector<std::string> { "old-1.ips" });
    EXPECT_TRUE((*reports)[0].is_panic);

    // Without a UDID the other folder is read, so the old report above is not in the list. The
    // folder is created even though it stays empty.
    auto unassigned = get_device_crash_reports(std::nullopt);
    ASSERT_TRUE(unassigned) << unassigned.error().text();
    EXPECT_TRUE(unassigned->empty());
    EXPECT_TRUE(fs::is_directory(folder.parent_path() / "_unassigned"));
    // No device was attached, so there must be no lockdown traffic at all.
    EXPECT_TRUE(qt::log_entries(usbmuxd.sim(), { { "channel", "lockdown" } }).empty());
}

TEST(CrashReports, ReadsOneReportByItsFinalName)
{
    // A temporary home is enough, as reading a stored report needs no device.
    qt::TempHome home;
    fs::path folder = home.cache_home() / "Quarnel" / "crashreports" / udid;
    fs::create_directories(folder);
    qt::write_file(folder / "x.ips", "report text");
    // The bytes FF and FE never occur in UTF-8, so this file can't be returned as text.
    qt::write_file(folder / "bad.ips", "\xff\xfe");
    struct Case {
        const char* filename;
        const char* expected;
        bool ok;
    };
    // The last part of the path alone is used, so "../../secret/x.ips" reads x.ips from the
    // device's own folder. When that part is ".." or empty, the name is refused before any file is
    // looked for, with a different text than for a missing file.
    const Case cases[] = {
        { "../../secret/x.ips", "report text", true },
        { "x.ips", "report text", true },
        { "..", "Geçersiz dosya adı", false },
        { "a/..", "Geçersiz dosya adı", false },
        { "", "Geçersiz dosya adı", false },
        { "missing.ips", "Hata raporu dosyası bulunamadı", false },
        { "bad.ips", "Rapor okunamadı: stream did not contain valid UTF-8", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        auto got = get_crash_report_content(c.filename, std::string(udid));
        ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().text());
        EXPECT_EQ(c.ok ? *got : got.error().text(), c.expected);
    }
    // The file name is a good one, so the error shows that the UDID is checked here as well.
    EXPECT_EQ(get_crash_report_content("x.ips", std::string(65, 'a')).error().text(),
        "Cihaz UDID uzunluğu sınırı aşıyor (maksimum 64 karakter)");
}
