// Pairing: the confirmation cache, the order of the checks, the pairing
// tool's command lines and the coded errors made from its output, with stub
// tools and with Debian's idevicepair against the simulated device.
#include "details_test_support.h"
#include "device/pairing/pairing.h"
#include "device/pairing/pairing_internal.h"
#include "platform/helper_tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::device::pairing;
using namespace quarnel::platform;
namespace qt = quarnel::testing;
namespace pd = quarnel::device::pairing::detail;
using namespace std::chrono_literals;
using quarnel::device::transport::PairRecordAnswer;

namespace {

constexpr const char* udid = "00008110-000D000000000001";

// Debian's idevicepair lists no network option; newer ones do.
constexpr const char* help_without_network = "Usage: idevicepair [OPTIONS] COMMAND\n"
                                             "  -u, --udid UDID  target specific device by UDID\n"
                                             "  -d, --debug      enable communication debugging\n";
// The line with -n, --network is what a tool must list to be used for network devices. The stub
// takes this help by default, so the option is an issue only where help_without_network is passed.
constexpr const char* help_with_network = "Usage: idevicepair [OPTIONS] COMMAND\n"
                                          "  -u, --udid UDID  target specific device by UDID\n"
                                          "  -n, --network    connect to network device\n";

// A pairing tool made of a shell script: per subcommand (the last argument)
// it prints STEP.out and STEP.err, sleeps when STEP.hang exists and exits with
// STEP.status (1 when missing); every call except --help is appended to
// calls.txt.
class StubPairingTool {
public:
    explicit StubPairingTool(const std::filesystem::path& dir, const char* help = help_with_network)
        : m_dir(dir)
    {
        std::filesystem::create_directories(dir);
        qt::write_file(dir / "help.txt", help);
        qt::write_file(dir / "idevicepair",
            "#!/bin/sh\n"
            // The folder without a dirname process: a hanging step must log its
            // call well within the shortest limit a test gives it.
            "dir=${0%/*}\n"
            "if [ \"$1\" = \"--help\" ]; then cat \"$dir/help.txt\"; exit 0; fi\n"
            "echo \"$*\" >> \"$dir/calls.txt\"\n"
            "for last; do :; done\n"
            "[ -f \"$dir/$last.hang\" ] && exec sleep 30\n"
            "[ -f \"$dir/$last.out\" ] && cat \"$dir/$last.out\"\n"
            "[ -f \"$dir/$last.err\" ] && cat \"$dir/$last.err\" >&2\n"
            "exit $(cat \"$dir/$last.status\" 2>/dev/null || echo 1)\n");
        ::chmod((dir / "idevicepair").c_str(), 0755);
    }

    // Writes the three files each time, so a later answer replaces an earlier one completely.
    // Empty texts give empty files, which print nothing.
    void answer(
        const std::string& step, int status, const std::string& out = {}, const std::string& err = {}) const
    {
        qt::write_file(m_dir / (step + ".status"), std::to_string(status));
        qt::write_file(m_dir / (step + ".out"), out);
        qt::write_file(m_dir / (step + ".err"), err);
    }
    // Takes precedence over answer() for the same step, because the script looks for the hang file
    // first. The 30 s sleep is far longer than the limit of the test that uses it.
    void hang(const std::string& step) const { qt::write_file(m_dir / (step + ".hang"), ""); }

    // One entry per call, in order; with no calls.txt there were no calls and the list is empty. A
    // final newline adds no empty entry: "a\nb\n" gives a and b.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(m_dir / "calls.txt")) return lines;
        std::string text = qt::read_file(m_dir / "calls.txt");
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    ChildCommand command() const { return ChildCommand { .program = m_dir / "idevicepair" }; }

private:
    std::filesystem::path m_dir;
};

struct FakeClock {
    PairedDeviceCache::Clock::time_point now { std::chrono::hours(1000) };
};

struct Harness {
    FakeClock clock;
    // The lambda holds this, so a Harness must stay where it was made: a copy would go on reading
    // the clock of the original.
    PairedDeviceCache cache { [this] { return clock.now; } };
    int pair_record_checks = 0;
    bool has_record = false;

