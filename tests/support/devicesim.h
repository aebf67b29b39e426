#pragma once

// The simulated device for GoogleTest suites.
//
// DeviceSim starts tests/fixtures/devicesim/devicesim.py (with /usr/bin/python3),
// which serves the usbmuxd protocol on a Unix socket, with lockdown, TLS sessions
// and device services behind it, and a JSON control channel on a second socket.
// Point the code under test at it with USBMUXD_SOCKET_ADDRESS=usbmuxd_address().
// The control requests, the device description and the log format are described in
// tests/fixtures/devicesim/README.md.
//
// The script is found through the environment variable QUARNEL_DEVICESIM_SCRIPT
// when set, else at the absolute path the build gives (tests/fixtures/devicesim/).
//
// Failures (the program does not start, a control request cannot be delivered,
// a request answered with "ok": false where noted) throw std::runtime_error,
// which GoogleTest reports as a test failure. Every call blocks its thread; one
// DeviceSim may be used from several threads at once (each control request
// opens its own connection). One DeviceSim per folder.

#include "core/wait_limits.h"

#include <filesystem>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace quarnel::testing {

// A test that waits out a timeout of the device link runs every such wait at
// this share of its production length, in thousandths (core::ScopedWaitScale),
// and states its bounds as the same share of the production ones.
inline constexpr int short_wait_scale = 250;

class DeviceSim {
public:
    // Starts the simulator with its sockets and state in `dir` (created when
    // missing) and waits, with a deadline, for it to report that it listens.
    // `config` (when not null) is its start configuration: {"devices": [description...],
    // "usbmuxd_faults": [...], "system_buid": "..."}.
    static DeviceSim start(const std::filesystem::path& dir, nlohmann::json config = {});

    DeviceSim(DeviceSim&& other) noexcept;
    DeviceSim& operator=(DeviceSim&& other) noexcept;
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;
    // Stops the process (SIGTERM, then SIGKILL after a deadline) and removes
    // the files it made in the folder.
    ~DeviceSim();

    // The usbmuxd socket, and the same as an address in the form the device
    // tools read from USBMUXD_SOCKET_ADDRESS: "UNIX:<path>".
    const std::filesystem::path& socket_path() const { return m_socket_path; }
    std::string usbmuxd_address() const;
    const std::filesystem::path& control_path() const { return m_control_path; }
    pid_t pid() const { return m_pid; }

    // Sends one control request and returns its reply as it came
    // ({"ok": true, ...} or {"ok": false, "error": TEXT}).
    nlohmann::json control(nlohmann::json request) const;

    // The helpers below throw when the reply is not ok.
    // attach returns the reply, whose "device_id" is usbmuxd's handle.
    nlohmann::json attach(nlohmann::json device) const;
    void detach(const std::string& udid) const;
    // Every logged request since the start or the last clear_log, oldest first.
    nlohmann::json log() const;
    void clear_log() const;
    // Waits until `count` log entries match `pattern` (a subset match) and
    // returns them.
    nlohmann::json wait_log(nlohmann::json pattern, int count = 1, double timeout_seconds = 5) const;
    // The pair record usbmuxd holds for the device, certificates as PEM text.
    nlohmann::json pair_record(const std::string& udid) const;

    // Stops the process now; the destructor then only removes files.
    void stop();

private:
    DeviceSim() = default;
    void release_files();

    std::filesystem::path m_dir;
    std::filesystem::path m_socket_path;
    std::filesystem::path m_control_path;
    std::filesystem::path m_config_path;
    std::filesystem::path m_stderr_path;
    std::filesystem::path m_state_dir;
    pid_t m_pid = -1;
    int m_stdout_fd = -1;
};

} // namespace quarnel::testing
