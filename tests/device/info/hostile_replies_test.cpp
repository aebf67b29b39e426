// Replies no real usbmuxd or device would send, from the simulated ones,
// through the headless driver: nesting far beyond any reader, objects shared
// into billions, NUL characters in strings and keys, garbage where the pair
// record's answer belongs. Each call answers within seconds, the process stays
// up, and garbage never leads to a pairing.
#include "crafted_plists.h"
#include "details_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* hostile_udid = "00008110-0018000000000001";

// Control messages are JSON text, so payloads with NULs or arbitrary bytes travel as base64. Three
// bytes become four characters, rounded up: 4 bytes give 4 * ((4 + 2) / 3) = 8. EVP_EncodeBlock
// adds a NUL after them, which lands on the string's own terminator.
std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string xml_plist(std::string_view body)
{
    return "<plist version=\"1.0\">" + std::string(body) + "</plist>";
}

std::string with_nul(std::string_view before, std::string_view after)
{
    return std::string(before) + '\0' + std::string(after);
}

// A device list whose one entry carries `serial` as its SerialNumber.
std::string device_list_with_serial(std::string_view serial)
{
    // With with_nul(hostile_udid, "x") as the serial, a reader that stops at the NUL would see the
    // valid identifier of a known device. The case expects no device at all from such a list.
    return xml_plist("<dict><key>DeviceList</key><array><dict><key>DeviceID</key><integer>1</integer>"
                     "<key>MessageType</key><string>Attached</string><key>Properties</key><dict>"
                     "<key>SerialNumber</key><string>"
        + std::string(serial) + "</string></dict></dict></array></dict>");
}

struct Timed {
    qt::RunResult run;
    std::chrono::steady_clock::duration took;
};

// Runs the driver as a process of its own, so that a crash shows up as its exit status and cannot
// take the tests down. The time measured includes starting the process.
Timed invoke(const std::vector<std::string>& args)
{
    auto started = std::chrono::steady_clock::now();
    auto run = qt::run_program(qt::built_program("quarnel-invoke"), args, {}, 60);
    return { std::move(run), std::chrono::steady_clock::now() - started };
}

json raw_usbmuxd_reply(const std::string& message_type, std::string_view payload)
{
    return { { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "raw_reply" },
        { "message_type", message_type }, { "payload", base64(payload) } };
}

json raw_lockdown_reply(const std::string& request, std::string_view payload)
{
    return { { "op", "fault" }, { "target", "lockdown" }, { "udid", hostile_udid }, { "kind", "raw_reply" },
        { "request", request }, { "payload", base64(payload) } };
}

} // namespace

