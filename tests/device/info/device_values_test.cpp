// How values read from a device become a DeviceRecord: number rules,
// precedence of the sources, carriers, and the battery file.
#include "details_test_support.h"
#include "device/info/battery_info_file.h"
#include "device/info/device_details.h"
#include "device/info/device_details_internal.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::info;
namespace info_detail = quarnel::device::info::detail;
using core::PlistDict;
using core::PlistInteger;
using core::PlistValue;
using device::transport::LockdownValueMap;
namespace qt = quarnel::testing;

namespace {

constexpr const char* udid = "00008110-000A1B2C3D4E5F60";

// Places a battery file where battery_file_path looks for this udid. The body goes in as it
// stands, so it must be well-formed pairs of key and value elements.
void write_battery_file(const qt::TempHome& home, const std::string& dict_body)
{
    qt::write_file(home.data_home() / "Quarnel/BatteryInfo" / (std::string(udid) + ".plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dict_body
            + "</dict></plist>\n");
}

// Assembling also looks up the battery file for the given udid, so a caller needs a TempHome
// alive, and any file written, before this call.
nlohmann::json record_json(const info_detail::DetailSources& sources)
{
    return nlohmann::json::parse(to_json(info_detail::assemble_device_record(sources)).dump());
}

} // namespace

// Surrounding white space and one leading plus are accepted; anything else besides digits makes
// the whole text no value.
TEST(ParsePercentage, ReadsTrimmedUnsignedUpToHundred)
{
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    // 4294967296 is 2^32: kept in 32 bits it would wrap to 0 and pass as a valid percentage, so
    // overflow has to be noticed while parsing. "101" fits the type but exceeds the range, and "8
    // 7" shows that only the ends are trimmed.
    const Case cases[] = {
        { "87", 87 },
        { " 87\t\n", 87 },
        { "+87", 87 },
        { "0", 0 },
        { "100", 100 },
        { "101", std::nullopt },
        { "-5", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "8 7", std::nullopt },
        { "87%", std::nullopt },
        { "++1", std::nullopt },
        { "4294967296", std::nullopt },
        { "0087", 87 },
        { "87.0", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_percentage(c.text), c.expected);
    }
}

// Unlike parse_percentage, these parsers do not trim: a space on either side makes the text no
// number. A leading plus is still allowed.
TEST(DeviceValues, NumberTexts)
{
    // The largest value that fits must be read and the next one refused, not wrapped; the 64-bit
    // pair below does the same.
    EXPECT_EQ(info_detail::parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(info_detail::parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(info_detail::parse_u32(" 1"), std::nullopt);
    EXPECT_EQ(info_detail::parse_u64("+18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(info_detail::parse_u64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(info_detail::parse_u64("900 "), std::nullopt);
    struct Real {
        const char* text;
        std::optional<double> expected;
    };
    // The standard conversion functions read "inf" and "nan" as doubles, so refusing them takes a
    // check of its own. A plus sign may not be followed by a second sign. The accepted values are
    // exactly representable, which is why a plain equality check works.
    const Real reals[] = {
        { "3980", 3980.0 },
        { "+3.5", 3.5 },
        { "1e3", 1000.0 },
        { "-2", -2.0 },
        { "+-2", std::nullopt },
        { " 3", std::nullopt },
        { "3 ", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(info_detail::parse_real(c.text), c.expected);
    }
}

// Health is raw / design in percent, rounded and capped at 100. Both capacities must be present
// and above zero, otherwise there is no value.
TEST(DeviceValues, HealthFromCapacities)
{
    struct Case {
        std::optional<double> raw, design;
        std::optional<std::uint32_t> expected;
    };
    // In the last row 3050 / 3227 is about 94.5 %, just above the half, so it rounds up to 95. A
    // raw capacity of 0 gives no value instead of 0 %, and a design of 0 must not be divided by.
    const Case cases[] = {
        { 3980, 4000, 100 }, // 99.5 rounds away from zero
        { 3979, 4000, 99 },
        { 4200, 4000, 100 }, // capped
        { 3000, 0, std::nullopt },
        { 0, 4000, std::nullopt },
        { -1, 4000, std::nullopt },
        { std::nullopt, 4000, std::nullopt },
        { 3050, 3227, 95 },
    };
    for (const auto& c : cases) {
        // -99 only marks a missing capacity in the failure message; the function under test gets
        // the empty optional.
        SCOPED_TRACE(::testing::Message() << c.raw.value_or(-99) << "/" << c.design.value_or(-99));
        EXPECT_EQ(info_detail::health_from_capacities(c.raw, c.design), c.expected);
    }
}

// Each field is kept only when the property-list type fits. A wrong type empties that one field
// and leaves the others alone.
TEST(DeviceValues, FirstReadKeepsTypedValues)
{
    core::PlistDict inner;
    inner.set("DeviceName", "Ayşe's iPhone");
    inner.set("ProductType", core::PlistValue(core::PlistInteger::from_unsigned(5))); // not a string: dropped
    inner.set("HardwareModel", "D17AP");
    // This is 4294967338. The first read cuts it down to 42, whereas read_battery_values treats an
    // integer beyond 32 bits as no value; the two rules differ and must not be mixed up.
    inner.set(
        "BatteryCurrentCapacity", core::PlistValue(core::PlistInteger::from_unsigned((1ull << 32) + 42)));
    inner.set("BatteryIsCharging", "true"); // not a boolean: dropped
    core::PlistDict reply;
    reply.set("Value", inner);
    // A second name outside Value, to show that the inner dictionary is the one read when it is
    // present.
    reply.set("DeviceName", "outer");
    auto values = info_detail::first_read_values(core::PlistValue(reply));
    EXPECT_EQ(values.device_name, "Ayşe's iPhone");
    EXPECT_EQ(values.product_type, std::nullopt);
    EXPECT_EQ(values.hardware_model, "D17AP");
    EXPECT_EQ(values.battery_current_capacity, 42u); // the low 32 bits
    EXPECT_EQ(values.battery_is_charging, std::nullopt);

    // With no Value entry the reply itself is taken as the dictionary of values.
    core::PlistDict flat;
    flat.set("DeviceName", "flat");
    // A negative integer becomes no value; it must not turn into 4294967295.
    flat.set("BatteryCurrentCapacity", core::PlistValue(core::PlistInteger::from_signed(-1)));
    flat.set("BatteryIsCharging", true);
    auto top = info_detail::first_read_values(core::PlistValue(flat));
    EXPECT_EQ(top.device_name, "flat");
    EXPECT_EQ(top.battery_current_capacity, std::nullopt);
    EXPECT_EQ(top.battery_is_charging, true);

    // A reply that is no dictionary at all gives an empty result, not a failure.
    auto none = info_detail::first_read_values(core::PlistValue("not a dictionary"));
    EXPECT_EQ(none.device_name, std::nullopt);
}

TEST(DeviceRecordJson, NothingReadGivesNulls)
{
    // The fresh home makes sure that no battery file is found for this udid, which would fill two
    // of the fields.
    qt::TempHome home;
    info_detail::DetailSources sources;
    sources.device_id = 7;
    sources.udid = udid;
    sources.connection_type = "USB";
    auto json = to_json(info_detail::assemble_device_record(sources));
    EXPECT_EQ(qt::keys_of(json), qt::device_record_keys());
    EXPECT_EQ(json["deviceId"], 7);
    EXPECT_EQ(json["serialNumber"], udid);
    EXPECT_EQ(json["connectionType"], "USB");
    EXPECT_EQ(json["isPaired"], false);
    // Only id, serial number, connection type and the paired flag are always set. The other 29 of
    // the record's 33 keys must be present as null, so adding a key to the record means raising
    // this count.
    int nulls = 0;
    for (const auto& item : json.items())
        nulls += item.value().is_null() ? 1 : 0;
    EXPECT_EQ(nulls, 29);
}

// Only letter case is ignored: the value is not trimmed, so "network " with its trailing space
// does not match.
TEST(DeviceRecordJson, NetworkConnectionIgnoresAsciiCase)
{
    EXPECT_TRUE(is_network_connection("Network"));
    EXPECT_TRUE(is_network_connection("NETWORK"));
    EXPECT_TRUE(is_network_connection("network"));
    EXPECT_FALSE(is_network_connection("USB"));
    EXPECT_FALSE(is_network_connection("network "));
    EXPECT_FALSE(is_network_connection(""));
}

// Each row gives what the sources hold and the record's keys it must show.
TEST(AssembleDeviceRecord, SourcesAndPrecedence)
{
    struct Case {
        const char* name;
        // Texts from the main map, the first choice for each field except the carriers. An
        // unusable text makes the next source count: level "101" falls back to the first read's
        // 55. Flags are true only for "true" in any letter case, so "yes" gives false. Free space
        // above the total leaves used space null: 250 - 900 would wrap around in unsigned
        // arithmetic.
        LockdownValueMap main;
        // Values read inside the session. They fill keys the main map lacks, as in
        // MainMapWinsOverPaired, where the phone number stays "main" but the time zone is added.
        // Carrier names are taken from here alone, so a CarrierName in the main map is not used.
        LockdownValueMap paired;
        // The typed first read is the fallback for name, battery level and charging flag. An empty
        // DeviceName counts as missing, so "First Name" is kept, whereas an empty BuildVersion
        // passes through as an empty text.
        info_detail::FirstReadValues first;
        // The file is the weakest source. A count of 10001 from the device is over the limit of
        // 10000, so the file's 312 is used; a usable 5 is kept against the file's 9. The limit
        // applies to the file as well. In the file, too, the first key present decides: a textual
        // MaxCapacity gives no health, even with a good BatteryHealthPercentage next to it.
        const char* battery_file; // dict body of the battery file, or null
        const char* expected; // a subset of the record's JSON
    };
    // Used by the rows that need a fallback. Level 55 differs from each level in the main maps, so
    // the source of the result is plain.
    info_detail::FirstReadValues first_named;
    first_named.device_name = "First Name";
    first_named.battery_current_capacity = 55;
    first_named.battery_is_charging = true;
    // Carriers are searched in key order and the first two different ones found fill the slots. In
    // TwoCarriersInKeyOrder, PhoneCarrier1 ("Avea", shown as Türk Telekom) comes before
    // PhoneCarrier2 (Turkcell), although it is listed second. SIM1IsEmbedded and SIM2IsEmbedded
    // then label the slots, and a missing flag means a physical SIM. Two keys that name the same
    // carrier fill one slot, and an unknown name takes none.
    const Case cases[] = {
        { "EmptyNameKeepsFirstRead", { { "DeviceName", "" }, { "BuildVersion", "" } }, {}, first_named,
            nullptr, R"({"name":"First Name","buildVersion":""})" },
        { "MapNameWins", { { "DeviceName", "Map Name" } }, {}, first_named, nullptr,
            R"({"name":"Map Name"})" },
        { "BatteryLevelFromMap", { { "BatteryCurrentCapacity", "87" } }, {}, first_named, nullptr,
            R"({"batteryLevel":87})" },
        { "BatteryLevelOverHundredFallsBack", { { "BatteryCurrentCapacity", "101" } }, {}, first_named,
            nullptr, R"({"batteryLevel":55})" },
        { "NegativeBatteryLevelFallsBackToNothing", { { "BatteryCurrentCapacity", "-5" } }, {}, {}, nullptr,
            R"({"batteryLevel":null})" },
        { "ChargingFlags",
            { { "BatteryIsCharging", "TRUE" }, { "FullyCharged", "false" }, { "ExternalConnected", "yes" },
                { "PasswordProtected", "True" } },
            {}, first_named, nullptr,
            R"({"isCharging":true,"isFullyCharged":false,"externalConnected":false,"isPasswordProtected":true})" },
        { "ChargingFromFirstRead", {}, {}, first_named, nullptr,
            R"({"isCharging":true,"isFullyCharged":null})" },
        { "HealthRoundsHalfUp", { { "NominalChargeCapacity", "3980" }, { "DesignCapacity", "4000" } }, {}, {},
            nullptr, R"({"batteryHealthPercentage":100})" },
        { "HealthRoundsDown", { { "NominalChargeCapacity", "3979" }, { "DesignCapacity", "4000" } }, {}, {},
            nullptr, R"({"batteryHealthPercentage":99})" },
        { "HealthFromRawMaxWithoutNominal",
            { { "AppleRawMaxCapacity", "2000" }, { "DesignCapacity", "4000" } }, {}, {}, nullptr,
            R"({"batteryHealthPercentage":50})" },
        { "ZeroDesignUsesReportedPercent", { { "DesignCapacity", "0" }, { "MaximumCapacityPercent", "88" } },
            {}, {}, nullptr, R"({"batteryHealthPercentage":88})" },
        { "UnreadableReportedPercentIgnoresOlderKey",
            { { "MaximumCapacityPercent", "n/a" }, { "BatteryHealthPercentage", "90" } }, {}, {}, nullptr,
            R"({"batteryHealthPercentage":null})" },
        { "ReportedPercentOutOfRange", { { "MaximumCapacityPercent", "101" } }, {}, {}, nullptr,
            R"({"batteryHealthPercentage":null})" },
        { "HealthPercentFallback", { { "BatteryHealthPercentage", " 90 " } }, {}, {}, nullptr,
            R"({"batteryHealthPercentage":90})" },
        { "CycleCountAtLimit", { { "CycleCount", " 10000 " } }, {}, {}, nullptr,
            R"({"batteryCycleCount":10000})" },
        { "CycleCountOverLimitUsesFile", { { "CycleCount", "10001" } }, {}, {},
            "<key>CycleCount</key><integer>312</integer>", R"({"batteryCycleCount":312})" },
        { "BatteryCycleCountFallback", { { "BatteryCycleCount", "+412" } }, {}, {}, nullptr,
            R"({"batteryCycleCount":412})" },
        { "FileTextHealthGivesNone", {}, {}, {},
            "<key>MaxCapacity</key><string>90</string><key>BatteryHealthPercentage</key><integer>90</"
            "integer>",
            R"({"batteryHealthPercentage":null})" },
        { "FileHealthFallback", {}, {}, {},
            "<key>BatteryHealthPercentage</key><integer>90</integer><key>CycleCount</key><integer>10001</"
            "integer>",
            R"({"batteryHealthPercentage":90,"batteryCycleCount":null})" },
        { "FileDoesNotReplaceDeviceValues", { { "MaximumCapacityPercent", "91" }, { "CycleCount", "5" } }, {},
            {}, "<key>MaxCapacity</key><integer>10</integer><key>CycleCount</key><integer>9</integer>",
            R"({"batteryHealthPercentage":91,"batteryCycleCount":5})" },
        { "DiskUsage", { { "TotalDiskCapacity", "900" }, { "TotalDataAvailable", "250" } }, {}, {}, nullptr,
            R"({"totalDiskBytes":900,"freeDiskBytes":250,"usedDiskBytes":650})" },
        { "MoreFreeThanTotal", { { "TotalDiskCapacity", "250" }, { "TotalDataAvailable", "900" } }, {}, {},
            nullptr, R"({"totalDiskBytes":250,"freeDiskBytes":900,"usedDiskBytes":null})" },
        { "DiskWithSpaceIsNoNumber", { { "TotalDiskCapacity", " 900" }, { "TotalDataAvailable", "250" } }, {},
            {}, nullptr, R"({"totalDiskBytes":null,"freeDiskBytes":250,"usedDiskBytes":null})" },
        { "MainMapWinsOverPaired", { { "PhoneNumber", "main" } },
            { { "PhoneNumber", "paired" }, { "TimeZone", "Europe/Istanbul" } }, {}, nullptr,
            R"({"phoneNumber":"main","timeZone":"Europe/Istanbul"})" },
        { "PairedIdentity", {},
            { { "InternationalMobileEquipmentIdentity", "356789012345678" }, { "ChipID", "33056" },
                { "imei2", "no" } },
            {}, nullptr, R"({"imei":"356789012345678","imei2":null,"chipId":"33056"})" },
        { "CarrierOnMainMapIsNotUsed", { { "CarrierName", "Vodafone TR" } }, {}, {}, nullptr,
            R"j({"carrierName":null})j" },
        { "CarrierEsim", {}, { { "CarrierBundleName", "Vodafone TR" }, { "SIM1IsEmbedded", "True" } }, {},
            nullptr, R"j({"carrierName":"Vodafone (eSIM)","carrierName2":null})j" },
        { "CarrierPhysicalSim", {}, { { "CarrierBundleName", "Vodafone TR" } }, {}, nullptr,
            R"j({"carrierName":"Vodafone (Fiziksel SIM)"})j" },
        { "OneCarrierOnce", {}, { { "CarrierA", "Turkcell" }, { "OtherKey", "Turkcell Superonline" } }, {},
            nullptr, R"j({"carrierName":"Turkcell (Fiziksel SIM)","carrierName2":null})j" },
        { "TwoCarriersInKeyOrder", {},
            { { "PhoneCarrier2", "Turkcell" }, { "PhoneCarrier1", "Avea" }, { "SIM1IsEmbedded", "false" },
                { "SIM2IsEmbedded", "true" } },
            {}, nullptr,
            R"j({"carrierName":"Türk Telekom (Fiziksel SIM)","carrierName2":"Turkcell (eSIM)"})j" },
        { "BundleIdentifierNamesCarrier", {}, { { "CFBundleIdentifier", "com.apple.Verizon_US" } }, {},
            nullptr, R"j({"carrierName":"Verizon (Fiziksel SIM)"})j" },
        { "UnrelatedKeyIsNotACarrier", {}, { { "SomeName", "T-Mobile" } }, {}, nullptr,
            R"j({"carrierName":null})j" },
        { "UnknownCarrierPassedOver", {}, { { "CarrierName", "Unknown Telco" }, { "CarrierX", "AT&T" } }, {},
            nullptr, R"j({"carrierName":"AT&T (Fiziksel SIM)"})j" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each row, so that a battery file written for one row cannot supply values to
        // the next.
        qt::TempHome home;
        // Has to come before record_json, because the file is looked up while the record is
        // assembled.
        if (c.battery_file) write_battery_file(home, c.battery_file);
        info_detail::DetailSources sources;
        sources.device_id = 3;
        sources.udid = udid;
        sources.connection_type = "USB";
        // A row counts as paired exactly when it supplies session values.
        sources.is_paired = !c.paired.empty();
        sources.first = c.first;
        sources.main = c.main;
        sources.paired = c.paired;
        auto json = record_json(sources);
        auto expected = nlohmann::json::parse(c.expected);
        // Only the keys named in the row are compared, so a row says nothing about the rest of the
        // record.
        for (const auto& item : expected.items())
            EXPECT_EQ(json[item.key()], item.value()) << item.key();
    }
}

// Four known carriers compete for two slots. The choice must follow the keys, so that the same
// device shows the same names on each read.
TEST(CarrierNames, SameChoiceWhateverTheInsertionOrder)
{
    LockdownValueMap forward, backward;
    const std::pair<std::string, std::string> entries[] = { { "CarrierA", "Vodafone" },
        { "CarrierB", "Turkcell" }, { "CarrierC", "Verizon" }, { "CarrierD", "T-Mobile" } };
    for (const auto& entry : entries)
        forward.insert(entry);
    // The same entries, last one first.
    for (auto it = std::rbegin(entries); it != std::rend(entries); ++it)
        backward.insert(*it);
    auto a = info_detail::carrier_names(forward);
    auto b = info_detail::carrier_names(backward);
    // CarrierA and CarrierB sort first; Verizon and T-Mobile find no free slot and are dropped.
    EXPECT_EQ(a.first, "Vodafone (Fiziksel SIM)");
    EXPECT_EQ(a.second, "Turkcell (Fiziksel SIM)");
    // The checks above fix the forward result and these tie the backward one to it, so both are
    // covered.
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
}

// The udid becomes a file name, so it has to be a plain name that stays directly inside the
// battery folder. Otherwise there is no path at all.
TEST(BatteryFile, ReadOnlyForPlainNamesAndDictionaries)
{
    qt::TempHome home;
    auto folder = home.data_home() / "Quarnel/BatteryInfo";
    EXPECT_EQ(battery_file_path(udid), folder / (std::string(udid) + ".plist"));
    // An empty name, the two dot names and names with a slash are refused outright, not cleaned up
    // into something usable.
    for (const char* bad : { "", ".", "..", "a/b", "../x" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(battery_file_path(bad), std::nullopt);
    }
    // The length is given explicitly: built from the literal alone, the view would end at the null
    // character and hold just "a", a valid name.
    EXPECT_EQ(battery_file_path(std::string_view("a\0b", 3)), std::nullopt);

    struct Case {
        const char* name;
        std::string content;
        // Health comes first, then the cycle count.
        BatteryFileValues expected;
    };
    // A cycle count of 0 is a real value and differs from none. In OutOfRange both 101 and -1 are
    // dropped, which leaves a result equal to that of a missing file. A file that is not a
    // dictionary, or not a property list at all, also reads as empty, without an error.
    const Case cases[] = {
        { "Missing", "", {} },
        { "Values",
            "<plist version=\"1.0\"><dict><key>MaxCapacity</key><integer>93</integer>"
            "<key>CycleCount</key><integer>0</integer></dict></plist>",
            { 93, 0 } },
        { "OutOfRange",
            "<plist version=\"1.0\"><dict><key>MaxCapacity</key><integer>101</integer>"
            "<key>CycleCount</key><integer>-1</integer></dict></plist>",
            {} },
        { "NotADictionary", "<plist version=\"1.0\"><array><integer>93</integer></array></plist>", {} },
        { "NotAPlist", "MaxCapacity=93", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one home, so the folder is removed each time; a file from the row before
        // would otherwise still be read.
        std::filesystem::remove_all(folder);
        // Empty content means that no file is written, which is what the Missing row relies on. As
        // the folder has just been removed, write_file has to create it again.
        if (!c.content.empty()) qt::write_file(folder / (std::string(udid) + ".plist"), c.content);
        EXPECT_EQ(read_battery_file(udid), c.expected);
    }
}
