// The diagnostics relay commands and the process list through the commands,
// against the simulated device.
#include "command_call.h"
#include "core/plist.h"
#include "core/wait_limits.h"
#include "details_test_support.h"
#include "device/services/diagnostics/process_list.h"
#include "device/services/diagnostics/relay_commands.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using namespace quarnel;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

// The device specs, the control requests and the command arguments share this identifier, so a
// change of services and the command that follows it address the same device.
constexpr const char* udid = "00008110-0034000000000001";
constexpr const char* relay = "com.apple.mobile.diagnostics_relay";

// Wraps a single device spec in the list that SimHome takes. The extra settings go into that
// device's spec, which is how the output of relay_answers reaches the relay before the first
// command runs.
json device_with(json extra = json::object())
{
    return qt::sim_devices({ qt::device_spec(udid, std::move(extra)) });
}

// Nests the scripted answers under the relay's service name. The result serves as the extra part
// of a device spec as it stands; for set_services the outer "services" key has to be taken off
// first, as PowerCommands does, because that function adds the key itself.
json relay_answers(json answers)
{
    return { { "services", { { relay, { { "answers", std::move(answers) } } } } } };
}

json call(const std::string& name, json arguments = json::object())
{
    // Built by the first call and kept for the rest of the process, so one application serves
    // several tests while each test brings its own SimHome. The tests create their SimHome before
    // they call a command.
    static auto app = std::make_shared<shell::headless::HeadlessApplication>();
    return qt::call_command(app, name, std::move(arguments));
}

// Changes the device's services as a device started with `services` has them
// (a service's settings go over its defaults; null removes it).
void set_services(const qt::DeviceSim& sim, const json& services)
{
    json request = { { "op", "set" }, { "udid", udid }, { "services", services } };
    auto reply = sim.control(request);
    // A reply without an "ok" field counts as a refusal too. Throwing ends the test here, where
    // going on would check a case against the services of the case before it.
    if (reply.value("ok", false) != true) throw std::runtime_error(reply.dump());
}

// Keeps the order of the log, which matters because callers take back() as the latest request.
std::vector<json> relay_requests(const qt::DeviceSim& sim)
{
    std::vector<json> requests;
    for (const auto& entry : qt::log_entries(sim, { { "channel", "service" }, { "service", relay } }))
        requests.push_back(entry["request"]);
    return requests;
}

} // namespace

// Checks which diagnostics come back and what was asked for, and leaves the values inside each
// entry alone. For example, diagType "WiFi" must send Request "WiFi" and return the single key
// WiFi, while leaving the type out must send "All" and return four keys.
TEST(DeviceDiagnostics, AsksTheRelayByTypeAndGivesItsWholeReply)
{
    qt::SimHome env(device_with());
    struct Case {
        json arguments;
        const char* request;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        { { { "udid", udid } }, "All", { "GasGauge", "WiFi", "NAND", "HDMI" } },
        { { { "udid", udid }, { "diagType", "WiFi" } }, "WiFi", { "WiFi" } },
        { json::object(), "All", { "GasGauge", "WiFi", "NAND", "HDMI" } }, // the first device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // Without this, back() could find a request of the previous case and pass although this
        // case sent none.
        env.sim().clear_log();
        auto answer = call("get_device_diagnostics", c.arguments);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        // The status text tells the two sources apart: the fallback to the device summary also
        // answers "ok", but as "success (in-process lockdown)".
        EXPECT_EQ(answer["ok"]["status"], "success (native diagnostics_relay)");
        const std::string raw = answer["ok"]["rawOutput"];
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // for a text with this prefix and npos for any other.
        EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist", 0), 0u) << raw;
        auto reply = core::decode_plist(std::string_view(raw));
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(*core::dict_string(*reply, "Status"), "Success");
        const core::PlistDict* diagnostics = core::dict_dict(*reply, "Diagnostics");
        // Has to stop the test, because the loop below goes through the pointer.
        ASSERT_NE(diagnostics, nullptr);
        std::vector<std::string> keys;
        for (const auto& entry : diagnostics->entries())
            keys.push_back(entry.key);
        // Both key lists are sorted, so the order in which the relay writes its entries does not
        // matter.
        std::sort(keys.begin(), keys.end());
        auto expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        // Reading the device's battery asks the relay too; the command's own request comes last.
        ASSERT_FALSE(relay_requests(env.sim()).empty());
        EXPECT_EQ(relay_requests(env.sim()).back(), json({ { "Request", c.request } }));
    }
}

