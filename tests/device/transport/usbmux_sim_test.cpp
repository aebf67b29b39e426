// The usbmuxd clients against the simulated usbmuxd.
#include "device/afc/afc_client.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"
#include "link_test_support.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The error texts expected further down spell udid_b out in full, so a change to this constant has
// to be made there too.
constexpr const char* udid_a = "00008110-000A1111AAAA001E";
constexpr const char* udid_b = "00008110-000B2222BBBB002E";

// The first device names no connection and is expected to be listed as USB. In these brace lists
// nlohmann makes an object of pairs that start with a string and an array of anything else, so
// each level of braces matters.
json two_devices()
{
    return { { "devices",
        { { { "udid", udid_a }, { "name", "First" } },
            { { "udid", udid_b }, { "connection", "Network" } } } } };
}

} // namespace

TEST(UsbmuxClient, ListsTwoDevicesInOrder)
{
    // The clients take no address argument but find the daemon through the environment, so the
    // simulator has to exist before the first call and outlive the last one.
    qt::SimulatedUsbmuxd usbmuxd(two_devices());
    auto devices = usbmux_list_devices();
    ASSERT_TRUE(devices) << devices.error().text();
    // Handles are asked of the simulator instead of being written down. The comparison also covers
    // the order, which must be that of the configuration.
    std::vector<UsbmuxDevice> expected = {
        { udid_a, "USB", usbmuxd.device_id(udid_a) },
        { udid_b, "Network", usbmuxd.device_id(udid_b, "Network") },
    };
    EXPECT_EQ(*devices, expected);
    auto entries
        = qt::log_entries(usbmuxd.sim(), { { "channel", "usbmuxd" }, { "MessageType", "ListDevices" } });
    // Exactly one logged request shows that listing takes a single exchange; it also makes
    // entries[0] valid to read.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["version"], 1);
    EXPECT_EQ(entries[0]["message_type"], 8);
    EXPECT_EQ(entries[0]["request"],
        json({ { "MessageType", "ListDevices" }, { "ClientVersionString", "Quarnel" },
            { "ProgName", "Quarnel" } }));
}

// The empty UDID takes the only device, but a UDID that names another one must fail even though a
// device is attached.
TEST(UsbmuxClient, FindsDeviceIdWithoutFallingBackToAnother)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    std::uint32_t id_a = usbmuxd.device_id(udid_a);
    struct Case {
        const char* udid;
        std::uint32_t id;
        const char* error;
    };
    const Case cases[] = {
        { udid_a, id_a, "" },
        { "", id_a, "" },
        { udid_b, 0, "Device with UDID 00008110-000B2222BBBB002E not found in usbmuxd device list" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        auto id = find_device_id(c.udid);
        if (*c.error) {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().text(), c.error);
        } else {
            ASSERT_TRUE(id) << id.error().text();
            EXPECT_EQ(*id, c.id);
        }
    }
    // The device leaves between two lookups. The second must see the empty list, so a device list
    // cached from the calls above would fail here.
    usbmuxd.sim().detach(udid_a);
    auto none = find_device_id("");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "No iOS devices connected via usbmuxd");
}

// Runs in a fresh process started by TagCountersStartAt100And1: only there
// are the counters untouched. Skipped in every ordinary run.
TEST(UsbmuxTags, ProbeInFreshProcess)
{
    if (!std::getenv("QUARNEL_TAG_PROBE")) GTEST_SKIP() << "runs only as the child of the tag test";
    // The order of these calls fixes the tags the parent test expects, so adding, removing or
    // moving one means changing that list as well.
    ASSERT_TRUE(usbmux_list_devices());
    ASSERT_TRUE(has_pair_record(udid_a));
    ASSERT_TRUE(read_pair_record(udid_a));
    // find_device_id is evaluated first, as an argument, so its ListDevices reaches the daemon
    // before the Connect of the lockdown read.
    ASSERT_TRUE(lockdown_get_value(QZ_MUST(find_device_id(udid_a)), std::nullopt));
}

