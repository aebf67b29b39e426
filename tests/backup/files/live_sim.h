// Shared pieces of the live file suites: a private home with one simulated
// device behind usbmuxd whose conduit serves a given file tree, and commands
// run through the real dispatcher in this process.
#pragma once

#include "devicesim.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quarnel::live_files_test {

namespace qt = quarnel::testing;

inline constexpr const char* device_udid = "00008110-000A1B2C3D4E5F60";

// A TempHome whose USBMUXD_SOCKET_ADDRESS points at a simulator with one
// paired device; `files` is its conduit's tree (the simulator's "files" form).
class LiveDevice {
public:
    explicit LiveDevice(nlohmann::json files);
    qt::TempHome& home() { return m_home; }
    qt::DeviceSim& sim() { return m_sim; }
    // Scripts a fault of the device's "com.apple.afc" service.
    void fault(nlohmann::json fault);
    // The conduit requests the simulator received, oldest first.
    nlohmann::json afc_requests() const;

private:
    qt::TempHome m_home;
    qt::DeviceSim m_sim;
};

struct LiveAnswer {
    bool ok = false;
    nlohmann::ordered_json value; // the result, or the failure text as a JSON string
};

// Runs one command in this process with scripted dialog answers.
class LiveRunner {
public:
    explicit LiveRunner(std::vector<std::string> dialog_answers = {});
    LiveAnswer call(std::string_view name, const nlohmann::json& payload);
    shell::headless::HeadlessApplication& app() { return *m_app; }

private:
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
};

// The content the simulator generates for a file of `size` bytes: the byte at
// offset i is i % 251.
std::string generated_content(std::size_t size);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

} // namespace quarnel::live_files_test