// Expects the summary in place of the relay's reply, under a status of its own. Sizes appear in
// bytes and in units of 1024 cubed: 128000000000 / 1073741824 is 119.209, shown as 119.21 GB.
TEST(DeviceDiagnostics, FallsBackToTheDeviceSummary)
{
    // The simulated device's values (tests/fixtures/devicesim/README.md) and
    // the battery figures of its relay.
    const std::string summary = "DeviceName: Simulated iPhone\n"
                                "ProductType: iPhone14,5\n"
                                "ProductVersion: 16.6\n"
                                "HardwareModel: D17AP\n"
                                "CPUArchitecture: arm64e\n"
                                "BatteryCurrentCapacity: 87%\n"
                                "BatteryIsCharging: false\n"
                                "BatteryHealthPercentage: 95%\n"
                                "BatteryCycleCount: 412\n"
                                "TotalDiskCapacity: 128000000000 bytes (119.21 GB)\n"
                                "TotalDataAvailable: 51234567890 bytes (47.72 GB)\n"
                                "WiFiAddress: WIFI\n"
                                "BluetoothAddress: a4:c3:f0:10:20:31\n"
                                "ConnectionType: USB";
    // Only the request for "All" is scripted to fail. The battery figures in the expected summary
    // still come from the relay, so a failure for every request would change the text as well.
    qt::SimHome env(device_with(relay_answers(json::array(
        { { { "match", { { "Request", "All" } } }, { "reply", { { "Status", "Failure" } } } } }))));
    // The Wi-Fi address is taken from the device list instead of being written into the expected
    // text. This happens before the loop, whose cases clear the log for themselves.
    auto devices = call("list_connected_devices");
    std::string expected = summary;
    // The search is case-sensitive, so it passes over the "WiFi" in the label "WiFiAddress" and
    // finds the four-letter placeholder after it.
    expected.replace(expected.find("WIFI"), 4, devices["ok"][0]["wifiAddress"].get<std::string>());
    struct Case {
        const char* name;
        json arguments;
    };
    const Case cases[] = {
        { "RefusedQuery", { { "udid", udid } } },
        // Only queries go to the relay: a type that names a command does not.
        { "TypeThatIsACommand", { { "udid", udid }, { "diagType", "Restart" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.sim().clear_log();
        auto answer = call("get_device_diagnostics", c.arguments);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(answer["ok"]["status"], "success (in-process lockdown)");
        EXPECT_EQ(answer["ok"]["rawOutput"], expected);
        // Goes through the whole log, not just its last entry: a Restart sent at any point would
        // restart a real device when the user only asked for diagnostics.
        for (const auto& request : relay_requests(env.sim()))
            EXPECT_NE(request["Request"], "Restart");
    }
}

TEST(DeviceDiagnostics, NoDeviceForTheSummary)
{
    // With an empty device list neither the relay nor the summary has a device to ask, so the
    // command must answer "err" and not an empty "ok".
    qt::SimHome env(qt::sim_devices({}));
    EXPECT_EQ(call("get_device_diagnostics"),
        json({ { "err",
            "Tanı alınacak bağlı cihaz bulunamadı / No connected device found for diagnostics" } }));
}

// Sets apart three outcomes of a power command: the relay accepts it, the connection closes
// without a reply, and the relay refuses. The first two count as success, and only an explicit
// Failure becomes an error.
TEST(PowerCommands, ReportTheDeviceAnswer)
{
    struct Case {
        const char* command;
        json answers;
        json expected;
        const char* request;
    };
    // An empty answers array scripts nothing, so the relay replies as it does by default.
    const Case cases[] = {
        { "restart_device", json::array(), { { "ok", "restart" } }, "Restart" },
        { "shutdown_device", json::array(), { { "ok", "shutdown" } }, "Shutdown" },
        { "sleep_device", json::array(), { { "ok", "sleep" } }, "Sleep" },
        // A device that restarts at once never answers.
        { "restart_device", json::array({ { { "match", { { "Request", "Restart" } } }, { "close", true } } }),
            { { "ok", "restart" } }, "Restart" },
        { "shutdown_device",
            json::array(
                { { { "match", { { "Request", "Shutdown" } } }, { "reply", { { "Status", "Failure" } } } } }),
            { { "err", "KQZ::DEVICE_COMMAND_FAILED::shutdown: the device answered Failure" } }, "Shutdown" },
    };
    // One device for all cases: each sets the relay's answers anew.
    qt::SimHome env(device_with());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Runs for the empty arrays too, so that no answer scripted for an earlier case stays in
        // force.
        set_services(env.sim(), relay_answers(c.answers)["services"]);
        env.sim().clear_log();
        // The device that never answers is waited out at the short scale.
        std::optional<core::ScopedWaitScale> short_waits;
        // The emptiness test must come first, since answers[0] needs an element. The optional
        // lives for one pass of the loop, so the short waits cover the closing relay alone; the
        // Failure case has an answer without "close" and keeps the normal waits.
        if (!c.answers.empty() && c.answers[0].contains("close")) short_waits.emplace(qt::short_wait_scale);
        EXPECT_EQ(call(c.command, { { "udid", udid } }), c.expected);
        // Reading the device's battery asks the relay too; the command's own request comes last.
        ASSERT_FALSE(relay_requests(env.sim()).empty());
        // Holds for the closed connection as well: the request must have reached the relay even
        // though no answer came back.
        EXPECT_EQ(relay_requests(env.sim()).back(), json({ { "Request", c.request } }));
    }
}

// A device that was never reached is a failure, unlike one that took the request and closed the
// connection. The connection's own message follows the name of the command in the error.
TEST(PowerCommands, UnreachableDeviceIsACommandFailure)
{
    qt::SimHome env(qt::sim_devices({}));
    EXPECT_EQ(call("sleep_device"),
        json({ { "err", "KQZ::DEVICE_COMMAND_FAILED::sleep: No iOS devices connected via usbmuxd" } }));
}

TEST(ProcessList, ReadsTheTraceRelay)
{
    struct Case {
        const char* name;
        json service;
        json expected; // the list, or the failure text
        // Defaults to success, so only the case that expects an error text has to name it.
        bool fails = false;
    };
    // The list that the cases expect when they set no processes of their own.
    const json default_list = json::array({ { { "pid", 1 }, { "name", "launchd" } },
        { { "pid", 35 }, { "name", "SpringBoard" } }, { { "pid", 412 }, { "name", "MobileSafari" } } });
    // OddEntries shows how unusable fields are read: pid -1 wraps to 4294967295, the largest
    // unsigned 32-bit value, a null name becomes "unknown", and a pid that is text becomes 0. No
    // entry is dropped. A connection closed without a reply gives an empty list, whereas an
    // unknown type is an error.
    const Case cases[] = {
        { "Default", json::object(), default_list },
        // The reply's first byte names the byte order of its length.
        { "TypeOneBigEndian", { { "type", 1 } }, default_list },
        { "TypeTwoLittleEndian", { { "type", 2 } }, default_list },
        { "UnknownType", { { "type", 3 } },
            "Cihazın işlem listesi yanıtı bilinmeyen türde: 3 / The device's process list reply has an "
            "unknown type: 3",
            true },
        { "OddEntries",
            { { "processes",
                json::array(
                    { { { "pid", -1 }, { "name", "negative" } }, { { "pid", 7 }, { "name", nullptr } },
                        { { "pid", "abc" }, { "name", "no number" } } }) } },
            json::array({ { { "pid", 4294967295u }, { "name", "negative" } },
                { { "pid", 7 }, { "name", "unknown" } }, { { "pid", 0 }, { "name", "no number" } } }) },
        { "NoProcesses", { { "processes", json::array() } }, json::array() },
        { "NoReply", { { "close", true } }, json::array() },
    };
    // One device for all cases: each gives it the trace relay anew.
    qt::SimHome env(device_with());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json service = c.service;
        service["kind"] = "os_trace_relay";
        // The service is removed before it is set again, so that a field of the last case, such as
        // type 3, cannot carry over into a case that does not mention it.
        set_services(env.sim(), { { "com.apple.os_trace_relay", nullptr } });
        set_services(env.sim(), { { "com.apple.os_trace_relay", service } });
        EXPECT_EQ(call("get_device_process_list", { { "udid", udid } }),
            json({ { c.fails ? "err" : "ok", c.expected } }));
    }
}

// The relays' waits keep their production lengths in a process that no test
// has shortened.
TEST(DiagnosticsWaits, ProductionLengths)
{
    using namespace std::chrono_literals;
    using namespace quarnel::device::services::diagnostics;
    // The lengths below hold only at full scale, 1000 per mille being a factor of one. If a
    // shortened scale were still in force, the comparisons would say nothing about production, so
    // the test stops here.
    ASSERT_EQ(core::wait_scale_per_mille(), 1000);
    EXPECT_EQ(core::wait_limit(diagnostics_query_timeout), 5s);
    EXPECT_EQ(core::wait_limit(power_request_timeout), 4s);
    EXPECT_EQ(core::wait_limit(process_list_timeout), 4s);
}