// The tag counters last as long as the process, and tests that ran earlier may have moved them.
// The calls are therefore made in a child process, and the parent reads the tags from the
// simulator's log.
TEST(UsbmuxTags, TagCountersStartAt100And1)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    usbmuxd.home().set_env("QUARNEL_TAG_PROBE", "1");
    // /proc/self/exe is this test binary itself. The filter selects the probe alone, so no other
    // test in the child can use up a tag.
    auto run = qt::run_program("/proc/self/exe", { "--gtest_filter=UsbmuxTags.ProbeInFreshProcess" }, {}, 60);
    // A skipped probe would also exit with 0. The comparison of the log catches that, since no
    // requests would have been seen.
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& entry : qt::log_entries(usbmuxd.sim(), { { "channel", "usbmuxd" } }))
        seen.emplace_back(entry["MessageType"].get<std::string>(), entry["tag"].get<int>());
    // Full client: list, pair record, the list behind find_device_id; plain
    // client: the pair-record check, then the Connect of the lockdown read.
    std::vector<std::pair<std::string, int>> expected = { { "ListDevices", 100 }, { "ReadPairRecord", 1 },
        { "ReadPairRecord", 101 }, { "ListDevices", 102 }, { "Connect", 2 } };
    // The two clients count separately: 100, 101 and 102 belong to the full one, 1 and 2 to the
    // plain one. A shared counter would break the second entry already.
    EXPECT_EQ(seen, expected);
}

TEST(UsbmuxClient, ConnectSendsPortInNetworkOrder)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    auto socket = usbmux_connect(usbmuxd.device_id(udid_a), 62078, std::nullopt, 3s);
    ASSERT_TRUE(socket) << socket.error().text();
    auto entries = usbmuxd.sim().wait_log({ { "channel", "usbmuxd" }, { "MessageType", "Connect" } });
    // The request carries 62078 with its bytes swapped, while the simulator's own `port` field
    // shows the number it understood. Checking both catches a missing swap as well as a double
    // one.
    EXPECT_EQ(entries[0]["request"]["PortNumber"], 32498);
    EXPECT_EQ(entries[0]["request"]["DeviceID"], usbmuxd.device_id(udid_a));
    EXPECT_EQ(entries[0]["port"], 62078);
}

TEST(UsbmuxClient, RefusedConnectIsRetriedThenReported)
{
    // Given as a bare number, the refusal applies to every attempt, so the client runs through all
    // its retries.
    qt::SimulatedUsbmuxd usbmuxd(
        json { { "devices", { { { "udid", udid_a }, { "connect_refusal", 3 } } } } });
    std::uint32_t id = usbmuxd.device_id(udid_a);
    auto started = std::chrono::steady_clock::now();
    auto socket = usbmux_connect(id, 62078, std::nullopt, 3s);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().text(), "Usbmuxd connect rejected with code 3");
    EXPECT_EQ(qt::log_entries(usbmuxd.sim(), { { "MessageType", "Connect" } }).size(), 5u);
    // Five attempts have four pauses between them, each of at least 150 ms, which makes 600 ms in
    // total. Only a lower bound is checked, so a slow machine can't fail it.
    EXPECT_GE(elapsed, 4 * 150ms);

    // The plain client tries once and has its own text.
    usbmuxd.sim().clear_log();
    auto plain = usbmux_connect(id, lockdown_port, std::nullopt, plain_usbmux_timeout, plain_usbmux_profile);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "Failed to connect via usbmuxd");
    // The log was emptied before this call, so the count leaves out the five attempts of the full
    // client.
    EXPECT_EQ(qt::log_entries(usbmuxd.sim(), { { "MessageType", "Connect" } }).size(), 1u);
}

TEST(UsbmuxClient, ConnectRetriesRideOutABriefRefusal)
{
    // With a count of 2, the first and second attempts on port 62078 are refused and the third is
    // accepted. The three logged requests also show that retrying stops at the first success.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices",
        { { { "udid", udid_a },
            { "connect_refusal", { { "number", 3 }, { "port", 62078 }, { "count", 2 } } } } } } });
    auto socket = usbmux_connect(usbmuxd.device_id(udid_a), 62078, std::nullopt, 3s);
    ASSERT_TRUE(socket) << socket.error().text();
    EXPECT_EQ(qt::log_entries(usbmuxd.sim(), { { "MessageType", "Connect" } }).size(), 3u);
}

