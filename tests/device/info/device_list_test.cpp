// The detailed device list and the device details against the simulated
// device: what a paired and an unpaired device give, and what the reads ask.
#include "details_test_support.h"
#include "device/info/device_details.h"
#include "device/info/device_watcher.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;

namespace {

constexpr const char* paired_udid = "00008110-000A000000000001";
constexpr const char* unpaired_udid = "00008110-000A000000000002";

// Dumps and parses the record again so that tests compare ordinary nlohmann::json values. Indexing
// such a non-const object with an absent key yields null, so an is_null check alone does not prove
// that the key exists; the key set is compared separately through keys_of.
nlohmann::json record_json(const device::info::DeviceRecord& record)
{
    return nlohmann::json::parse(to_json(record).dump());
}

} // namespace

TEST(DeviceList, PairedAndUnpairedDevicesInUsbmuxdOrder)
{
    // The order of the specs decides the numbering: the paired device gets id 1 and the unpaired
    // one id 2, as checked below.
    qt::SimHome env(qt::sim_devices({ qt::device_spec(paired_udid),
        qt::device_spec(unpaired_udid, { { "paired", false }, { "name", "Second" } }) }));
    auto records = device::info::list_devices_with_details();
    // Asserted because the next lines index both records.
    ASSERT_EQ(records.size(), 2u);

    auto paired = to_json(records[0]);
    auto unpaired = to_json(records[1]);
    // Both records must have the same full key set. What could not be read appears as null and is
    // not left out.
    EXPECT_EQ(qt::keys_of(paired), qt::device_record_keys());
    EXPECT_EQ(qt::keys_of(unpaired), qt::device_record_keys());

    // Values the simulator gives without a session, from its defaults.
    const auto common = nlohmann::json::parse(R"({
        "connectionType": "USB", "productType": "iPhone14,5", "productVersion": "16.6", "buildVersion": "20G75",
        "modelNumber": "MLPF3", "regionInfo": "TU/A", "hardwareModel": "D17AP", "cpuArchitecture": "arm64e",
        "bluetoothAddress": "a4:c3:f0:10:20:31", "enclosureColor": "1", "colorId": "1", "batteryLevel": 87,
        "isCharging": false, "isFullyCharged": false, "externalConnected": true, "totalDiskBytes": 128000000000,
        "freeDiskBytes": 51234567890, "usedDiskBytes": 76765432110, "timeZone": "Europe/Istanbul",
        "isPasswordProtected": true, "chipId": "33056"})");
    // The disk figures belong together: used is total minus free, 128000000000 - 51234567890 =
    // 76765432110.
    for (const auto* record : { &paired, &unpaired }) {
        auto json = nlohmann::json::parse(record->dump());
        for (const auto& item : common.items())
            EXPECT_EQ(json[item.key()], item.value()) << item.key();
        // Only the type is checked here, not the address itself.
        EXPECT_TRUE(json["wifiAddress"].is_string());
    }

    EXPECT_EQ(paired["deviceId"], 1);
    EXPECT_EQ(paired["serialNumber"], paired_udid);
    EXPECT_EQ(paired["isPaired"], true);
    EXPECT_EQ(paired["name"], "Simulated iPhone");
    // Told only inside a session, and read from the diagnostics relay.
    EXPECT_EQ(paired["phoneNumber"], "+90 555 010 20 30");
    EXPECT_EQ(paired["imei"], "356789012345678");
    EXPECT_EQ(paired["imei2"], "356789012345679");
    EXPECT_EQ(paired["batteryCycleCount"], 412);
    EXPECT_EQ(paired["batteryHealthPercentage"], 95); // 3050 / 3227
    // The default device yields no carrier. PairedDeviceReadsInsideSession supplies carrier names
    // explicitly.
    EXPECT_TRUE(paired["carrierName"].is_null());

    EXPECT_EQ(unpaired["deviceId"], 2);
    EXPECT_EQ(unpaired["serialNumber"], unpaired_udid);
    EXPECT_EQ(unpaired["isPaired"], false);
    EXPECT_EQ(unpaired["name"], "Second");
    // What a device tells only inside a session, and what only a paired
    // device's reads give, stays null for the unpaired one.
    for (const char* key : { "phoneNumber", "imei", "imei2", "carrierName", "carrierName2",
             "batteryHealthPercentage", "batteryCycleCount" })
        EXPECT_TRUE(unpaired[key].is_null()) << key;
}

// Without pairing, the reads must go over plain lockdown and no session may be tried.
TEST(DeviceList, UnpairedDeviceReadsWithoutSession)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(unpaired_udid, { { "paired", false } }) }));
    // Whatever was logged during set-up would otherwise end up in the exact list compared below.
    env.sim().clear_log();
    auto record = device::info::read_device_details(1, unpaired_udid, "USB");
    EXPECT_FALSE(record.is_paired);
    auto log = env.sim().log();
    std::vector<std::string> lockdown;
    for (const auto& entry : log) {
        // Other channels are skipped, but within lockdown every request counts, so an unexpected
        // StartSession would also show up as an extra entry.
        if (entry["channel"] != "lockdown") continue;
        std::string request = entry.value("Request", "");
        // The default domain is asked for without a Domain key, so those reads appear as a bare
        // "GetValue".
        if (entry.contains("Domain")) request += " " + entry["Domain"].get<std::string>();
        lockdown.push_back(request);
        EXPECT_FALSE(entry.value("tls", false));
    }
    // The first entry is the short first read. The other three are the main map: default domain,
    // battery, disk usage.
    const std::vector<std::string> expected
        = { "GetValue", "GetValue", "GetValue com.apple.mobile.battery", "GetValue com.apple.disk_usage" };
    EXPECT_EQ(lockdown, expected);
}

