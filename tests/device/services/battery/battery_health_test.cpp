// The battery health report: its verdict, its time stamps and the device's
// history file.
#include "command_call.h"
#include "details_test_support.h"
#include "device/services/battery/battery_health.h"
#include <algorithm>

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services::battery;
namespace qt = quarnel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One identifier serves as the serial number of the record, as the udid argument and as the stem
// of the history file's name, so the tests can work out the path <udid>_history.json themselves.
constexpr const char* udid = "00008110-0035000000000001";

// Health and cycles are passed through as given, and nullopt means that the device did not report
// the value. The battery level is fixed at 64, which the tests expect back as currentCapacity in
// the newest history record.
device::info::DeviceRecord device_record(
    std::optional<std::uint32_t> health, std::optional<std::uint32_t> cycles)
{
    device::info::DeviceRecord record;
    record.serial_number = udid;
    record.battery_level = 64;
    record.battery_health_percentage = health;
    record.battery_cycle_count = cycles;
    return record;
}

// 2026-12-16T06:30:00Z
const auto report_time = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'402'600));

// Records run from oldest to newest, with the index in the time stamp, so "old 0" at the front
// shows that nothing was dropped. currentCapacity is left out on purpose: the parser has to accept
// records that lack it.
std::string history_text(int records)
{
    json array = json::array();
    for (int i = 0; i < records; ++i)
        array.push_back({ { "timestamp", "old " + std::to_string(i) }, { "cycleCount", i },
            { "healthPercentage", nullptr } });
    return array.dump();
}

} // namespace

// The cases sit on both sides of each limit. Health below 80 or at least 1000 cycles asks for
// service; otherwise 500 cycles or more is normal wear, and fewer is excellent. A missing value
// never worsens the verdict, and the service text prints "Bilinmiyor" in its place.
TEST(BatteryVerdict, FollowsHealthAndCycles)
{
    struct Case {
        std::optional<std::uint32_t> health, cycles;
        const char* verdict;
    };
    const Case cases[] = {
        { 80, 999, "Normal: Kullanıma bağlı olağan eskime (Döngü: 999)" },
        { 79, {},
            "Servis Önerilir: Pil kapasitesi veya döngü sayısı yüksek (Döngü: Bilinmiyor, Sağlık: %79)" },
        { {}, 1000,
            "Servis Önerilir: Pil kapasitesi veya döngü sayısı yüksek (Döngü: 1000, Sağlık: %Bilinmiyor)" },
        { {}, 500, "Normal: Kullanıma bağlı olağan eskime (Döngü: 500)" },
        { 80, 499, "Mükemmel: Pil kondisyonu çok iyi durumda" },
        { {}, 499, "Mükemmel: Pil kondisyonu çok iyi durumda" },
        { {}, {}, "Mükemmel: Pil kondisyonu çok iyi durumda" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(battery_verdict(c.health, c.cycles), c.verdict);
}

// The fraction is left out when it is zero and otherwise has three, six or nine digits, the
// shortest group that loses nothing. So 1500us gives .001500 rather than .0015.
TEST(BatteryReport, TimeStampsInRfc3339)
{
    struct Case {
        std::chrono::nanoseconds after;
        const char* text;
    };
    const Case cases[] = {
        { 0ns, "2026-12-16T06:30:00+00:00" },
        { 120ms, "2026-12-16T06:30:00.120+00:00" },
        { 1500us, "2026-12-16T06:30:00.001500+00:00" },
        { 7ns, "2026-12-16T06:30:00.000000007+00:00" },
    };
    // Nanoseconds do not convert implicitly to a coarser clock duration, hence the cast. The 7ns
    // case needs a system clock that ticks in nanoseconds, since a coarser one would cut the
    // offset to zero.
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(
                      report_time + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.after)),
            c.text);
}

// Parsing is all or nothing: one bad record makes the whole text nullopt. A time stamp is
// required, other known fields may be absent, and unknown keys such as "extra" are ignored.
TEST(BatteryHistory, ReadsOnlyWellFormedFiles)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> records;
    };
    // An empty array is a valid history of zero records, which differs from nullopt. Numbers must
    // fit 32 unsigned bits: 4294967295 is accepted and 4294967296 is refused. The last case uses
    // an ordinary literal because a raw string would keep \xFF as four characters instead of one
    // byte.
    const Case cases[] = {
        { "Records",
            R"([{"timestamp":"t","cycleCount":4294967295,"healthPercentage":null,"extra":[1]},{"timestamp":"u"}])",
            2 },
        { "Empty", "[]", 0 },
        { "NotJson", "{oops", std::nullopt },
        { "NotAnArray", R"({"timestamp":"t"})", std::nullopt },
        { "RepeatedKey", R"([{"timestamp":"t","cycleCount":1,"cycleCount":2}])", std::nullopt },
        { "NoTimestamp", R"([{"cycleCount":1}])", std::nullopt },
        { "TimestampNotText", R"([{"timestamp":5}])", std::nullopt },
        { "Negative", R"([{"timestamp":"t","currentCapacity":-1}])", std::nullopt },
        { "TooLarge", R"([{"timestamp":"t","currentCapacity":4294967296}])", std::nullopt },
        { "Fraction", R"([{"timestamp":"t","currentCapacity":1.5}])", std::nullopt },
        { "TextAfter", R"([{"timestamp":"t"}] [])", std::nullopt },
        { "NotUtf8", "[{\"timestamp\":\"\xFF\"}]", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto history = parse_battery_history(c.text);
        // This has to stop the case on a mismatch, because the size check below dereferences
        // c.records on the strength of history alone.
        ASSERT_EQ(history.has_value(), c.records.has_value());
        if (history) {
            EXPECT_EQ(history->size(), *c.records);
        }
    }
}