TEST(UsbmuxClient, ReadsPairRecordInEveryServedForm)
{
    const char* forms[] = { "binary", "xml" };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        // Each form gets its own simulator, which ends with the loop pass, so the second form is
        // never read from the first one's daemon.
        qt::SimulatedUsbmuxd usbmuxd(
            json { { "devices", { { { "udid", udid_a }, { "pair_record", { { "format", form } } } } } } });
        auto record = read_pair_record(udid_a);
        ASSERT_TRUE(record) << record.error().text();
        // The expected values come from the record the simulator serves, so the test holds
        // whatever identifiers and certificates that record contains.
        json served = usbmuxd.sim().pair_record(udid_a);
        EXPECT_EQ(record->host_id, served["HostID"].get<std::string>());
        EXPECT_EQ(record->system_buid, served["SystemBUID"].get<std::string>());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->host_certificate.data()),
                      record->host_certificate.size()),
            served["HostCertificate"].get<std::string>());
        // For the private key and the two remaining certificates only their presence is checked,
        // not their bytes.
        EXPECT_FALSE(record->host_private_key.empty());
        EXPECT_TRUE(record->device_certificate);
        EXPECT_TRUE(record->root_certificate);
    }
}

TEST(UsbmuxClient, MissingPairRecord)
{
    // The first device keeps its pair record, so the final check shows that the refusal concerns
    // one device and not the daemon as a whole.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices",
        { { { "udid", udid_a } }, { { "udid", udid_b }, { "host_has_pair_record", false } } } } });
    auto record = read_pair_record(udid_b);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().text(), "Pair record for device 00008110-000B2222BBBB002E not found in usbmuxd");
    EXPECT_FALSE(has_pair_record(udid_b));
    EXPECT_TRUE(has_pair_record(udid_a));
}

// No simulator runs here. The socket path lies in an empty temporary home, so connecting fails
// without touching a usbmuxd of the host.
TEST(UsbmuxClient, PairRecordCheckIsFalseWithoutSocket)
{
    qt::TempHome home;
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (home.root() / "absent.sock").string());
    // has_pair_record returns a plain bool and folds the failed connection into false, whereas
    // listing reports the same failure as an error with the path and the system's reason.
    EXPECT_FALSE(has_pair_record(udid_a));
    auto devices = usbmux_list_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().text(),
        "Cannot connect to usbmuxd at " + (home.root() / "absent.sock").string()
            + ": No such file or directory (os error 2)");
}

TEST(UsbmuxClient, HugeAnnouncedReplyIsRefused)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    // The simulator announces 4 GiB and then keeps the connection open, so
    // only a check of the header can end the read promptly.
    usbmuxd.sim().control(
        { { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "huge_header" }, { "then", "hang" } });
    auto started = std::chrono::steady_clock::now();
    auto devices = usbmux_list_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().text(), "Usbmux packet length 4294967295 exceeds limit of 4194304 bytes");
    // The bound lies below the 3-second exchange time-out, so a client that ignored the header and
    // waited for the body couldn't pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(has_pair_record(udid_a));
}

TEST(UsbmuxClient, SilentUsbmuxdEndsInTimeout)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    std::uint32_t id = usbmuxd.device_id(udid_a);
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "silent" } });
    // The scale shortens waits until the end of the scope. It has to be set before the expected
    // text and the time bounds are computed, because wait_limit applies it to them too.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    // The daemon's silence, told as such after its 3-second exchange time-out.
    const std::string timed_out
        = "usbmuxd stopped answering: no answer in " + answer_wait_seconds(core::wait_limit(3s)) + " s";
    // `call` reduces each client function to one string so that a single loop can check them all.
    // has_pair_record has no error to show, so its bool is spelled out as "true" or "false".
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string error;
    };
    const Case cases[] = {
        { "List", [] { return usbmux_list_devices().error().text(); },
            "Usbmux header read error: " + timed_out },
        { "PairRecord", [] { return read_pair_record(udid_a).error().text(); },
            "Usbmux header read error: " + timed_out },
        { "PlainConnect",
            [&] {
                // The plain profile begins its message with "Socket header" where the full client
                // says "Usbmux header"; the time-out part is the same.
                return usbmux_connect(
                    id, lockdown_port, std::nullopt, plain_usbmux_timeout, plain_usbmux_profile)
                    .error()
                    .text();
            },
            "Socket header read error: " + timed_out },
        { "PairRecordCheck", [] { return std::string(has_pair_record(udid_a) ? "true" : "false"); },
            "false" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.error);
        auto elapsed = std::chrono::steady_clock::now() - started;
        // The lower bound sits just under the 3-second time-out, proving that the call really
        // waited. The upper one is twice the time-out, so a call that waited two full times in a
        // row would fail. Both shrink with the scale.
        EXPECT_GE(elapsed, core::wait_limit(2900ms));
        EXPECT_LT(elapsed, core::wait_limit(6s));
    }
}

