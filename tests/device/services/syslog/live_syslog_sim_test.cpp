// The live system log through the commands, against the simulated relay.
#include "command_call.h"
#include "details_test_support.h"
#include "device/services/consent/capture_consent.h"
#include "device/services/syslog/syslog_lines.h"

#include <gtest/gtest.h>
#include <thread>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace consent = quarnel::device::services::consent;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Serves both as the id of the simulated device and as the argument of the start command, so the
// two cannot drift apart.
constexpr const char* udid = "00008110-0033000000000001";
// Copied into a string so that it can stand in the JSON arrays the tests compare with.
const std::string start_line(quarnel::device::services::syslog::session_start_line);

// One simulated device with the relay as its configured service. `config` says what the relay
// sends: `messages`, `raw` bytes in base64 and the `chunk` size of its writes.
json relay_sending(json config)
{
    return qt::sim_devices(
        { qt::device_spec(udid, { { "services", { { "com.apple.syslog_relay", config } } } }) });
}

// The tests go through the named commands only and touch the services directly just for consent.
// googletest builds a new fixture, and so a new application, for each test.
class LiveSyslogCommand : public ::testing::Test {
protected:
    // Clears all grants before giving the one for the system log, so a test starts with exactly
    // that grant whatever ran before it.
    void SetUp() override
    {
        app->services().consent().reset();
        app->services().consent().grant(consent::ConsentKind::Syslog, consent::ConsentClock::now());
    }
    void TearDown() override
    {
        // Also ends the session when an ASSERT left the test early. The test's SimHome is a local
        // of the test body, so it is already destroyed when this runs.
        call("stop_live_syslog");
        app->services().consent().reset();
    }

    json call(const std::string& name, json arguments = json::object())
    {
        return qt::call_command(app, name, std::move(arguments));
    }
    // Returns the whole answer, `ok` or `err`, since the tests compare both forms.
    json start() { return call("start_live_syslog", { { "udid", udid } }); }

    // Polls the buffer until its last line is `last`, for at most 10 s.
    json lines_ending_with(const std::string& last)
    {
        // The steady clock keeps the limit at 10 s even if the system time is changed during the
        // wait.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        json lines;
        do {
            lines = call("get_live_syslog_buffer")["ok"];
            // back() must not be called on an empty array. An answer without `ok` reads as null
            // here, which counts as empty, so an error is polled until the deadline as well.
            if (!lines.empty() && lines.back() == last) return lines;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // After the deadline the last state read is returned instead of a failure, so the caller's
        // comparison prints what the buffer held.
        return lines;
    }

    std::shared_ptr<shell::headless::HeadlessApplication> app
        = std::make_shared<shell::headless::HeadlessApplication>();
};

} // namespace

TEST_F(LiveSyslogCommand, RelayChunksBecomeLines)
{
    // Chunks of 5 are shorter than the messages, so a line has to be joined from several reads.
    json config = {
        { "messages",
            { "Dec 16 06:30:00 iPhone kernel[0] <Notice>: wake", "  ", "SpringBoard[35] <Notice>: şarj" } },
        { "raw", "YQ1iDWMKZGFuZ2xpbmc=" }, // "a\rb\rc\n" and a line never finished
        { "chunk", 5 },
    };
    qt::SimHome env(relay_sending(config));
    EXPECT_EQ(start(), json({ { "ok", true } }));
    // This is the last line that gets its line feed. The unfinished one after it never shows up,
    // so waiting for it would run into the deadline.
    auto lines = lines_ending_with("a\rb\rc");
    // The message of two blanks leaves no line, while the carriage returns within the last line
    // stay.
    EXPECT_EQ(lines,
        json::array({ start_line, "Dec 16 06:30:00 iPhone kernel[0] <Notice>: wake",
            "SpringBoard[35] <Notice>: şarj", "a\rb\rc" }));
    EXPECT_EQ(call("stop_live_syslog"), json({ { "ok", true } }));
    EXPECT_EQ(call("get_live_syslog_buffer")["ok"], lines); // a stop keeps the lines
}