// A missing or corrupt file starts a new history instead of failing the report. With 99 old
// records the new one makes 100 and "old 0" stays; with 100 it would make 101, so the oldest goes
// and "old 1" comes first.
TEST(BatteryHistory, AddsOneRecordPerReportUpToAHundred)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::size_t records;
        std::string first;
    };
    const Case cases[] = {
        { "NoFile", std::nullopt, 1, "2026-12-16T06:30:00+00:00" },
        { "Corrupt", "not json", 1, "2026-12-16T06:30:00+00:00" },
        { "Ninety-nine", history_text(99), 100, "old 0" },
        { "Hundred", history_text(100), 100, "old 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, or the file saved by one case would be the starting history
        // of the next.
        qt::TempHome home;
        auto path = home.data_home() / "Quarnel/BatteryInfo" / (std::string(udid) + "_history.json");
        if (c.file) qt::write_file(path, *c.file);
        auto report = make_battery_health_report({ device_record(90, 120) }, std::nullopt, report_time);
        ASSERT_TRUE(report) << report.error().text();
        ASSERT_EQ(report->history.size(), c.records);
        EXPECT_EQ(report->history.front().timestamp, c.first);
        // The record lists cycles before health, the reverse of device_record's arguments:
        // device_record(90, 120) becomes 120, 90 and then the level 64.
        BatteryHealthRecord newest { "2026-12-16T06:30:00+00:00", 120, 90, 64 };
        EXPECT_EQ(report->history.back(), newest);
        // Reading the file back shows that the history was saved as well as returned, and that a
        // corrupt file was replaced by one that parses.
        EXPECT_EQ(parse_battery_history(qt::read_file(path)), report->history);
        // Nothing else is left in the folder (no temporary file).
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

// The whole text is compared, so the key order, the null for an unknown health and the absence of
// a final line break are all part of the format. The udid is passed explicitly here, while the
// test above lets the report pick the device.
TEST(BatteryHistory, FileIsPrettyPrintedWithTwoBlanks)
{
    qt::TempHome home;
    auto report
        = make_battery_health_report({ device_record(std::nullopt, 3) }, std::string(udid), report_time);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(qt::read_file(home.data_home() / "Quarnel/BatteryInfo" / (std::string(udid) + "_history.json")),
        "[\n"
        "  {\n"
        "    \"timestamp\": \"2026-12-16T06:30:00+00:00\",\n"
        "    \"cycleCount\": 3,\n"
        "    \"healthPercentage\": null,\n"
        "    \"currentCapacity\": 64\n"
        "  }\n"
        "]");
}

// A udid that is given has to match a listed device; there is no fallback to another one, even if
// it is the only device connected.
TEST(BatteryReport, RefusesWhatItCannotName)
{
    qt::TempHome home;
    struct Case {
        std::vector<device::info::DeviceRecord> devices;
        std::optional<std::string> udid;
        const char* error;
    };
    const Case cases[] = {
        { {}, std::nullopt, "Bağlı cihaz bulunamadı / No connected device found" },
        { { device_record(90, 1) }, std::string(""), "Bağlı cihaz bulunamadı / No connected device found" },
        { { device_record(90, 1) }, std::string("00008110-OTHER"),
            "Bağlı cihaz bulunamadı / No connected device found" },
    };
    for (const auto& c : cases) {
        auto report = make_battery_health_report(c.devices, c.udid, report_time);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().text(), c.error);
    }
    // A serial number that would lead out of the BatteryInfo folder still yields a report with its
    // one new record, but no file may appear where "../" would have put it.
    auto odd = device_record(90, 1);
    odd.serial_number = "../escape";
    auto report = make_battery_health_report({ odd }, std::nullopt, report_time);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->history.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.data_home() / "Quarnel/escape_history.json"));
}

TEST(BatteryReport, ThroughTheCommand)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(udid) }));
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    auto answer = qt::call_command(app, "get_battery_health_report", { { "udid", udid } });
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto& report = answer["ok"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items())
        keys.push_back(key);
    std::ranges::sort(keys); // the answer's object keeps its keys sorted
    // The full key set is compared, so adding, renaming or dropping a field of the answer fails
    // here.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "currentCapacityPercent", "cycleCount", "designCapacityMah",
            "externalConnected", "history", "isCharging", "isFullyCharged", "maximumCapacityPercent",
            "timestamp", "udid", "verdict" }));
    // The simulated device's battery (tests/fixtures/devicesim/README.md).
    EXPECT_EQ(report["udid"], udid);
    EXPECT_EQ(report["currentCapacityPercent"], 87);
    EXPECT_EQ(report["cycleCount"], 412);
    // An unknown design capacity is sent as null; its key is still present, as the list above
    // requires.
    EXPECT_TRUE(report["designCapacityMah"].is_null());
    EXPECT_EQ(report["externalConnected"], true);
    EXPECT_EQ(report["history"].size(), 1u);
    // The command uses its own clock, so the test can't know the time. It can only require that
    // the report and its history record carry the same stamp.
    EXPECT_EQ(report["history"][0]["timestamp"], report["timestamp"]);
}
