#include "device/info/device_watcher.h"

#include "core/log.h"
#include "core/panic.h"
#include "core/thread_group.h"
#include "device/info/device_details.h"
#include "device/transport/usbmux_client.h"
#include "platform/files/paths.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

namespace quarnel::device::info {

namespace {

// How often a quiet subscription looks at its stop request. usbmuxd may stay
// silent for hours; only tests and shutdown care how fast the loop ends.
constexpr std::chrono::milliseconds stop_check_interval { 200 };

constexpr std::string_view log_target = "quarnel_lib::device";

// Without usbmuxd no device can be seen, which looks the same as no device
// plugged in; the log says why, once each time the socket goes missing.
bool usbmuxd_socket_exists()
{
    static std::atomic<bool> said_missing { false };
    auto path = transport::usbmuxd_socket_path();
    if (platform::file_status(path)) {
        said_missing = false;
        return true;
    }
    if (!said_missing.exchange(true))
        log::warn(log_target,
            "the usbmuxd socket {} does not exist: usbmuxd is not running, so no device can be seen",
            path.string());
    return false;
}

// Waits for `duration` or until a stop is requested; true when it was.
bool pause_or_stop(const std::stop_token& stop, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

std::optional<DeviceRecord> read_entry_details(const core::PlistValue& entry)
{
    auto device = transport::read_device_entry(entry);
    if (!device) return std::nullopt;
    return read_device_details(device->device_id, device->serial_number, device->connection_type);
}

std::uint32_t notice_device_id(const core::PlistDict& notice)
{
    const core::PlistValue* value = notice.find("DeviceID");
    const core::PlistInteger* integer = value ? value->as_integer() : nullptr;
    auto number = integer ? integer->as_unsigned() : std::nullopt;
    return number ? static_cast<std::uint32_t>(*number) : 0;
}

void handle_notice(const runtime::ApplicationHandle& app, const core::PlistValue& message)
{
    const core::PlistDict* notice = message.as_dict();
    if (!notice || notice->empty()) return;
    const core::PlistValue* type_value = notice->find("MessageType");
    const std::string* type = type_value ? type_value->as_string() : nullptr;
    if (!type) return;
    // The answer to "Listen" itself (MessageType "Result") and every notice
    // the page has no use for ("Paired" and the like) fall through here.
    if (*type == "Attached") {
        if (auto record = read_entry_details(message)) app->emit("device-attached", to_json(*record));
    } else if (*type == "Detached") {
        app->emit("device-detached", Json(notice_device_id(*notice)));
    }
}

enum class SessionEnd { Failed, Stopped };

// Waits for the next notice without a deadline of its own: the subscription
// may rightly stay quiet for as long as nothing is plugged in.
Result<bool> wait_for_notice(transport::UnixSocket& socket, const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        bool ready = QZ_TRY(socket.wait_readable(transport::SteadyClock::now() + stop_check_interval));
        if (ready) return true;
    }
    return false;
}

// States 2 and 3 on a connected socket, until a failure or a stop.
SessionEnd listen(
    const runtime::ApplicationHandle& app, transport::UnixSocket& socket, const std::stop_token& stop)
{
    if (!transport::usbmux_send(socket, transport::usbmux_request("Listen"), transport::plain_usbmux_profile))
        return SessionEnd::Failed;
    for (;;) {
        auto ready = wait_for_notice(socket, stop);
        if (!ready) return SessionEnd::Failed;
        if (!*ready) return SessionEnd::Stopped;
        // Once a notice has begun, the rest of it must follow within the
        // socket's time-out; a half-sent notice is a broken subscription.
        auto message = transport::usbmux_receive(socket, transport::plain_usbmux_profile);
        if (!message) return SessionEnd::Failed;
        handle_notice(app, message->value);
        if (stop.stop_requested()) return SessionEnd::Stopped;
    }
}

} // namespace

void device_watcher_thread(
    const runtime::ApplicationHandle& app, std::stop_token stop, WatcherTimings timings)
{
    while (!stop.stop_requested()) {
        if (!usbmuxd_socket_exists()) {
            if (pause_or_stop(stop, timings.usbmuxd_missing_retry)) return;
            continue;
        }
        auto socket = transport::usbmux_open(transport::plain_usbmux_profile);
        if (!socket) {
            if (pause_or_stop(stop, timings.usbmuxd_missing_retry)) return;
            continue;
        }
        if (listen(app, *socket, stop) == SessionEnd::Stopped) return;
        if (pause_or_stop(stop, timings.failure_retry)) return;
    }
}

void start_device_watcher(runtime::ApplicationHandle app)
{
    try {
        core::process_threads().start(
            [app = std::move(app)] { device_watcher_thread(app, std::stop_token()); });
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

DeviceWatcher DeviceWatcher::start(runtime::ApplicationHandle app, WatcherTimings timings)
{
    try {
        return DeviceWatcher(std::jthread([app = std::move(app), timings](std::stop_token stop) {
            device_watcher_thread(app, stop, timings);
        }));
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

void DeviceWatcher::stop()
{
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
}

std::vector<DeviceRecord> list_devices_with_details()
{
    if (!usbmuxd_socket_exists()) return {};
    std::optional<core::PlistValue> reply;
    {
        auto socket = transport::usbmux_open(transport::plain_usbmux_profile);
        if (!socket) return {};
        if (!transport::usbmux_send(
                *socket, transport::usbmux_request("ListDevices"), transport::plain_usbmux_profile))
            return {};
        auto received = transport::usbmux_receive(*socket, transport::plain_usbmux_profile);
        if (!received) return {};
        reply = std::move(received->value);
    }
    const core::PlistDict* dict = reply->as_dict();
    const core::PlistValue* list_value = dict ? dict->find("DeviceList") : nullptr;
    const core::PlistArray* list = list_value ? list_value->as_array() : nullptr;
    if (!list) return {};
    std::vector<DeviceRecord> records;
    for (const core::PlistValue& entry : *list) {
        if (!entry.as_dict()) continue;
        if (auto record = read_entry_details(entry)) records.push_back(std::move(*record));
    }
    return records;
}

} // namespace quarnel::device::info
