// Shared pieces of the device-details tests: a private home with a simulated
// device behind usbmuxd, and a recorder of the events the application emits.
#pragma once

#include "lib/headless_application.h"
#include "support/devicesim.h"
#include "support/temp_home.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// A TempHome whose USBMUXD_SOCKET_ADDRESS points at a simulator started with
// `config` (see tests/fixtures/devicesim/README.md).
class SimHome {
public:
    explicit SimHome(nlohmann::json config = {});
    TempHome& home() { return m_home; }
    DeviceSim& sim() { return m_sim; }

private:
    TempHome m_home;
    DeviceSim m_sim;
};

// A device spec the simulator accepts, with the client-certificate policy
// Debian's tools need.
nlohmann::json device_spec(const std::string& udid, nlohmann::json extra = nlohmann::json::object());

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
};

// Collects what the application emits; waits for events with a deadline.
class EventRecorder {
public:
    EventRecorder();
    const std::shared_ptr<HeadlessApplication>& app() const { return m_app; }

    // Waits until `count` events have come, at most `timeout`; returns them all.
    std::vector<EmittedEvent> wait_for(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<EmittedEvent> events();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<EmittedEvent> events;
    };
    std::shared_ptr<State> m_state;
    std::shared_ptr<HeadlessApplication> m_app;
};

// The record's keys, in order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

// The keys of every DeviceRecord, in their order.
const std::vector<std::string>& device_record_keys();

} // namespace quarnel::testing