    // The record lookup answers from has_record and counts itself, so a test can tell a cached
    // answer from a fresh one. The context refers to the Harness and must not outlive it; the
    // tool's command is copied, but its script has to stay on disk.
    pd::PairingContext context(const StubPairingTool& tool, std::chrono::milliseconds limit = 10s)
    {
        return { cache,
            [this](std::string_view) -> Result<PairRecordAnswer> {
                ++pair_record_checks;
                return has_record ? PairRecordAnswer::Held : PairRecordAnswer::NotHeld;
            },
            [command = tool.command()]() -> Result<ChildCommand> { return command; }, limit };
    }
};

std::string error_text(const Result<void>& result)
{
    return result ? std::string("ok") : result.error().text();
}

} // namespace

TEST(PairedDeviceCache, AnswersForSixtySeconds)
{
    FakeClock clock;
    PairedDeviceCache cache([&] { return clock.now; });
    auto start = clock.now;
    EXPECT_FALSE(cache.is_fresh(udid));
    cache.remember(udid);
    struct Case {
        std::chrono::milliseconds offset;
        bool fresh;
    };
    // The entry is valid for less than 60 s: 59999 ms is fresh and 60 s is not. A clock 5 s behind
    // the entry still counts as fresh. That row comes after the lapsed ones, so is_fresh() must
    // not drop an entry it finds too old.
    const Case cases[]
        = { { 0ms, true }, { 59s, true }, { 59999ms, true }, { 60s, false }, { 61s, false }, { -5s, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset.count());
        clock.now = start + c.offset;
        EXPECT_EQ(cache.is_fresh(udid), c.fresh);
    }
    EXPECT_FALSE(cache.is_fresh("00008110-000D000000000002"));
    clock.now = start + 120s;
    cache.remember(udid); // refreshed
    EXPECT_TRUE(cache.is_fresh(udid));
}

TEST(EnsurePaired, CacheHoldsAtFiftyNineSecondsAndLapsesAtSixty)
{
    qt::TempHome home;
    StubPairingTool tool(home.root() / "tool");
    Harness h;
    h.has_record = true;
    auto start = h.clock.now;
    ASSERT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool))), "ok");
    EXPECT_EQ(h.pair_record_checks, 1);
    h.clock.now = start + 59s;
    ASSERT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool))), "ok");
    EXPECT_EQ(h.pair_record_checks, 1); // answered by the cache
    // 60 s after the second call and 119 s after the first, so the entry has lapsed whether or not
    // the cached answer renewed it.
    h.clock.now = start + 59s + 60s;
    ASSERT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool))), "ok");
    EXPECT_EQ(h.pair_record_checks, 2); // usbmuxd asked again
    // A device whose record usbmuxd holds never starts the tool.
    EXPECT_TRUE(tool.calls().empty());
}

TEST(EnsurePaired, ValidateThenPairCommandLines)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        DeviceLink link;
        int validate_status;
        std::vector<std::string> calls;
    };
    // A validate that succeeds ends the matter, otherwise pair follows with the same options. For
    // a network device -n stands before the command, in both calls.
    const Case cases[] = {
        { "ValidatedOverUsb", DeviceLink::Usb, 0, { std::string("-u ") + udid + " validate" } },
        { "PairedOverUsb", DeviceLink::Usb, 1,
            { std::string("-u ") + udid + " validate", std::string("-u ") + udid + " pair" } },
        { "PairedOverNetwork", DeviceLink::Network, 1,
            { std::string("-u ") + udid + " -n validate", std::string("-u ") + udid + " -n pair" } },
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubPairingTool tool(home.root() / ("tool" + std::to_string(row++)));
        // In the first row this error text comes with exit status 0 and the device still counts as
        // paired: the status decides, not the words.
        tool.answer("validate", c.validate_status, "ERROR: Device is not paired with this host\n");
        tool.answer("pair", 0, "SUCCESS: Paired with device\n");
        Harness h;
        EXPECT_EQ(error_text(pd::ensure_paired(udid, c.link, h.context(tool))), "ok");
        EXPECT_EQ(tool.calls(), c.calls);
        EXPECT_TRUE(h.cache.is_fresh(udid));
    }
}

