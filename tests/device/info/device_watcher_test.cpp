// The device watcher: events for devices that come and go, the notices it
// passes over, and its pauses when usbmuxd is missing or drops it.
#include "details_test_support.h"
#include "device/info/device_watcher.h"
#include "device/transport/usbmux_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::device::info;
using namespace quarnel::device::transport;
using namespace quarnel::core;
namespace qt = quarnel::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* watched_udid = "00008110-000B000000000001";

// The watcher's pauses at a quarter of their production length, for the tests
// that wait one out.
const WatcherTimings quick_pauses { 750ms, 500ms };

// A usbmuxd that answers "Listen" with Result 0 and then the given notices,
// and closes every other connection at once (so that the details of a
// scripted device fail fast and stay null).
class ScriptedUsbmuxd {
public:
    // Binds and listens before it returns, so a watcher started after the constructor can connect
    // at once; connections made before the thread runs wait in the backlog of 16. A failed bind or
    // listen throws here, instead of leaving the test to time out without events.
    ScriptedUsbmuxd(std::filesystem::path path, std::vector<core::PlistValue> notices)
        : m_path(std::move(path))
        , m_notices(std::move(notices))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            throw std::runtime_error("cannot listen on " + m_path.string());
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits until the thread has left poll()
    // and any exchange in progress, and only then is the descriptor it was using closed and the
    // socket file removed.
    ~ScriptedUsbmuxd()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        std::filesystem::remove(m_path);
    }

private:
    void serve()
    {
        // Holds each subscribed connection open until serve() returns. If the socket were closed
        // at the end of its turn, the watcher would see a dropped connection, subscribe again and
        // get the whole list of notices a second time.
        std::vector<UnixSocket> subscribers;
        while (!m_stop) {
            pollfd entry { m_listener, POLLIN, 0 };
            // The 50 ms wait bounds how long the destructor waits on an idle server: a timeout
            // gives 0 and an error -1, and both lead back to the check of m_stop.
            if (::poll(&entry, 1, 50) <= 0) continue;
            UniqueFd fd(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd.is_open()) continue;
            auto socket = UnixSocket::adopt(std::move(fd), 2000ms);
            auto request = usbmux_receive(socket);
            if (!request) continue;
            const core::PlistDict* dict = request->value.as_dict();
            const core::PlistValue* type = dict ? dict->find("MessageType") : nullptr;
            if (!type || !type->as_string() || *type->as_string() != "Listen")
                continue; // closed on scope exit
            core::PlistDict result;
            result.set("MessageType", "Result");
            result.set("Number", 0);
            // The answer carries the tag of the request, as a reply in the usbmux protocol does;
            // the notices that follow belong to no request and carry tag 0.
            send(socket, core::PlistValue(result), request->tag);
            for (const auto& notice : m_notices)
                send(socket, notice, 0);
            subscribers.push_back(std::move(socket));
        }
    }

    static void send(UnixSocket& socket, const core::PlistValue& value, std::uint32_t tag)
    {
        auto xml = core::encode_plist_xml(value);
        if (!xml) throw std::runtime_error("cannot encode a notice");
        UsbmuxHeader header;
        header.length = static_cast<std::uint32_t>(usbmux_header_size + xml->size());
        header.tag = tag;
        auto head = encode_usbmux_header(header);
        (void)socket.write_all(head, socket.next_deadline());
        (void)socket.write_all(core::as_bytes_of(*xml), socket.next_deadline());
    }

    std::filesystem::path m_path;
    std::vector<core::PlistValue> m_notices;
    int m_listener = -1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// An absent value leaves its key out, whereas an empty string still sets it. The tests need both,
// as a missing ConnectionType is announced as "USB" and an empty one stays empty.
core::PlistDict properties(std::optional<std::string> serial, std::optional<std::string> connection)
{
    core::PlistDict props;
    if (serial) props.set("SerialNumber", *serial);
    if (connection) props.set("ConnectionType", *connection);
    return props;
}

core::PlistValue notice(
    std::string type, std::optional<std::uint64_t> device_id, std::optional<core::PlistDict> props)
{
    core::PlistDict dict;
    dict.set("MessageType", std::move(type));
    if (device_id) dict.set("DeviceID", *device_id);
    if (props) dict.set("Properties", std::move(*props));
    return core::PlistValue(dict);
}

// Flattens an event to one line for comparing whole sequences. A detach payload is a bare number,
// giving "detached 9"; an attach payload is a record, giving "attached 5 SERIAL USB". An empty
// connection type leaves the line ending in a space.
std::string summary(const qt::EmittedEvent& event)
{
    if (event.name == "device-detached") return "detached " + event.payload.dump();
    return "attached " + event.payload["deviceId"].dump() + " "
        + event.payload["serialNumber"].get<std::string>() + " "
        + event.payload["connectionType"].get<std::string>();
}

} // namespace

