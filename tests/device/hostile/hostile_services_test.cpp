// A device that answers with garbage, a truncated frame or a frame announcing
// a huge length, on usbmuxd, on lockdown and on every service a command
// reads: the command answers (an error, or what it answers for a device that
// says nothing useful) well within its time-outs, and once the device is
// sound again the same application answers as it did before the fault.
#include "command_call.h"
#include "core/base64.h"
#include "core/wait_limits.h"
#include "crafted_plists.h"
#include "details_test_support.h"
#include "device/services/consent/capture_consent.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace consent = quarnel::device::services::consent;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

constexpr const char* udid = "00008110-0046000000000001";
constexpr auto answer_deadline = 8s;

std::string garbage_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    std::uint32_t state = 46;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The services no device has by default that the commands below reach.
json hostile_device()
{
    return qt::sim_devices({ qt::device_spec(udid,
        { { "services",
            { { "com.apple.mobile.installation_proxy", { { "kind", "installation_proxy" } } },
                { "com.apple.springboardservices", { { "kind", "springboard" } } },
                // One packet, so that a healthy capture ends at its packet
                // limit instead of running its whole duration.
                { "com.apple.pcapd",
                    { { "kind", "pcapd" },
                        { "messages", json::array({ { { "packet", { { "ipv4", true } } } } }) } } } } } }) });
}

struct Timed {
    json answer;
    std::chrono::steady_clock::duration took;
};

// What a command answers while the service it reads is hostile.
enum class Answer : std::uint8_t {
    Error,
    // What it answers for a healthy device too: a local list, a picture
    // of the model, where the device's own is a bonus.
    AsHealthy,
    // The device's summary from lockdown, in place of the relay's answer.
    DeviceSummary,
    // An error, or an empty list as for a device that tells nothing: which
    // one depends on whether the request was written before the device
    // closed.
    ErrorOrEmpty,
    // A capture that ended early, saying why.
    EndedEarly,
};

struct Command {
    const char* name;
    json arguments;
    const char* service; // the one the command reads
    Answer answer;
};

class HostileDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        app->services().consent().reset();
        app->services().consent().grant(consent::ConsentKind::Pcap, consent::ConsentClock::now());
        app->services().consent().grant(consent::ConsentKind::Syslog, consent::ConsentClock::now());
    }
    void TearDown() override { app->services().consent().reset(); }

    Timed call(const std::string& name, const json& arguments)
    {
        auto started = std::chrono::steady_clock::now();
        json answer = qt::call_command(app, name, arguments);
        return { std::move(answer), std::chrono::steady_clock::now() - started };
    }

    // Checks the answer with the fault set, then the answer once it is cleared.
    void expect_answer_then_recovery(qt::DeviceSim& sim, const Command& command, const json& healthy);

    std::shared_ptr<shell::headless::HeadlessApplication> app
        = std::make_shared<shell::headless::HeadlessApplication>();
};

const std::vector<Command>& service_commands()
{
    static const std::vector<Command> all = {
        { "list_live_files",
            { { "deviceUdid", udid }, { "network", false }, { "query", "" }, { "offset", 0 } },
            "com.apple.afc", Answer::Error },
        { "get_device_crash_reports", { { "udid", udid } }, "com.apple.crashreportcopymobile",
            Answer::AsHealthy },
        { "get_device_crash_reports", { { "udid", udid } }, "com.apple.crashreportmover", Answer::AsHealthy },
        { "get_device_diagnostics", { { "udid", udid }, { "diagType", "GasGauge" } },
            "com.apple.mobile.diagnostics_relay", Answer::DeviceSummary },
        { "get_device_process_list", { { "udid", udid } }, "com.apple.os_trace_relay", Answer::ErrorOrEmpty },
        { "get_live_apps", { { "udid", udid } }, "com.apple.mobile.installation_proxy", Answer::Error },
        { "get_device_wallpaper", { { "udid", udid } }, "com.apple.springboardservices", Answer::AsHealthy },
        { "capture_network_traffic", { { "udid", udid }, { "maxPackets", 1 }, { "durationSecs", 1 } },
            "com.apple.pcapd", Answer::EndedEarly },
    };
    return all;
}

json hostile_service(const char* service, const char* mode)
{
    return { { "op", "fault" }, { "target", "service" }, { "udid", udid }, { "service", service },
        { "kind", "hostile" }, { "mode", mode } };
}

void HostileDevice::expect_answer_then_recovery(
    qt::DeviceSim& sim, const Command& command, const json& healthy)
{
    // A hostile service may leave the command to wait out its time-out:
    // at the short scale.
    auto [hostile, took] = [&] {
        core::ScopedWaitScale short_waits(qt::short_wait_scale);
        return call(command.name, command.arguments);
    }();
    EXPECT_LT(took, answer_deadline);
    switch (command.answer) {
    case Answer::Error:
        EXPECT_TRUE(hostile.contains("err")) << hostile.dump();
        break;
    case Answer::AsHealthy:
        EXPECT_EQ(hostile, healthy);
        break;
    case Answer::DeviceSummary:
        EXPECT_TRUE(hostile["ok"]["rawOutput"].get<std::string>().starts_with("DeviceName: "))
            << hostile.dump();
        break;
    case Answer::ErrorOrEmpty:
        EXPECT_TRUE(hostile.contains("err") || hostile == json({ { "ok", json::array() } }))
            << hostile.dump();
        break;
    case Answer::EndedEarly:
        EXPECT_EQ(hostile["ok"]["endedEarly"], true) << hostile.dump();
        EXPECT_EQ(hostile["ok"]["packetCount"], 0) << hostile.dump();
        EXPECT_FALSE(hostile["ok"]["endReason"].get<std::string>().empty()) << hostile.dump();
        break;
    }
    sim.control({ { "op", "clear_faults" } });
    auto [again, again_took] = call(command.name, command.arguments);
    EXPECT_LT(again_took, answer_deadline);
    EXPECT_EQ(again, healthy);
}

} // namespace