TEST(EnsurePaired, ToolOutputBecomesCodedErrors)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::string out, err;
        std::string expected;
    };
    // The order of the rules shows where a text fits two of them. A passcode wins over the trust
    // dialog, and a denial of the trust dialog wins over a pending one. Matching ignores case.
    // What fits no rule is PAIRING_FAILED with output and errors joined and trimmed, "Out " and
    // "Err\n" giving "Out Err"; a byte that is not UTF-8 becomes U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        { "Passcode", "ERROR: Could not validate with device X because a passcode is set.\n", "",
            "KQZ::DEVICE_LOCKED::pairing" },
        { "PasscodeBeforeTrust", "Enter the PASSCODE, then accept the trust dialog\n", "",
            "KQZ::DEVICE_LOCKED::pairing" },
        { "Password", "", "password protected\n", "KQZ::DEVICE_LOCKED::pairing" },
        { "TrustDialog",
            "ERROR: Please accept the trust dialog on the screen of device X, then attempt to pair again.\n",
            "", "KQZ::TRUST_PENDING::" },
        { "Pending", "PairingDialogResponsePending\n", "", "KQZ::TRUST_PENDING::" },
        { "UserDenied", "ERROR: Device X said that the user denied the trust dialog.\n", "",
            "KQZ::PAIRING_FAILED::ERROR: Device X said that the user denied the trust dialog." },
        { "NoDevice", "No device found with udid X.\n", "", "KQZ::DEVICE_UNREACHABLE::pairing" },
        // Only the trust dialog's refusal is a refused pairing; other denials follow the other rules.
        { "AccessDeniedWithoutDevice", "", "ERROR: access denied: no device answered\n",
            "KQZ::DEVICE_UNREACHABLE::pairing" },
        { "NotFoundInCapitals", "", "DEVICE NOT FOUND\n", "KQZ::DEVICE_UNREACHABLE::pairing" },
        { "Other", "  ERROR: Device X returned unhandled error code -5\n", "",
            "KQZ::PAIRING_FAILED::ERROR: Device X returned unhandled error code -5" },
        { "OutputThenError", "Out ", "Err\n", "KQZ::PAIRING_FAILED::Out Err" },
        { "Empty", "", "", "KQZ::PAIRING_FAILED::" },
        { "InvalidUtf8", "bad \xff byte", "", "KQZ::PAIRING_FAILED::bad \xEF\xBF\xBD byte" },
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubPairingTool tool(home.root() / ("tool" + std::to_string(row++)));
        // The text of validate appears in none of the expected errors: they are made from the
        // output of pair.
        tool.answer("validate", 1, "ERROR: Device is not paired with this host\n");
        tool.answer("pair", 1, c.out, c.err);
        Harness h;
        EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool))), c.expected);
        // A failed attempt must not be remembered, or the next call within 60 s would be told that
        // the device is paired.
        EXPECT_FALSE(h.cache.is_fresh(udid));
    }
}

TEST(EnsurePaired, NetworkPairingNeedsTheToolsNetworkOption)
{
    qt::TempHome home;
    StubPairingTool tool(home.root() / "tool", help_without_network);
    tool.answer("validate", 0);
    Harness h;
    EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Network, h.context(tool))),
        "KQZ::PAIRING_FAILED::idevicepair cannot pair over the network: it has no network option");
    // Refused before validate is run. The option is looked for in the --help output, a call the
    // script leaves out of calls.txt.
    EXPECT_TRUE(tool.calls().empty());
    // Over USB the same tool serves.
    EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool))), "ok");
    // run_idevicepair() makes the same check itself. Its error is the plain text; the KQZ code in
    // front appears in the result of ensure_paired().
    auto network_run = pd::run_idevicepair(tool.command(), udid, DeviceLink::Network, PairingStep::Pair, 10s);
    ASSERT_FALSE(network_run);
    EXPECT_EQ(
        network_run.error().text(), "idevicepair cannot pair over the network: it has no network option");
}

TEST(EnsurePaired, MissingToolIsHelperToolMissing)
{
    Harness h;
    pd::PairingContext context { h.cache,
        [](std::string_view) -> Result<PairRecordAnswer> { return PairRecordAnswer::NotHeld; },
        []() -> Result<ChildCommand> { return fail(ErrorCode::HelperToolMissing, "idevicepair"); } };
    // The name appears twice because the lookup's whole coded error is kept as the detail of a new
    // one: code, "idevicepair: ", then the inner text.
    EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, context)),
        "KQZ::HELPER_TOOL_MISSING::idevicepair: KQZ::HELPER_TOOL_MISSING::idevicepair");
    // A network pairing with no tool at all is still a missing tool.
    EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Network, context)),
        "KQZ::HELPER_TOOL_MISSING::idevicepair: KQZ::HELPER_TOOL_MISSING::idevicepair");
}

