// Shared pieces of the live file suites: a private home with one simulated
// device behind usbmuxd whose conduit serves a given file tree, and the
// application its commands run in.
#pragma once

#include "backup_files_support.h"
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

// An application with scripted dialog answers for the commands a test runs
// (through qt::call).
using LiveRunner = backup_files_test::CommandRunner;

// The content the simulator generates for a file of `size` bytes: the byte at
// offset i is i % 251.
std::string generated_content(std::size_t size);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

} // namespace quarnel::live_files_test