TEST(DeviceList, PairedDeviceReadsInsideSession)
{
    // Both carrier names are given, so each SIM slot has something to show. The trailing "TR" of
    // the first must be gone from the record.
    qt::SimHome env(qt::sim_devices({ qt::device_spec(paired_udid,
        { { "values",
            { { "", { { "CarrierName", "Vodafone TR" }, { "SecondCarrierName", "Turkcell" } } } } } }) }));
    env.sim().clear_log();
    auto record = record_json(device::info::read_device_details(1, paired_udid, "USB"));
    // The record shows the carrier's display name followed by the kind of SIM in its slot.
    EXPECT_EQ(record["isPaired"], true);
    // The first SIM is physical, the second embedded (the simulator's defaults).
    EXPECT_EQ(record["carrierName"], "Vodafone (Fiziksel SIM)");
    EXPECT_EQ(record["carrierName2"], "Turkcell (eSIM)");
    EXPECT_EQ(record["phoneNumber"], "+90 555 010 20 30");

    // Keeps only reads that went through TLS. The plain reads made before the session are logged
    // too and must not count here.
    std::vector<std::string> in_session;
    for (const auto& entry : env.sim().log())
        if (entry["channel"] == "lockdown" && entry.value("Request", "") == "GetValue"
            && entry.value("tls", false))
            in_session.push_back(entry.value("Domain", "(default)"));
    // The session repeats the same three domains as the plain main map, since a device can tell
    // more once the session is up. One more encrypted read anywhere in the call would break this
    // comparison.
    const std::vector<std::string> expected
        = { "(default)", "com.apple.mobile.battery", "com.apple.disk_usage" };
    EXPECT_EQ(in_session, expected);
}

TEST(DeviceList, PairedDeviceWithoutSessionKeepsPlainReads)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(paired_udid) }));
    // The device still has its pair record, but each attempt to start a session is answered with
    // an error.
    auto fault = env.sim().control({ { "op", "fault" }, { "target", "lockdown" }, { "udid", paired_udid },
        { "kind", "reply" }, { "request", "StartSession" },
        { "reply", { { "Request", "StartSession" }, { "Error", "InvalidHostID" } } } });
    // Had the simulator refused the fault, the session would succeed and the checks below would
    // mislead.
    ASSERT_EQ(fault["ok"], true) << fault.dump();
    auto record = record_json(device::info::read_device_details(1, paired_udid, "USB"));
    // Pairing is reported apart from the session: a refused session does not make the device
    // unpaired.
    EXPECT_EQ(record["isPaired"], true);
    EXPECT_EQ(record["name"], "Simulated iPhone");
    EXPECT_EQ(record["batteryLevel"], 87);
    // Session-only values stay null, while name and battery level survive from the plain reads.
    EXPECT_TRUE(record["phoneNumber"].is_null());
    EXPECT_TRUE(record["batteryCycleCount"].is_null());
    // 1 first read, 3 domains for the main map and 3 more for the fallback make 7.
    int plain_reads = 0;
    for (const auto& entry : env.sim().log())
        if (entry["channel"] == "lockdown" && entry.value("Request", "") == "GetValue"
            && !entry.value("tls", false))
            ++plain_reads;
    // The first read, the main map and the fallback; the battery query ends at
    // its own failed session and reads nothing.
    EXPECT_EQ(plain_reads, 1 + 3 + 3);
}

TEST(DeviceList, EveryAttachmentIsListed)
{
    // The same phone is attached twice, by cable and over the network.
    qt::SimHome env(qt::sim_devices(
        { qt::device_spec(paired_udid), qt::device_spec(paired_udid, { { "connection", "Network" } }) }));
    auto records = device::info::list_devices_with_details();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].connection_type, "USB");
    EXPECT_EQ(records[1].connection_type, "Network");
    // The serial number therefore cannot serve as a key for list rows; only the device id tells
    // the two attachments apart.
    EXPECT_EQ(records[0].serial_number, records[1].serial_number);
    EXPECT_NE(records[0].device_id, records[1].device_id);
}

TEST(DeviceList, NoUsbmuxdGivesEmptyList)
{
    qt::TempHome home;
    // The path lies inside the fresh temporary home, where no socket exists, so connecting fails.
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (home.root() / "no-such.sock").string());
    EXPECT_TRUE(device::info::list_devices_with_details().empty());
    // A direct read still returns a record: the id passed in comes back, and what would have come
    // from the device is null.
    auto record = record_json(device::info::read_device_details(4, paired_udid, "USB"));
    EXPECT_EQ(record["deviceId"], 4);
    EXPECT_EQ(record["isPaired"], false);
    EXPECT_TRUE(record["name"].is_null());
}

TEST(DeviceList, SilentUsbmuxdGivesEmptyList)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(paired_udid) }));
    // Here the socket accepts the connection but the list request gets no reply, so only a
    // time-out can end the call.
    env.sim().control({ { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "silent" },
        { "message_type", "ListDevices" } });
    // Must be created before the list call. It stays alive to the end of the test, so the
    // wait_limit in the last check is computed under the same scale as the waits it bounds.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(device::info::list_devices_with_details().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, core::wait_limit(std::chrono::seconds(10)));
}