// A device escapes every byte outside printable ASCII (the relay sends the
// messages as a device does); the page gets the text.
TEST_F(LiveSyslogCommand, TurkishLinesReadAsTurkish)
{
    json config = {
        { "messages",
            { "Dec 17 10:00:00 iPhone SpringBoard(FrontBoard)[58] <Notice>: Işık ğüşöç İĞÜŞÖÇ: “Ayarlar”",
                "Dec 17 10:00:01 iPhone kernel[0] <Notice>: \x1b[1mbold\\n" } },
        // What a device writes, escapes by hand: "ı" and "ş", then a lead
        // byte that no continuation follows.
        { "raw", "bmV0XE0tRFxNLTFcTS1FXE1eXwoAXE0tRCBhbG9uZQoA" },
        { "chunk", 3 },
    };
    qt::SimHome env(relay_sending(config));
    ASSERT_EQ(start(), json({ { "ok", true } }));
    // The raw bytes come after the messages, so once this line is there the others are too.
    auto lines = lines_ending_with("\\M-D alone");
    // The escape character is a control, so its escape stays as written, while the doubled
    // backslash a device writes for one backslash is undone. In `net\M-D\M-1`, D (0x44) and 1
    // (0x31) get the top bit and become 0xC4 0xB1, the letter "ı".
    EXPECT_EQ(lines,
        json::array({ start_line,
            "Dec 17 10:00:00 iPhone SpringBoard(FrontBoard)[58] <Notice>: Işık ğüşöç İĞÜŞÖÇ: “Ayarlar”",
            "Dec 17 10:00:01 iPhone kernel[0] <Notice>: \\^[[1mbold\\n", "netış", "\\M-D alone" }));
}

TEST_F(LiveSyslogCommand, KeepsTheLatestFiveHundredLines)
{
    json messages = json::array();
    for (int i = 1; i <= 600; ++i)
        messages.push_back("message " + std::to_string(i));
    qt::SimHome env(relay_sending({ { "messages", messages } }));
    ASSERT_EQ(start(), json({ { "ok", true } }));
    // The start line and 600 messages make 601 lines. Keeping 500 drops the start line and
    // messages 1 to 100, so the first one left is 600 - 500 + 1 = 101.
    auto lines = lines_ending_with("message 600");
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "message 101");
}

TEST_F(LiveSyslogCommand, StartNeedsConsentAndAReachableDevice)
{
    qt::SimHome env(relay_sending({ { "messages", { "first session" } } }));
    ASSERT_EQ(start(), json({ { "ok", true } }));
    // Kept for the last check: none of the three refused starts below may clear or extend these
    // lines.
    auto lines = lines_ending_with("first session");

    // With no grant of any kind the answer is the "missing" error; with a grant for another
    // service it is the "no active authorization" error below.
    app->services().consent().reset();
    EXPECT_EQ(start(),
        json({ { "err",
            "Missing required backend consent for Live System Log (syslog). User authorization must be "
            "granted first via grant_capture_consent." } }));
    app->services().consent().grant(consent::ConsentKind::Pcap, consent::ConsentClock::now());
    EXPECT_EQ(start(),
        json({ { "err",
            "No active authorization found for Live System Log (syslog). Authorizations are "
            "service-specific; consent for other services does not authorize this operation." } }));

    // Consent has to be valid again here, or the next start would be refused for that and never
    // get as far as looking for the device.
    app->services().consent().grant(consent::ConsentKind::Syslog, consent::ConsentClock::now());
    env.sim().detach(udid);
    auto unreachable = call("start_live_syslog", { { "udid", udid } });
    EXPECT_EQ(unreachable,
        json({ { "err", std::string("Device with UDID ") + udid + " not found in usbmuxd device list" } }));
    // A start that failed leaves the buffer as it was.
    EXPECT_EQ(call("get_live_syslog_buffer")["ok"], lines);
}
