// Each profile of the one usbmuxd client and the one lockdown client keeps its
// own texts and caps, seen where its callers see them.
#include "allocation_watch.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"
#include "link_test_support.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Only the simulated daemon of the second test knows this device. The first test never gets far
// enough to need one.
constexpr const char* profiles_udid = "00008110-00CC7777DDDD001E";

} // namespace

TEST(ClientProfiles, UsbmuxdOutOfReach)
{
    qt::TempHome home;
    std::filesystem::path absent = home.root() / "absent.sock";
    // Both expected texts end in this system message: the plain profile passes it on bare, while
    // the full one puts the socket path in front.
    const std::string no_file = "No such file or directory (os error 2)";
    struct Case {
        const char* name;
        const UsbmuxProfile* profile;
        std::string error;
    };
    const Case cases[] = {
        { "Full", &full_usbmux_profile, "Cannot connect to usbmuxd at " + absent.string() + ": " + no_file },
        { "Plain", &plain_usbmux_profile, no_file },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = usbmux_connect(1, lockdown_port, absent, 1s, *c.profile);
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().text(), c.error);
    }
}

// A length within the cap and a peer that then goes quiet costs neither the
// announced memory nor more than the connection's time-out; a length above
// the cap is refused with the profile's own text.
TEST(ClientProfiles, LockdownAnnouncedLengths)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", { { { "udid", profiles_udid } } } } });
    std::uint32_t id = usbmuxd.device_id(profiles_udid);
    PairRecord record = QZ_MUST(read_pair_record(profiles_udid));
    // The shorter scale has to be in force before the case table is built, because timed_out()
    // works out its seconds through core::wait_limit() right there. The calls in the loop then
    // wait by the same scale.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    auto timed_out = [](std::chrono::milliseconds timeout) {
        return "the device stopped answering: no answer in " + answer_wait_seconds(core::wait_limit(timeout))
            + " s";
    };
    // Drops the session and keeps the error, so that both kinds of call fit the one std::function
    // type of the table.
    auto session_start = [&]() -> Result<void> {
        (void)QZ_TRY(
            start_lockdown_session(id, record, std::nullopt, core::wait_limit(lockdown_session_timeout)));
        return {};
    };
    auto sessionless_read = [&]() -> Result<void> {
        (void)QZ_TRY(lockdown_get_value(id, std::nullopt));
        return {};
    };
    struct Case {
        const char* name;
        std::function<Result<void>()> call;
        const char* request; // the request whose answer is hostile
        std::uint32_t length;
        std::string error;
        std::chrono::milliseconds timeout; // 0: refused at once
    };
    // The two shifted lengths are the caps themselves: 20u << 20 is 20971520 for the full profile,
    // 10u << 20 is 10485760 for the plain one. They pass the length check and fail by time-out.
    const Case cases[] = {
        { "SessionAtCap", session_start, "QueryType", 20u << 20,
            "Lockdown payload read error: " + timed_out(lockdown_session_timeout), lockdown_session_timeout },
        { "SessionHuge", session_start, "QueryType", 0xFFFFFFFF,
            "Lockdown payload length 4294967295 exceeds limit of 20971520 bytes", 0ms },
        { "PlainAtCap", sessionless_read, "GetValue", 10u << 20, timed_out(lockdown_get_value_timeout),
            lockdown_get_value_timeout },
        { "PlainHuge", sessionless_read, "GetValue", 0xFFFFFFFF, "Invalid lockdown payload length", 0ms },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one daemon, so the fault of the previous case must go before the next is
        // set.
        usbmuxd.sim().control({ { "op", "clear_faults" } });
        usbmuxd.sim().control({ { "op", "fault" }, { "target", "lockdown" }, { "kind", "huge_length" },
            { "udid", profiles_udid }, { "request", c.request }, { "length", c.length },
            { "payload_bytes", 16 }, { "then", "hang" } });
        Result<void> result;
        auto started = std::chrono::steady_clock::now();
        // The watch sees allocations of the whole process, other threads included. The result is
        // assigned inside the call because the watch returns just the size.
        std::size_t largest = qt::largest_allocation_during([&] { result = c.call(); });
        auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        // 1 MiB lies far below both caps, so a buffer sized from the announced length would fail
        // here.
        EXPECT_LT(largest, std::size_t { 1 } << 20);
        EXPECT_GE(elapsed, core::wait_limit(c.timeout));
        EXPECT_LT(elapsed, core::wait_limit(c.timeout) + 2s);
    }
}
