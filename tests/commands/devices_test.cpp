// The device commands and events through the headless driver, against the
// simulated device.
#include "details_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace std::chrono_literals;

namespace {

// Runs the built quarnel-invoke as a child process and compares the JSON lines it prints with the
// expected ones. Three tests let the program run to its end and then check its exit status and
// output. The last one keeps it open, attaches and detaches a device meanwhile, and picks the
// events out of the output with next_event. Devices come from SimHome, except in the test that
// points the socket address at a missing path.
constexpr const char* paired_udid = "00008110-000F000000000001";
constexpr const char* unpaired_udid = "00008110-000F000000000002";

// Reads lines until one is the event `name`; the lines passed over are kept.
std::optional<nlohmann::ordered_json> next_event(
    qt::InteractiveProgram& program, const std::string& name, std::vector<std::string>& seen)
{
    // One deadline covers the whole search, so a stream of other lines can't stretch the wait
    // beyond 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each read gets just the time that is left, not a fresh 30 seconds.
        auto line = program.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        // Stored before parsing, so a failure message also shows lines that aren't JSON. The
        // matching event ends up in the list as well.
        seen.push_back(*line);
        // With exceptions turned off, a line that isn't JSON gives a discarded value, which
        // is_object() below rejects, and the search goes on.
        auto json = nlohmann::ordered_json::parse(*line, nullptr, false);
        // Command answers such as {"ok":[]} have no event key. The empty default makes them
        // compare unequal and they are skipped.
        if (json.is_object() && json.value("event", "") == name) return json;
    }
    return std::nullopt;
}

} // namespace

TEST(InvokeDevices, ListConnectedDevices)
{
    // The checks below take index 0 as the paired device and index 1 as the unpaired one,
    // following this order.
    qt::SimHome env(qt::sim_devices(
        { qt::device_spec(paired_udid), qt::device_spec(unpaired_udid, { { "paired", false } }) }));
    auto result = qt::run_program(qt::built_program("quarnel-invoke"), { "list_connected_devices" });
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto answer = nlohmann::ordered_json::parse(result.out);
    ASSERT_TRUE(answer["ok"].is_array()) << result.out;
    ASSERT_EQ(answer["ok"].size(), 2u);
    const auto& paired = answer["ok"][0];
    const auto& unpaired = answer["ok"][1];
    EXPECT_EQ(qt::keys_of(paired), qt::device_record_keys());
    // An unpaired device has the same keys as a paired one; what can't be read is null, not left
    // out.
    EXPECT_EQ(qt::keys_of(unpaired), qt::device_record_keys());
    EXPECT_EQ(paired["serialNumber"], paired_udid);
    EXPECT_EQ(paired["isPaired"], true);
    // What the simulator tells only inside a lockdown session.
    EXPECT_EQ(paired["phoneNumber"], "+90 555 010 20 30");
    EXPECT_EQ(paired["imei"], "356789012345678");
    EXPECT_EQ(paired["imei2"], "356789012345679");
    EXPECT_EQ(unpaired["serialNumber"], unpaired_udid);
    EXPECT_EQ(unpaired["isPaired"], false);
    EXPECT_TRUE(unpaired["phoneNumber"].is_null());
    EXPECT_TRUE(unpaired["imei"].is_null());
    // The battery level is reported without pairing too, unlike the phone number and IMEI.
    EXPECT_EQ(unpaired["batteryLevel"], 87);
}

