// Shared pieces of the device-details tests: a private home with a simulated
// device behind usbmuxd, and a recorder of the events the application emits.
#pragma once

#include "devicesim.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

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

// The simulator's start configuration with these devices attached in order.
nlohmann::json sim_devices(std::vector<nlohmann::json> devices);

// A device description the simulator accepts, with the client-certificate policy
// Debian's tools need.
nlohmann::json device_spec(const std::string& udid, nlohmann::json extra = nlohmann::json::object());

struct EmittedEvent {
    std::string name;
    nlohmann::ordered_json payload; // keys in the order they were emitted
};

// Collects what the application emits; waits for events with a deadline.
class EventRecorder {
public:
    EventRecorder();
    const std::shared_ptr<shell::headless::HeadlessApplication>& app() const { return m_app; }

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
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
};

// A program run with its standard input and output as pipes, for driving the
// headless driver line by line. Standard error goes to a file. The child is
// killed when the object goes.
class InteractiveProgram {
public:
    InteractiveProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& stderr_file);
    ~InteractiveProgram();
    InteractiveProgram(const InteractiveProgram&) = delete;
    InteractiveProgram& operator=(const InteractiveProgram&) = delete;

    void write_line(const std::string& line);
    void close_input();
    // The next line of standard output (without its newline), or none at the
    // deadline or the end of the output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Waits for the child's exit status, or none at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

// The record's keys, in order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

// The keys of every DeviceRecord, in their order.
const std::vector<std::string>& device_record_keys();

} // namespace quarnel::testing
