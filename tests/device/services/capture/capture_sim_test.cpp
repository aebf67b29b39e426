// Network captures through the commands, against the simulated capture service.
#include "command_call.h"
#include "core/base64.h"
#include "details_test_support.h"
#include "device/services/consent/capture_consent.h"
#include "link_test_support.h"
#include <algorithm>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace consent = quarnel::device::services::consent;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The simulated device, the command's arguments and the injected faults all have to name this same
// device.
constexpr const char* udid = "00008110-0032000000000001";

// Entries in extra replace or add to the defaults, so a test states only what is unusual about its
// packet. The default size of 60 matters: the byte limit test derives its file sizes from it.
json packet(const std::string& comm, json extra = json::object())
{
    json fields = { { "ethernet", true }, { "size", 60 }, { "comm", comm } };
    for (auto& [key, value] : extra.items())
        fields[key] = value;
    return { { "packet", fields } };
}

// A device whose capture service sends `messages`, then does what `then` says.
json device_sending(json messages, const char* then = "hold")
{
    // The script is keyed by service name within the device's spec. With "hold" the connection
    // stays open after the last message, so a capture ends by one of its own limits; "close" makes
    // the device end it.
    return qt::sim_devices({ qt::device_spec(udid,
        { { "services",
            { { "com.apple.pcapd", { { "messages", std::move(messages) }, { "then", then } } } } } }) });
}

// Every test starts with consent for packet capture and nothing else, so only the consent test has
// to deal with authorization. The test framework builds a new fixture, and with it a new
// application, for each test.
class CaptureCommand : public ::testing::Test {
protected:
    // The reset comes first so that the grant made here is the only one in force.
    void SetUp() override
    {
        app->services().consent().reset();
        app->services().consent().grant(consent::ConsentKind::Pcap, consent::ConsentClock::now());
    }
    void TearDown() override { app->services().consent().reset(); }

    // Adds the device to the arguments and returns the raw answer, which holds either "ok" or
    // "err"; callers check which before they read a result.
    json capture(json arguments)
    {
        arguments["udid"] = udid;
        return qt::call_command(app, "capture_network_traffic", std::move(arguments));
    }

    std::shared_ptr<shell::headless::HeadlessApplication> app
        = std::make_shared<shell::headless::HeadlessApplication>();
};

// Expects an "ok" answer. Text that does not decode is recorded as a failure and yields no bytes,
// so the caller carries on without reading a missing value. The error is read only when the
// expectation fails.
std::vector<std::byte> pcap_of(const json& answer)
{
    auto bytes = core::base64_decode(answer["ok"]["pcapBase64"].get<std::string>());
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes ? *bytes : std::vector<std::byte> {};
}

// What capinfos (Wireshark's reader) makes of the data.
std::string capinfos(const qt::TempHome& home, const std::vector<std::byte>& pcap)
{
    auto file = home.tmp() / "capture.pcap";
    // The length is passed along because pcap data contains zero bytes, at which a plain C string
    // would end.
    qt::write_file(file, std::string(reinterpret_cast<const char*>(pcap.data()), pcap.size()));
    // The options limit the output to the packet count, encapsulation and size limit, and -M asks
    // for plain numbers. The callers search for exact text, spacing included, so changing the
    // options can break them.
    auto result = qt::run_program("/usr/bin/capinfos", { "-M", "-c", "-E", "-l", file.string() });
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    return result.out;
}

} // namespace

