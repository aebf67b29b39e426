/*
 * Gives the device-details tests a simulated device in a temporary home and a headless application
 * whose events are recorded. The application's callback appends under a mutex and signals, while
 * the test waits on the same state and gets copies. Small helpers build device specs and check
 * record keys.
 */
#include "details_test_support.h"

namespace quarnel::testing {

// The simulator's directory lies inside the home, so m_home must stay declared before m_sim: it is
// built first and destroyed last.
SimHome::SimHome(nlohmann::json config)
    : m_sim(DeviceSim::start(m_home.root() / "sim", std::move(config))) {
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", m_sim.usbmuxd_address());
}

nlohmann::json device_spec(const std::string& udid, nlohmann::json extra) {
    nlohmann::json spec = {{"udid", udid}, {"client_certificate", "host_or_root"}};
    // Later values win, so `extra` can replace the defaults, even the udid.
    for (auto& [key, value] : extra.items()) spec[key] = value;
    return spec;
}

EventRecorder::EventRecorder() : m_state(std::make_shared<State>()) {
    // The callback holds the shared state, not `this`, so it stays valid if the application
    // outlives the recorder.
    m_app = std::make_shared<HeadlessApplication>(std::vector<std::string>{},
        [state = m_state](std::string_view event, const Json& payload) {
            std::lock_guard lock(state->mutex);
            state->events.push_back({std::string(event), nlohmann::json::parse(payload.dump())});
            state->changed.notify_all();
        });
}

std::vector<EmittedEvent> EventRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_state->mutex);
    // A time-out isn't reported: fewer than `count` events may come back, so callers must check
    // the size.
    m_state->changed.wait_for(lock, timeout, [&] { return m_state->events.size() >= count; });
    return m_state->events;
}

std::vector<EmittedEvent> EventRecorder::events() {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

const std::vector<std::string>& device_record_keys() {
    static const std::vector<std::string> keys = {"deviceId", "serialNumber", "connectionType", "isPaired", "name",
        "productType", "productVersion", "buildVersion", "modelNumber", "regionInfo", "hardwareModel",
        "cpuArchitecture", "wifiAddress", "bluetoothAddress", "phoneNumber", "enclosureColor", "colorId",
        "batteryLevel", "isCharging", "isFullyCharged", "externalConnected", "totalDiskBytes", "freeDiskBytes",
        "usedDiskBytes", "timeZone", "isPasswordProtected", "imei", "imei2", "carrierName", "carrierName2", "chipId",
        "batteryHealthPercentage", "batteryCycleCount"};
    return keys;
}

} // namespace quarnel::testing