// The same empty list as no device plugged in; the log says once why.
TEST(InvokeDevices, EmptyListWithoutUsbmuxd)
{
    qt::TempHome home;
    auto socket = home.root() / "none.sock";
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socket.string());
    // Two calls in one process: both must answer, yet the warning may be logged a single time.
    auto result = qt::run_program(qt::built_program("quarnel-invoke"), { "--batch" },
        "list_connected_devices\nlist_connected_devices\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"ok\":[]}\n{\"ok\":[]}\n");
    const std::string line = "[quarnel_lib::device][WARN] the usbmuxd socket " + socket.string()
        + " does not exist: usbmuxd is not running, so no device can be seen\n";
    auto log = qt::read_file(home.state_home() / "com.quarnel.app/quarnel.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // First and last occurrence being the same position means the line is there once. The check
    // above is needed too, as both searches would also agree on a line that is absent.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST(InvokeDevices, WifiBackupReadiness)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(paired_udid) }));
    struct Case {
        std::string udid;
        std::string line;
    };
    // Answers are compared as exact text, so key order and the two-language message count. The
    // first device is simulated and paired; the second udid belongs to no simulated device and
    // therefore has no valid pairing.
    const Case cases[] = {
        { paired_udid,
            std::string(R"({"ok":{"udid":")") + paired_udid
                + R"(","networkVisible":false,"pairingValid":true,"ready":false,"status":"paired_not_network_visible","message":"Eşleşme kaydı geçerli, ancak cihaz şu anda ağ üzerinden görünür değil / Pairing is valid, but the device is not currently visible over the network"}})" },
        { "00008110-000FFFFFFFFFFFFF",
            R"({"ok":{"udid":"00008110-000FFFFFFFFFFFFF","networkVisible":false,"pairingValid":false,"ready":false,"status":"needs_usb_setup","message":"WiFi'den yedeklemek için önce USB ile bir kez bağlanıp cihazda WiFi Senkronizasyonu'nu açın / Connect once by USB and enable Sync over Wi-Fi on the device"}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        auto result = qt::run_program(qt::built_program("quarnel-invoke"),
            { "get_wifi_backup_readiness", nlohmann::json { { "udid", c.udid } }.dump() });
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, c.line + "\n");
    }
}

TEST(InvokeDevices, BatchPrintsAttachAndDetachEvents)
{
    qt::SimHome env;
    // Standard error goes to a file, which keeps it apart from the lines read as answers and
    // events.
    qt::InteractiveProgram invoke(qt::built_program("quarnel-invoke"), { "--batch", "--linger", "0.2" },
        env.home().root() / "invoke.stderr");
    invoke.write_line("list_connected_devices");
    // Reading this answer first fixes the starting point: no device is present before the attach.
    EXPECT_EQ(invoke.read_line(30s), R"({"ok":[]})");
    // Waits until the simulator has logged the Listen request, so the attach below happens while
    // the program is already subscribed.
    env.sim().wait_log({ { "channel", "usbmuxd" }, { "MessageType", "Listen" } }, 1, 30);

    auto attached = env.sim().attach(qt::device_spec(paired_udid));
    std::vector<std::string> seen;
    auto attach_event = next_event(invoke, "device-attached", seen);
    ASSERT_TRUE(attach_event) << ::testing::PrintToString(seen);
    EXPECT_EQ(qt::keys_of(*attach_event), (std::vector<std::string> { "event", "payload" }));
    EXPECT_EQ(qt::keys_of((*attach_event)["payload"]), qt::device_record_keys());
    // The simulator hands out the id on attach, so it is taken from the reply and not written as a
    // fixed number.
    EXPECT_EQ((*attach_event)["payload"]["deviceId"].get<int>(), attached["device_id"].get<int>());
    EXPECT_EQ((*attach_event)["payload"]["serialNumber"], paired_udid);
    EXPECT_EQ((*attach_event)["payload"]["name"], "Simulated iPhone");

    env.sim().detach(paired_udid);
    auto detach_event = next_event(invoke, "device-detached", seen);
    ASSERT_TRUE(detach_event) << ::testing::PrintToString(seen);
    // The detach payload is the bare id, not a device record; it must equal the id from the attach
    // for the two events to be matched.
    EXPECT_EQ((*detach_event)["payload"].get<int>(), attached["device_id"].get<int>());

    // End of input lets the batch finish; the program must then exit by itself with status 0.
    invoke.close_input();
    EXPECT_EQ(invoke.wait_exit(30s), 0);
}