// Both steps share the one limit the failure names: a device that stops
// answering costs it once, whichever step it stops in.
TEST(EnsurePaired, HangingToolIsStoppedAtTheOneLimitItsFailureNames)
{
    struct Case {
        const char* name;
        bool validate_hangs;
        std::size_t calls;
    };
    const Case cases[] = {
        { "validate hangs: no pairing is tried", true, 1 },
        { "validate says not paired, pair hangs", false, 2 },
    };
    // The expected message spells this out as 1500 ms, so the two change together.
    constexpr auto limit = 1500ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        StubPairingTool tool(home.root() / "tool");
        if (c.validate_hangs)
            tool.hang("validate");
        else
            tool.answer("validate", 1);
        // pair hangs in both rows. If it were tried after a validate that ran out of time, it
        // would cost a second limit and leave a second call, and both checks below would fail.
        tool.hang("pair");
        Harness h;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_text(pd::ensure_paired(udid, DeviceLink::Usb, h.context(tool, limit))),
            "KQZ::PAIRING_FAILED::idevicepair did not finish within 1500 ms and was stopped");
        // Within the limit and the killing of one tool, never twice the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * limit);
        EXPECT_EQ(tool.calls().size(), c.calls);
    }
}

TEST(EnsurePaired, RefusesTextsThatAreNoDeviceIdentifier)
{
    qt::TempHome home;
    StubPairingTool tool(home.root() / "tool");
    // Makes validate succeed, so an identifier let through by mistake would end in "ok" and not in
    // some other failure.
    tool.answer("validate", 0);
    // A text beginning with a dash would be read by the tool as an option. The 65 letters are
    // valid hex digits and fail by length alone; z0008110 is short enough and fails by its first
    // letter.
    const std::string cases[] = { "", "-n", "--help", "../etc", "abc def", "00008110;rm", "0000\n8110",
        std::string(65, 'a'), "z0008110" };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        Harness h;
        EXPECT_EQ(error_text(pd::ensure_paired(text, DeviceLink::Usb, h.context(tool))),
            "KQZ::PAIRING_FAILED::invalid device identifier");
        EXPECT_EQ(h.pair_record_checks, 0);
        EXPECT_FALSE(is_device_udid(text));
        // Called directly, run_idevicepair() refuses the same texts, so its callers need not have
        // gone through ensure_paired().
        auto run = pd::run_idevicepair(tool.command(), text, DeviceLink::Usb, PairingStep::Validate, 10s);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().text(), "invalid device identifier");
    }
    EXPECT_TRUE(tool.calls().empty());
    for (const char* good :
        { "00008110-001A2B3C4D5E6F70", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", "F" }) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(is_device_udid(good));
    }
}

// Debian's idevicepair, found by the real lookup, against the simulated
// device. Each pairing the tool runs costs it most of a second of CPU (it
// makes the record's keys): every device is a test of its own, so that they
// run side by side.
namespace debian_tool {

const std::string accepts = "00008110-000D00000000000A";
const std::string locked = "00008110-000D00000000000B";
const std::string pending = "00008110-000D00000000000C";
const std::string denied = "00008110-000D00000000000D";
const std::string known = "00008110-000D00000000000E";
const std::string network = "00008110-000D000000000010";

class DebianPairingTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One simulator serves the suite, so what a test does to a device can be seen by the tests
        // after it. Each outcome therefore has a device of its own.
        s_env = std::make_unique<qt::SimHome>(qt::sim_devices({
            qt::device_spec(accepts, { { "paired", false } }),
            qt::device_spec(locked, { { "paired", false }, { "pair_behavior", "passcode" } }),
            qt::device_spec(pending, { { "paired", false }, { "pair_behavior", "pending" } }),
            qt::device_spec(denied, { { "paired", false }, { "pair_behavior", "denied" } }),
            qt::device_spec(known),
            qt::device_spec(network, { { "paired", false }, { "connection", "Network" } }),
        }));
    }
    static void TearDownTestSuite() { s_env.reset(); }
    void SetUp() override
    {
        if (!find_helper_tool("idevicepair")) GTEST_SKIP() << "idevicepair is not installed";
    }
    static qt::DeviceSim& sim() { return s_env->sim(); }

    // New for each test, because the fixture is constructed anew; no test is answered from a
    // pairing made in another.
    PairedDeviceCache cache;
    static inline std::unique_ptr<qt::SimHome> s_env;
};