TEST(DeviceWatcher, AttachAndDetachOfSimulatedDevices)
{
    qt::SimHome env(qt::sim_devices({ qt::device_spec(watched_udid) }));
    qt::EventRecorder recorder;
    auto watcher = DeviceWatcher::start(recorder.app());

    // A device present when the watcher subscribes is announced first.
    auto events = recorder.wait_for(1, 20s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "device-attached");
    EXPECT_EQ(qt::keys_of(events[0].payload), qt::device_record_keys());
    EXPECT_EQ(events[0].payload["deviceId"], 1);
    EXPECT_EQ(events[0].payload["isPaired"], true);
    EXPECT_EQ(events[0].payload["productType"], "iPhone14,5");

    auto second = env.sim().attach(
        qt::device_spec("00008110-000B000000000002", { { "paired", false }, { "connection", "Network" } }));
    // Detached without waiting for the attach event: both must still arrive, in this order. The
    // recorder's list runs from the start of the test, so three events means the first device's
    // and these two.
    env.sim().detach("00008110-000B000000000002");
    events = recorder.wait_for(3, 20s);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].name, "device-attached");
    EXPECT_EQ(events[1].payload["deviceId"].get<int>(), second["device_id"].get<int>());
    EXPECT_EQ(events[1].payload["connectionType"], "Network");
    EXPECT_EQ(events[1].payload["isPaired"], false);
    EXPECT_EQ(events[2].name, "device-detached");
    EXPECT_EQ(events[2].payload.get<int>(), second["device_id"].get<int>());

    auto started = std::chrono::steady_clock::now();
    // At this point the watcher is subscribed and idle, waiting for a notice that does not come,
    // so stop() has to break off that wait rather than let it run out.
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(DeviceWatcher, ReadsNoticesByTheirRules)
{
    qt::TempHome home;
    auto socket_path = home.root() / "usbmuxd.sock";
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socket_path.string());
    core::PlistDict odd_props = properties("00008110-000B00000000000C", std::nullopt);
    // Thirteen notices, of which seven become events. The last one is a plain detach after four
    // that are passed over, so its arrival shows that the watcher read beyond them. The handle (1
    // << 32) + 9 is 4294967305, whose low 32 bits are 9.
    const std::vector<core::PlistValue> notices = {
        notice("Attached", 5, properties("00008110-000B00000000000A", "USB")),
        notice("Attached", 6, properties(std::nullopt, "USB")), // no serial number: skipped
        notice("Attached", 7, std::nullopt), // no properties: skipped
        notice("Attached", 8, odd_props), // no connection type: "USB"
        notice("Attached", 0, properties("00008110-000B00000000000D", "Network")), // handle 0 still announced
        notice("Attached", std::nullopt, properties("00008110-000B00000000000E", "")), // empty type kept
        notice("Detached", std::nullopt, std::nullopt), // no handle: 0
        notice("Detached", (1ull << 32) + 9, std::nullopt), // low 32 bits
        notice("Paired", 5, std::nullopt),
        notice("Result", 5, properties("00008110-000B00000000000F", "USB")),
        core::PlistValue(core::PlistDict()),
        core::PlistValue("not a dictionary"),
        notice("Detached", 99, std::nullopt),
    };
    ScriptedUsbmuxd usbmuxd(socket_path, notices);
    qt::EventRecorder recorder;
    auto watcher = DeviceWatcher::start(recorder.app());
    auto events = recorder.wait_for(7, 30s);
    // Stopped while the scripted usbmuxd still runs, so the watcher does not notice its end and
    // begin retrying.
    watcher.stop();

    std::vector<std::string> got;
    for (const auto& event : events)
        got.push_back(summary(event));
    const std::vector<std::string> expected = {
        "attached 5 00008110-000B00000000000A USB",
        "attached 8 00008110-000B00000000000C USB",
        "attached 0 00008110-000B00000000000D Network",
        "attached 0 00008110-000B00000000000E ",
        "detached 0",
        "detached 9",
        "detached 99",
    };
    EXPECT_EQ(got, expected);
    // The details of a device that answers nothing are nulls, not a missing event.
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].payload["name"].is_null());
    EXPECT_EQ(events[0].payload["isPaired"], false);
}

TEST(DeviceWatcher, ProductionPauses)
{
    const WatcherTimings production;
    EXPECT_EQ(production.usbmuxd_missing_retry, 3s);
    EXPECT_EQ(production.failure_retry, 2s);
}

TEST(DeviceWatcher, SubscribesAgainAfterItsPauseWhenUsbmuxdDropsIt)
{
    qt::SimHome env;
    env.sim().control({ { "op", "fault" }, { "target", "usbmuxd" }, { "kind", "close" },
        { "message_type", "Listen" }, { "times", 1 } });
    qt::EventRecorder recorder;
    auto watcher = DeviceWatcher::start(recorder.app(), quick_pauses);
    auto listens = env.sim().wait_log({ { "channel", "usbmuxd" }, { "MessageType", "Listen" } }, 2, 15);
    ASSERT_EQ(listens.size(), 2u);
    std::chrono::duration<double> gap(listens[1]["time"].get<double>() - listens[0]["time"].get<double>());
    // With a pause of 500 ms the gap must lie between 475 ms and 1250 ms. The lower bound rules
    // out an immediate reconnect, with a little tolerance in the measurement; the upper bound is
    // below the production pause of 2 s and so shows that the given timings are used.
    EXPECT_GE(gap, quick_pauses.failure_retry * 0.95);
    EXPECT_LT(gap, quick_pauses.failure_retry * 2.5);

    // Attached only after the second Listen, so the event can have come over no connection but the
    // new one.
    env.sim().attach(qt::device_spec(watched_udid));
    auto events = recorder.wait_for(1, 20s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "device-attached");
}

TEST(DeviceWatcher, WaitsForUsbmuxdToAppear)
{
    qt::TempHome home;
    auto dir = home.root() / "sim";
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir / "usbmuxd.sock").string());
    qt::EventRecorder recorder;
    auto watcher = DeviceWatcher::start(recorder.app(), quick_pauses);
    // Nothing to watch yet: no event.
    EXPECT_TRUE(recorder.wait_for(1, 500ms).empty());

    // The simulator opens its socket at the path the watcher has been trying since its start. The
    // watcher must find it at a later try, without being started again.
    auto sim = qt::DeviceSim::start(dir, qt::sim_devices({ qt::device_spec(watched_udid) }));
    auto events = recorder.wait_for(1, 20s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["serialNumber"], watched_udid);

    auto started = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}