TEST(HostileReplies, DeviceListAnswersAndTheProcessStaysUp)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(hostile_udid) }));
    struct Case {
        const char* name;
        json fault;
        std::size_t devices; // records in the answer
        bool without_values; // the record lacks what lockdown would have said
    };
    // The expected count follows the layer that is spoiled. A broken ListDevices reply leaves
    // nothing to list, and the call still answers ok with an empty array. A broken lockdown or
    // pair record reply leaves the list itself intact, so the one device stays in it.
    const Case cases[] = {
        { "DeepXmlDeviceList", raw_usbmuxd_reply("ListDevices", qt::deep_xml_plist(200'000)), 0, false },
        { "DeepBinaryDeviceList", raw_usbmuxd_reply("ListDevices", qt::deep_binary_plist(80'000)), 0, false },
        { "SharedObjectsDeviceList", raw_usbmuxd_reply("ListDevices", qt::shared_binary_plist(40)), 0,
            false },
        { "NulInSerialNumber",
            raw_usbmuxd_reply("ListDevices", device_list_with_serial(with_nul(hostile_udid, "x"))), 0,
            false },
        { "NulInAKey",
            raw_usbmuxd_reply(
                "ListDevices", xml_plist(with_nul("<dict><key>Device", "List</key><array/></dict>"))),
            0, false },
        // Binary keys holding a NUL, on which libplist would abort the process.
        { "NulInAUtf16Key",
            raw_usbmuxd_reply("ListDevices", qt::binary_plist_with_nul_key(qt::NulKeyForm::Utf16)), 0,
            false },
        { "NulInAKeyWithAWideLength",
            raw_usbmuxd_reply("ListDevices", qt::binary_plist_with_nul_key(qt::NulKeyForm::WideLength)), 0,
            false },
        { "NulInAKeyInsideTheHeader",
            raw_usbmuxd_reply("ListDevices", qt::binary_plist_with_nul_key(qt::NulKeyForm::InsideTheHeader)),
            0, false },
        { "NulInALockdownKey",
            raw_lockdown_reply("GetValue", qt::binary_plist_with_nul_key(qt::NulKeyForm::WideLength)), 1,
            true },
        { "NulInASessionStartKey",
            raw_lockdown_reply(
                "StartSession", qt::binary_plist_with_nul_key(qt::NulKeyForm::InsideTheHeader)),
            1, false },
        // The device answers every GetValue, in and out of a session, so: the
        // entry is still listed, without what the device would have said.
        { "DeepLockdownValues", raw_lockdown_reply("GetValue", qt::deep_xml_plist(200'000)), 1, true },
        { "NulInDeviceName",
            raw_lockdown_reply("GetValue",
                xml_plist(with_nul("<dict><key>Request</key><string>GetValue</string><key>Value</key><dict>"
                                   "<key>DeviceName</key><string>Evil",
                    "Phone</string></dict></dict>"))),
            1, true },
        { "DeepSessionStart", raw_lockdown_reply("StartSession", qt::deep_binary_plist(80'000)), 1, false },
        { "DeepInnerPairRecord",
            { { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "reply" },
                { "message_type", "ReadPairRecord" },
                { "reply",
                    { { "PairRecordData", { { "$data", base64(qt::deep_binary_plist(80'000)) } } } } } },
            1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One simulator serves the whole table, so the fault of the previous case is cleared
        // first; left in place, it could spoil a reply that this case expects to be good.
        env.sim().control({ { "op", "clear_faults" } });
        env.sim().control(c.fault);
        auto [run, took] = invoke({ "list_connected_devices" });
        EXPECT_LT(took, 20s);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        auto answer = json::parse(run.out);
        ASSERT_TRUE(answer["ok"].is_array()) << run.out;
        ASSERT_EQ(answer["ok"].size(), c.devices) << run.out;
        if (c.devices == 0) continue;
        EXPECT_EQ(answer["ok"][0]["serialNumber"], hostile_udid);
        // The name is missing where the GetValue replies were spoiled. A spoiled StartSession or
        // inner pair record costs the session at most, so the name must be readable without one.
        EXPECT_EQ(answer["ok"][0]["name"].is_null(), c.without_values) << run.out;
    }
}

TEST(HostileReplies, WatcherOutlivesADeepListenReply)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(hostile_udid) }));
    auto fault = raw_usbmuxd_reply("Listen", qt::deep_xml_plist(200'000));
    // Spoils the first Listen alone. Without the limit the new subscription would meet the same
    // reply and no device would be announced.
    fault["times"] = 1;
    env.sim().control(fault);
    // The local name hides the invoke() helper for the rest of this test. Here the driver stays
    // running and is fed through its input, because the watcher has to be seen working after the
    // bad reply.
    qt::InteractiveProgram invoke(qt::built_program("quarnel-invoke"), { "--batch", "--linger", "0.2" },
        env.home().root() / "invoke.stderr");
    // The watcher drops the connection, subscribes anew 2 s later and then
    // announces the device.
    env.sim().wait_log({ { "channel", "usbmuxd" }, { "MessageType", "Listen" } }, 2, 30);
    std::optional<json> attached;
    // Skips lines that are not the attach event. The parse is told not to throw, and a line that
    // is not JSON gives a discarded value that fails is_object(). The deadline is looked at
    // between reads of up to 5 s, so the loop may last about 35 s.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !attached && std::chrono::steady_clock::now() < deadline;) {
        auto line = invoke.read_line(5s);
        if (!line) continue;
        auto parsed = json::parse(*line, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "device-attached") attached = parsed;
    }
    ASSERT_TRUE(attached);
    EXPECT_EQ((*attached)["payload"]["serialNumber"], hostile_udid);
    // Sent after the attach event has been read, so the next line of output can be taken as the
    // answer.
    invoke.write_line("get_default_export_dir");
    auto answer = invoke.read_line(30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(json::parse(*answer).contains("ok")) << *answer;
    invoke.close_input();
    EXPECT_EQ(invoke.wait_exit(30s), 0);
}

// Pairing puts the trust dialog on the device: it starts only when usbmuxd
// said clearly that it holds no record for the device.
TEST(HostileReplies, GarbageAboutThePairRecordNeverStartsAPairing)
{
    // The device is unpaired on purpose: taking one of these answers for "no record" would lead to
    // a pairing attempt, which the log check below would reveal.
    qt::SimHome env(qt::sim_devices({ qt::device_spec(hostile_udid, { { "paired", false } }) }));
    auto reply = [](json value) {
        return json { { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "reply" },
            { "message_type", "ReadPairRecord" }, { "reply", std::move(value) } };
    };
    struct Case {
        const char* name;
        json fault;
    };
    // Each row falls short of a clear answer: neither a record nor a readable refusal. In
    // "NumberOfAnotherType" the result is the string "2", which must not pass for the number 2,
    // and in "NumberZeroWithoutData" success is reported with no record attached.
    const Case cases[] = {
        { "NotADictionary",
            raw_usbmuxd_reply("ReadPairRecord", xml_plist("<array><string>x</string></array>")) },
        { "NoNumber", reply({ { "MessageType", "Result" } }) },
        { "NumberZeroWithoutData", reply({ { "MessageType", "Result" }, { "Number", 0 } }) },
        { "NumberOfAnotherType", reply({ { "MessageType", "Result" }, { "Number", "2" } }) },
        { "Deep", raw_usbmuxd_reply("ReadPairRecord", qt::deep_xml_plist(200'000)) },
        { "NulInAString",
            raw_usbmuxd_reply("ReadPairRecord",
                xml_plist(with_nul("<dict><key>MessageType</key><string>Res", "ult</string></dict>"))) },
        { "Unparsable", raw_usbmuxd_reply("ReadPairRecord", "<plist><dict><key>") },
        { "ClosedWithoutAnswer",
            { { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "close" },
                { "message_type", "ReadPairRecord" } } },
    };
    json payload = { { "deviceUdid", hostile_udid }, { "network", false }, { "query", "" }, { "offset", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.sim().control({ { "op", "clear_faults" } });
        env.sim().control({ { "op", "clear_log" } });
        env.sim().control(c.fault);
        auto [run, took] = invoke({ "list_live_files", payload.dump() });
        EXPECT_LT(took, 20s);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        // The output is compared to the byte, line end included: the doubt is reported as an
        // unreachable device, not as a failed or pending pairing.
        EXPECT_EQ(run.out, "{\"err\":\"KQZ::DEVICE_UNREACHABLE::pairing\"}\n");
        // Two traces of a pairing are ruled out: contact with the device's lockdown service and a
        // record saved with usbmuxd. value() supplies "" for entries that lack a key, so these
        // pass.
        for (const auto& entry : env.sim().log()) {
            EXPECT_NE(entry.value("channel", ""), "lockdown") << entry.dump();
            EXPECT_NE(entry.value("MessageType", ""), "SavePairRecord") << entry.dump();
        }
    }
}
