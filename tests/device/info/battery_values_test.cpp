/*
 * Checks the battery rules on plain values, with no simulated device involved. Python dictionary
 * expressions are turned into XML property lists and decoded by the product's own decoder, so the
 * integer, boolean and text types reach the rules as they would from a device. One test feeds such
 * a map to read_battery_values and compares the resulting reading. Another passes answers through
 * merge_battery_answer and then merge_battery_domain, in the order of battery_relay_requests,
 * because the precedence between sources depends on it. The last one checks the request
 * dictionaries themselves.
 */
#include "device/info/battery_query.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::info;
using namespace quarnel::device::transport;
using namespace quarnel::device::info;
namespace qt = quarnel::testing;

namespace {

// The expression must describe a dictionary, since the result of as_dict is used unchecked.
BatteryValueMap values_of(const std::string& expression)
{
    // Held in a local so that the entries walked below stay alive for the loop.
    core::PlistValue value = QZ_MUST(core::decode_plist(qt::python_plist(expression, "FMT_XML")));
    BatteryValueMap map;
    for (const auto& entry : value.as_dict()->entries())
        map.emplace(entry.key, entry.value);
    return map;
}

} // namespace

TEST(BatteryValues, ReadsFieldsByTheirRules)
{
    struct Case {
        const char* name;
        const char* values;
        // The braces fill cycle count, design capacity, full-charge capacity, health in percent
        // and charging, in that order. An empty pair means no value, which differs from 0 or
        // false.
        BatteryReading reading;
    };
    // Health is capacity / design, rounded: 3979 / 4000 = 99.475 % gives 99, and 4200 / 4000 = 105
    // % is capped at 100. Where two keys can supply a field, the first one present decides even if
    // it is unreadable, so 'n/a' hides a good 90 under the second key.
    const Case cases[] = {
        { "HalfGoesUp", "{'NominalChargeCapacity': 3980, 'DesignCapacity': 4000}",
            { {}, 4000, 3980, 100, {} } },
        { "RoundsDown", "{'NominalChargeCapacity': 3979, 'DesignCapacity': 4000}",
            { {}, 4000, 3979, 99, {} } },
        { "Capped", "{'NominalChargeCapacity': 4200, 'DesignCapacity': 4000}", { {}, 4000, 4200, 100, {} } },
        { "RawMaxWhenNoNominal", "{'AppleRawMaxCapacity': 2000, 'DesignCapacity': 4000}",
            { {}, 4000, 2000, 50, {} } },
        { "ZeroDesignUsesReported", "{'DesignCapacity': 0, 'MaximumCapacityPercent': 87}",
            { {}, 0, {}, 87, {} } },
        { "ReportedZero", "{'MaximumCapacityPercent': 0}", {} },
        { "Reported101", "{'MaximumCapacityPercent': 101}", {} },
        { "UnreadableReportedHidesSecond", "{'MaximumCapacityPercent': 'n/a', 'BatteryHealthPercentage': 90}",
            {} },
        { "SecondWhenFirstMissing", "{'BatteryHealthPercentage': '90'}", { {}, {}, {}, 90, {} } },
        { "CycleTextPlus", "{'CycleCount': '+412'}", { 412, {}, {}, {}, {} } },
        { "CycleTextSpace", "{'CycleCount': ' 412'}", {} },
        { "CycleTextMinus", "{'CycleCount': '-3'}", {} },
        { "CycleSecondKey", "{'BatteryCycleCount': 7}", { 7, {}, {}, {}, {} } },
        { "CycleFirstKeyDecides", "{'CycleCount': 'x', 'BatteryCycleCount': 7}", {} },
        // An integer that does not fit 32 bits is no value, not its low bits.
        { "CycleTooLarge", "{'CycleCount': 2**32 + 5}", {} },
        { "CycleNegative", "{'CycleCount': -1}", {} },
        { "CycleTextTooLarge", "{'CycleCount': '4294967296'}", {} },
        { "CycleMax", "{'CycleCount': 4294967295}", { 4294967295u, {}, {}, {}, {} } },
        { "ChargingBool", "{'IsCharging': False, 'BatteryIsCharging': True}", { {}, {}, {}, {}, false } },
        { "ChargingTextUpper", "{'IsCharging': 'TRUE'}", { {}, {}, {}, {}, true } },
        { "ChargingTextYes", "{'BatteryIsCharging': 'yes'}", { {}, {}, {}, {}, false } },
        { "ChargingOtherType", "{'IsCharging': 1}", {} },
        { "Nothing", "{}", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_battery_values(values_of(c.values)), c.reading);
    }
}

TEST(BatteryValues, MergeOrderOfTheFourAnswers)
{
    // CycleCount occurs in three answers as 1, 2 and 3, and B in two. The second answer replaces
    // the first; later ones only add keys still absent.
    BatteryValueMap values;
    auto reply = [](const std::string& expression) {
        return QZ_MUST(core::decode_plist(qt::python_plist(expression, "FMT_XML")));
    };
    // The first two replies nest their data under Diagnostics and the third has it at top level;
    // both shapes must be understood.
    merge_battery_answer(values, reply("{'Diagnostics': {'GasGauge': {'CycleCount': 1, 'A': 'gas'}}}"),
        battery_relay_requests[0]);
    merge_battery_answer(values, reply("{'Diagnostics': {'IORegistry': {'CycleCount': 2, 'B': 'smart'}}}"),
        battery_relay_requests[1]);
    merge_battery_answer(values, reply("{'IORegistry': {'CycleCount': 3, 'B': 'power', 'C': 'power'}}"),
        battery_relay_requests[2]);
    // A failure reply carries no data and must leave the map as it was.
    merge_battery_answer(values, reply("{'Status': 'Failure'}"), battery_relay_requests[3]);
    // The domain comes last and is the weakest: C keeps "power", only D is new.
    merge_battery_domain(values, { { "C", "domain" }, { "D", "domain" } });
    EXPECT_EQ(values.at("CycleCount").as_integer()->bits, 2u);
    EXPECT_EQ(*values.at("A").as_string(), "gas");
    EXPECT_EQ(*values.at("B").as_string(), "smart");
    EXPECT_EQ(*values.at("C").as_string(), "power");
    EXPECT_EQ(*values.at("D").as_string(), "domain");
}

TEST(BatteryValues, RelayRequests)
{
    // Each row lists key=value pairs in the dictionary's own order, so the comparison also fixes
    // that CurrentPlane comes before EntryName.
    std::vector<std::vector<std::string>> keys;
    for (const auto& request : battery_relay_requests) {
        std::vector<std::string> row;
        // A named local, so that the dictionary outlives the loop over its entries.
        core::PlistDict dict = battery_relay_request(request);
        for (const auto& entry : dict.entries())
            row.push_back(entry.key + "=" + *entry.value.as_string());
        keys.push_back(row);
    }
    std::vector<std::vector<std::string>> expected = {
        { "Request=GasGauge" },
        { "Request=IORegistry", "EntryName=AppleSmartBattery" },
        { "Request=IORegistry", "CurrentPlane=IOService", "EntryName=IOPMPowerSource" },
        { "Request=IORegistry", "CurrentPlane=IODeviceTree", "EntryName=IOPMPowerSource" },
    };
    EXPECT_EQ(keys, expected);
}