TEST(PlainLockdown, BatteryDomainAsTexts)
{
    // Each value kind is covered once or more: integer, boolean, real, array and string. An object
    // with "$real" asks for a floating-point value, which lets the whole number 100 be sent as a
    // real.
    json battery = {
        { "BatteryCurrentCapacity", 87 },
        { "BatteryIsCharging", true },
        { "ExternalConnected", false },
        { "Voltage", { { "$real", 4.35 } } },
        { "Whole", { { "$real", 100 } } },
        { "Cells", json::array({ 1, 2 }) },
        { "Name", "pack" },
    };
    // The result is compared as a complete map, so the simulator's default values are switched off
    // and only the battery domain above is configured.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices",
        { { { "udid", udid_a }, { "values", { { "com.apple.mobile.battery", battery } } },
            { "default_values", false } } } } });
    auto values = lockdown_get_value(usbmuxd.device_id(udid_a), "com.apple.mobile.battery");
    ASSERT_TRUE(values) << values.error().text();
    // Values arrive as text: true becomes "true", 4.35 stays "4.35" and the real 100 loses its
    // fraction. Cells is absent because an array has no text form here and is left out without
    // failing the read.
    LockdownValueMap expected = {
        { "BatteryCurrentCapacity", "87" },
        { "BatteryIsCharging", "true" },
        { "ExternalConnected", "false" },
        { "Voltage", "4.35" },
        { "Whole", "100" },
        { "Name", "pack" },
    };
    EXPECT_EQ(*values, expected);
    auto entries = qt::log_entries(usbmuxd.sim(), { { "channel", "lockdown" }, { "Request", "GetValue" } });
    ASSERT_EQ(entries.size(), 1u);
    // The request names a domain but no key, so one exchange brings every value of that domain.
    EXPECT_EQ(entries[0]["request"],
        json(
            { { "Request", "GetValue" }, { "Label", "Quarnel" }, { "Domain", "com.apple.mobile.battery" } }));
    // The plain read works without starting a lockdown session.
    EXPECT_EQ(entries[0]["session"], false);
}

TEST(PlainLockdown, SilentLockdownEndsInTimeout)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", udid_a } } } } });
    // Only lockdown goes silent; usbmuxd still answers, so the Connect succeeds and the wait that
    // runs out is the one for the device's reply. That is why the text blames the device and not
    // usbmuxd.
    usbmuxd.sim().control(
        { { "op", "fault" }, { "target", "lockdown" }, { "kind", "silent" }, { "udid", udid_a } });
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    auto started = std::chrono::steady_clock::now();
    auto values = lockdown_get_value(usbmuxd.device_id(udid_a), std::nullopt);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().text(),
        "the device stopped answering: no answer in "
            + answer_wait_seconds(core::wait_limit(lockdown_get_value_timeout)) + " s");
    EXPECT_TRUE(values.error().is(core::ErrorCode::DeviceUnreachable));
    // The time-out is 2500 ms before scaling: 2400 ms shows that it was waited out, and 5 s, twice
    // its length, that it wasn't waited out twice.
    EXPECT_GE(elapsed, core::wait_limit(2400ms));
    EXPECT_LT(elapsed, core::wait_limit(5s));
}

// The waits of the device link keep their production lengths in a process
// that no test has shortened.
TEST(DeviceLinkWaits, ProductionLengths)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds production;
    };
    // The expected lengths are written as literals, so changing one of the constants fails here
    // until the table is changed on purpose.
    const Case cases[] = {
        { "UsbmuxExchange", usbmux_exchange_timeout, 3s },
        { "PlainUsbmux", plain_usbmux_timeout, 3s },
        { "PlainLockdownGetValue", lockdown_get_value_timeout, 2500ms },
        { "LockdownSession", lockdown_session_timeout, 4s },
        { "FileConduitConnection", device::afc::AfcClient::connection_timeout, 10s },
    };
    // 1000 per mille means unscaled. If a shortened scale were still in force, every row below
    // would compare a reduced wait with a full one, so the test stops here instead.
    ASSERT_EQ(core::wait_scale_per_mille(), 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::wait_limit(c.wait), c.production);
    }
}