// One test per service, each with its own device, so that they run side by side.
class EveryService : public HostileDevice, public ::testing::WithParamInterface<std::size_t> { };

TEST_P(EveryService, AnswersGarbageTruncationAndHugeLengthsWithAnError)
{
    qt::SimHome env(hostile_device());
    const Command& command = service_commands().at(GetParam());
    SCOPED_TRACE(command.service);
    env.sim().control({ { "op", "clear_faults" } });
    auto [healthy, took] = call(command.name, command.arguments);
    ASSERT_TRUE(healthy.contains("ok")) << healthy.dump();
    for (const char* mode : { "garbage", "truncated", "huge_length" }) {
        SCOPED_TRACE(mode);
        env.sim().control(hostile_service(command.service, mode));
        expect_answer_then_recovery(env.sim(), command, healthy);
    }
}

INSTANTIATE_TEST_SUITE_P(HostileDevice, EveryService,
    ::testing::Range(std::size_t { 0 }, service_commands().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        // "com.apple.mobile.diagnostics_relay" names the case "diagnostics_relay".
        std::string name = service_commands().at(info.param).service;
        name.erase(0, name.rfind('.') + 1);
        return name;
    });

TEST_F(HostileDevice, UsbmuxdAndLockdownAnswersOfEveryShape)
{
    qt::SimHome env(hostile_device());
    const Command afc = service_commands().front();
    auto [healthy, took] = call(afc.name, afc.arguments);
    ASSERT_TRUE(healthy.contains("ok")) << healthy.dump();
    const std::string garbage = core::base64_encode(garbage_bytes(512));
    auto nul_key
        = [](qt::NulKeyForm form) { return core::base64_encode(qt::binary_plist_with_nul_key(form)); };
    auto usbmuxd = [](json fault) {
        fault.update({ { "op", "fault" }, { "target", "usbmuxd" }, { "message_type", "Connect" } });
        return fault;
    };
    auto lockdown = [](json fault) {
        fault.update(
            { { "op", "fault" }, { "target", "lockdown" }, { "udid", udid }, { "request", "StartService" } });
        return fault;
    };
    struct Case {
        const char* name;
        json fault;
    };
    const Case cases[] = {
        { "UsbmuxdGarbage", usbmuxd({ { "kind", "raw_reply" }, { "payload", garbage } }) },
        { "UsbmuxdTruncated",
            usbmuxd({ { "kind", "huge_header" }, { "length", 4096 }, { "payload_bytes", 16 },
                { "then", "close" } }) },
        { "UsbmuxdHugeLength", usbmuxd({ { "kind", "huge_header" }, { "then", "hang" } }) },
        { "LockdownGarbage", lockdown({ { "kind", "raw_reply" }, { "payload", garbage } }) },
        { "LockdownTruncated",
            lockdown({ { "kind", "huge_length" }, { "length", 4096 }, { "payload_bytes", 16 },
                { "then", "close" } }) },
        { "LockdownHugeLength", lockdown({ { "kind", "huge_length" }, { "then", "hang" } }) },
        // Keys holding a NUL, on which libplist would abort the process.
        { "UsbmuxdNulInAKey",
            usbmuxd({ { "kind", "raw_reply" }, { "payload", nul_key(qt::NulKeyForm::Utf16) } }) },
        { "UsbmuxdNulInAKeyWithAWideLength",
            usbmuxd({ { "kind", "raw_reply" }, { "payload", nul_key(qt::NulKeyForm::WideLength) } }) },
        { "LockdownNulInAKey",
            lockdown({ { "kind", "raw_reply" }, { "payload", nul_key(qt::NulKeyForm::Utf16) } }) },
        { "LockdownNulInAKeyInsideTheHeader",
            lockdown({ { "kind", "raw_reply" }, { "payload", nul_key(qt::NulKeyForm::InsideTheHeader) } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.sim().control(c.fault);
        expect_answer_then_recovery(env.sim(), afc, healthy);
    }
}

// A log stream has no answer to get wrong: whatever the relay sends, the
// stream stops on request and the buffer stays readable.
TEST_F(HostileDevice, TheLogStreamStopsWhateverTheRelaySends)
{
    qt::SimHome env(hostile_device());
    for (const char* mode : { "garbage", "truncated", "huge_length" }) {
        SCOPED_TRACE(mode);
        env.sim().control({ { "op", "clear_faults" } });
        env.sim().control(hostile_service("com.apple.syslog_relay", mode));
        auto [started, took] = call("start_live_syslog", { { "udid", udid } });
        EXPECT_LT(took, answer_deadline);
        EXPECT_TRUE(started.contains("ok")) << started.dump();
        env.sim().wait_log({ { "channel", "service" }, { "event", "hostile" }, { "mode", mode } });
        auto [buffer, buffer_took] = call("get_live_syslog_buffer", json::object());
        EXPECT_LT(buffer_took, answer_deadline);
        EXPECT_TRUE(buffer["ok"].is_array()) << buffer.dump();
        auto [stopped, stop_took] = call("stop_live_syslog", json::object());
        EXPECT_LT(stop_took, answer_deadline);
        EXPECT_TRUE(stopped.contains("ok")) << stopped.dump();
    }
}