// The known device never meets the tool.
TEST_F(DebianPairingTool, AKnownDeviceIsNotPairedAgain)
{
    EXPECT_EQ(error_text(ensure_paired(cache, known, DeviceLink::Usb)), "ok");
    // The log is shared with the suite's other tests, so lockdown entries of other devices are let
    // pass.
    for (const auto& entry : sim().log())
        if (entry["channel"] == "lockdown") {
            EXPECT_NE(entry.value("udid", ""), known) << entry.dump();
        }
}

// The device that accepts is paired: its record is saved with usbmuxd.
TEST_F(DebianPairingTool, ADeviceThatAcceptsIsPairedAndItsRecordSaved)
{
    EXPECT_EQ(error_text(ensure_paired(cache, accepts, DeviceLink::Usb)), "ok");
    EXPECT_FALSE(sim().wait_log({ { "channel", "usbmuxd" }, { "MessageType", "SavePairRecord" } }).empty());
}

// name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores, as GoogleTest demands.
struct RefusedPairing {
    const char* name;
    std::string udid;
    std::string expected;
};

class DebianPairingToolRefusal : public DebianPairingTool,
                                 public ::testing::WithParamInterface<RefusedPairing> { };

TEST_P(DebianPairingToolRefusal, IsTheDevicesAnswer)
{
    EXPECT_EQ(error_text(ensure_paired(cache, GetParam().udid, DeviceLink::Usb)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Devices, DebianPairingToolRefusal,
    ::testing::Values(RefusedPairing { "locked", locked, "KQZ::DEVICE_LOCKED::pairing" },
        RefusedPairing { "pending", pending, "KQZ::TRUST_PENDING::" },
        RefusedPairing { "absent", "00008110-000D00000000000F", "KQZ::DEVICE_UNREACHABLE::pairing" }),
    [](const auto& info) { return std::string(info.param.name); });

// Debian's tool has no network option: a network pairing is refused rather
// than run over USB.
TEST_F(DebianPairingTool, ANetworkPairingIsRefusedWithoutTheToolsNetworkOption)
{
    auto tool = require_helper_tool("idevicepair");
    ASSERT_TRUE(tool);
    // Asked of the installed tool, since the answer depends on which one is there. Where the
    // option exists, no refusal is expected and nothing more is checked.
    if (!pd::pairing_tool_has_network_option(*tool)) {
        EXPECT_EQ(error_text(ensure_paired(cache, network, DeviceLink::Network)),
            "KQZ::PAIRING_FAILED::idevicepair cannot pair over the network: it has no network option");
    }
}

TEST_F(DebianPairingTool, ADeniedPairingFails)
{
    auto refused = ensure_paired(cache, denied, DeviceLink::Usb);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_coded(ErrorCode::PairingFailed)) << refused.error().text();
    // The message holds the installed tool's own wording, so the test looks for its code and one
    // word instead of the full text.
    EXPECT_NE(refused.error().text().find("denied"), std::string::npos) << refused.error().text();
}

} // namespace debian_tool

TEST(IsNetworkDevice, ByConnectionType)
{
    const std::string usb = "00008110-000E000000000001";
    const std::string network = "00008110-000E000000000002";
    qt::SimHome env(
        qt::sim_devices({ qt::device_spec(usb), qt::device_spec(network, { { "connection", "Network" } }) }));
    EXPECT_FALSE(is_network_device(usb));
    EXPECT_TRUE(is_network_device(network));
    // An identifier that usbmuxd does not list counts as a network device, so a false answer means
    // that it was seen over USB.
    EXPECT_TRUE(is_network_device("00008110-000E0FFFFFFFFFFF"));
}