// Of the eleven messages, eight are usable packets and three are skipped: one that is not a
// property list, one whose root is not data and one with an unusable header. A skipped message
// does not end the capture, and a microseconds value of two whole seconds does not make a packet
// unusable.
TEST_F(CaptureCommand, CountsFiltersAndWritesPcapThatWiresharkReads)
{
    json messages = json::array({
        packet("MobileSafari"),
        packet("Mail"),
        packet(""),
        { { "payload", "bm90IGEgcGxpc3Q=" } }, // not a property list
        packet("MobileSafari", { { "microseconds", 2'000'000 } }),
        { { "plist", { { "Data", "is not the root" } } } },
        packet("Maps"),
        packet("Mail", { { "header_length", 94 } }), // unusable header
        packet("Mail"),
        { { "packet", { { "ipv6", true }, { "size", 40 }, { "comm", "com.apple.Safari" } } } },
        packet("MobileSafari"),
    });
    // Both cases run against the same device, and each capture receives the full list of messages
    // from the start.
    qt::SimHome env(device_sending(messages, "close"));
    struct Case {
        json arguments;
        json packets;
        json processes;
        json skipped;
    };
    // The filter is trimmed, ignores case and matches part of a name, so "  SAFari\t" keeps
    // MobileSafari three times and com.apple.Safari once, four in all. Packets that are filtered
    // out do not count as skipped, which leaves that number at 3. A packet without a process name
    // is listed as "(kernel/unknown)".
    const Case cases[] = {
        { json::object(), 8,
            json::array({ { { "process", "MobileSafari" }, { "packetCount", 3 } },
                { { "process", "Mail" }, { "packetCount", 2 } },
                { { "process", "(kernel/unknown)" }, { "packetCount", 1 } },
                { { "process", "Maps" }, { "packetCount", 1 } },
                { { "process", "com.apple.Safari" }, { "packetCount", 1 } } }),
            3 },
        { { { "processFilter", "  SAFari\t" } }, 4,
            json::array({ { { "process", "MobileSafari" }, { "packetCount", 3 } },
                { { "process", "com.apple.Safari" }, { "packetCount", 1 } } }),
            3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        auto answer = capture(c.arguments);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        const auto& result = answer["ok"];
        EXPECT_EQ(result["packetCount"], c.packets);
        EXPECT_EQ(result["skippedCount"], c.skipped);
        // JSON arrays compare element by element, so the order of the processes is checked along
        // with their counts.
        EXPECT_EQ(result["processes"], c.processes);
        EXPECT_EQ(result["truncated"], false);
        // The service closed after its last message: what came is kept.
        EXPECT_EQ(result["endedEarly"], true);
        EXPECT_EQ(result["endReason"], "pcapd closed the connection");
        std::vector<std::string> keys;
        for (const auto& [key, value] : result.items())
            keys.push_back(key);
        std::ranges::sort(keys); // the answer's object keeps its keys sorted
        EXPECT_EQ(keys,
            (std::vector<std::string> { "endReason", "endedEarly", "packetCount", "pcapBase64", "processes",
                "skippedCount", "truncated" }));
        auto info = capinfos(env.home(), pcap_of(answer));
        // A pcap file has a single link type for all its packets, so the IPv6 packet that came
        // without an Ethernet header must also fit an Ethernet file.
        EXPECT_NE(info.find("File encapsulation:  ether"), std::string::npos) << info;
        EXPECT_NE(info.find("Packet size limit:   file hdr: 65535 bytes"), std::string::npos) << info;
        // The line break at the end keeps a count of 8 from matching 80 or 81.
        EXPECT_NE(info.find("Number of packets:   " + c.packets.dump() + "\n"), std::string::npos) << info;
    }
}

TEST_F(CaptureCommand, StopsAtThePacketAndByteLimits)
{
    qt::SimHome env(device_sending(json::array({ packet("a"), packet("b"), packet("c") })));
    struct Case {
        json arguments;
        int packets;
        bool truncated;
        std::size_t pcap_size;
    };
    // The pcap file header takes 24 bytes, and each packet takes a 16-byte record header plus its
    // 60 bytes, 76 in all. A limit of 100 bytes holds one packet, and the second would need 176,
    // so the result is truncated; at 99 not even the first fits. The file header is written even
    // when the limit is 0. Reaching maxPackets is a normal end and does not count as truncation.
    const Case cases[] = {
        { { { "maxPackets", 0 } }, 0, false, 24 },
        { { { "maxPackets", 2 } }, 2, false, 24 + 2 * 76 },
        { { { "maxBytes", 24 + 76 } }, 1, true, 24 + 76 },
        { { { "maxBytes", 24 + 76 - 1 } }, 0, true, 24 },
        { { { "maxBytes", 0 } }, 0, true, 24 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        auto answer = capture(c.arguments);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(answer["ok"]["packetCount"], c.packets);
        EXPECT_EQ(answer["ok"]["truncated"], c.truncated);
        EXPECT_EQ(answer["ok"]["endedEarly"], false);
        EXPECT_EQ(pcap_of(answer).size(), c.pcap_size);
    }
}

// Running out of time is a normal end: the answer is "ok" with no packets, and endedEarly stays
// false.
TEST_F(CaptureCommand, SilentDeviceEndsAtTheTimeLimit)
{
    qt::SimHome env(device_sending(json::array()));
    // The steady clock is not moved by changes to the system time, which could otherwise spoil the
    // bounds below.
    auto started = std::chrono::steady_clock::now();
    auto answer = capture({ { "durationSecs", 1 } });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["packetCount"], 0);
    EXPECT_EQ(answer["ok"]["processes"], json::array());
    EXPECT_EQ(answer["ok"]["truncated"], false);
    EXPECT_EQ(answer["ok"]["endedEarly"], false);
    EXPECT_GE(took, 1s);
    // The extra 1.5 seconds leave room for connecting and starting the service, yet still catch a
    // capture that overruns its limit.
    EXPECT_LT(took, 2500ms);
    // A duration of zero is accepted and gives an empty capture, not an error.
    auto instant = capture({ { "durationSecs", 0 } });
    EXPECT_EQ(instant["ok"]["packetCount"], 0);
}

// A stream that breaks after the first packet still gives an "ok" answer with that packet, and the
// cause goes into endReason.
TEST_F(CaptureCommand, KeepsWhatCameBeforeTheServiceFailed)
{
    struct Case {
        const char* name;
        json messages;
        json fault;
        const char* reason;
    };
    // The length limit is 1048576 bytes, so 1048577 is the smallest value refused. A null fault
    // means that the message list itself causes the failure; the last case has valid messages and
    // needs the connection cut.
    const Case cases[] = {
        { "ZeroLength", json::array({ packet("a"), { { "length", 0 } } }), nullptr,
            "Lockdown payload length cannot be zero" },
        { "HugeLength", json::array({ packet("a"), { { "length", 1'048'577 } } }), nullptr,
            "Lockdown payload length 1048577 exceeds limit of 1048576 bytes" },
        // The first message is 4 + its binary property list; the cut falls
        // inside the second message's body.
        { "CutInsideAMessage", json::array({ packet("a"), packet("b") }),
            { { "kind", "close_after_bytes" }, { "bytes", 250 } },
            "pcapd payload read error: unexpected end of stream" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::SimHome env(device_sending(c.messages));
        if (!c.fault.is_null()) {
            // The case is const, so the fault is copied before the fields that name its target are
            // merged in.
            json fault = c.fault;
            fault.update({ { "op", "fault" }, { "target", "service" }, { "udid", udid },
                { "service", "com.apple.pcapd" } });
            // The fault must be in place before the capture starts, or both packets could arrive
            // whole.
            ASSERT_EQ(env.sim().control(fault)["ok"], true);
        }
        // Five seconds is far more than the failure needs, so the stream error ends the capture
        // and not the time limit.
        auto answer = capture({ { "durationSecs", 5 } });
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(answer["ok"]["packetCount"], 1);
        EXPECT_EQ(answer["ok"]["endedEarly"], true);
        EXPECT_EQ(answer["ok"]["endReason"], c.reason);
        if (!c.fault.is_null()) { // the service's own bytes went out up to the cut
            EXPECT_EQ(env.sim().wait_log({ { "fault", "close_after_bytes" } })[0]["sent"], c.fault["bytes"]);
        }
    }
}

// Holding no consent and holding consent for another service give different errors, and both
// refuse before StartService is requested from the device.
TEST_F(CaptureCommand, NeedsTheConsentOfItsKind)
{
    qt::SimHome env(device_sending(json::array({ packet("a") })));
    app->services().consent().reset();
    EXPECT_EQ(capture(json::object()),
        json({ { "err",
            "Missing required backend consent for Network Packet Capture (pcapd). User authorization "
            "must be granted first via grant_capture_consent." } }));
    // The Syslog grant is the only one left after the reset, which brings out the second message.
    app->services().consent().grant(consent::ConsentKind::Syslog, consent::ConsentClock::now());
    EXPECT_EQ(capture(json::object()),
        json({ { "err",
            "No active authorization found for Network Packet Capture (pcapd). Authorizations are "
            "service-specific; consent for other services does not authorize this operation." } }));
    // Nothing reached the device.
    EXPECT_TRUE(
        qt::log_entries(env.sim(), { { "channel", "lockdown" }, { "Request", "StartService" } }).empty());
}

TEST(ExportPcapFile, DecodesFirstAsksThenWritesForTheUserAlone)
{
    qt::TempHome home;
    auto target = home.root() / "out.pcap";
    // The dialogs answer from this list in order: the first is cancelled and the second picks the
    // target. A dialog opened for the bad data would use up "cancel" and shift the answers for the
    // later calls.
    auto app = std::make_shared<shell::headless::HeadlessApplication>(
        std::vector<std::string> { "cancel", target.string() });
    auto call = [&](const std::string& data) {
        return qt::call_command(
            app, "export_pcap_file", { { "suggestedName", "capture.pcap" }, { "pcapBase64", data } });
    };
    auto bad = call("AAA");
    ASSERT_TRUE(bad.contains("err")) << bad.dump();
    // Finding the prefix at position 0 is a test for how the text starts; the detail after it is
    // left open.
    EXPECT_EQ(bad["err"].get<std::string>().rfind("Base64 decode error: ", 0), 0u) << bad.dump();
    EXPECT_TRUE(app->scripted_dialogs().opened().empty()); // no dialog for bad data

    // Cancelling is not an error: the answer is "ok" with null in place of the path.
    EXPECT_EQ(call("AAEC"), json({ { "ok", nullptr } })); // cancelled
    EXPECT_EQ(call("AAEC"), json({ { "ok", target.string() } }));
    // "AAEC" decodes to the bytes 0, 1 and 2. The length is given because the first byte is zero
    // and would otherwise end the string at once.
    EXPECT_EQ(qt::read_file(target), std::string("\x00\x01\x02", 3));
    struct stat status { };
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask removes the file type bits from the mode. What remains must be exactly read and
    // write for the owner, with nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}
