/*
 * Starts a device simulator inside a temporary home and points usbmuxd clients at it through an
 * environment variable, so code run afterwards finds the simulated device. Tests script faults
 * through the simulator's control channel and read back, from its log, what the device was asked.
 */
#include "live_sim.h"

#include <algorithm>

using namespace quarnel::commands;
using namespace quarnel::shell::headless;

namespace quarnel::live_files_test {

LiveDevice::LiveDevice(nlohmann::json files)
    : m_sim(qt::DeviceSim::start(m_home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", device_udid }, { "files", std::move(files) } } }) } }))
{
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", m_sim.usbmuxd_address());
}

void LiveDevice::fault(nlohmann::json fault)
{
    fault["op"] = "fault";
    fault["target"] = "service";
    fault["udid"] = device_udid;
    fault["service"] = "com.apple.afc";
    auto reply = m_sim.control(fault);
    // A reply without an "ok" field counts as a refusal too.
    if (reply.value("ok", false) != true) throw std::runtime_error("fault refused: " + reply.dump());
}

nlohmann::json LiveDevice::afc_requests() const
{
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& entry : m_sim.log())
        if (entry.value("channel", "") == "afc") requests.push_back(entry);
    return requests;
}

std::string generated_content(std::size_t size)
{
    std::string content(size, '\0');
    // The period of 251 shares no factor with power-of-two block sizes, so misplaced blocks show:
    // offset 256 holds 5, not 0.
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i % 251);
    return content;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quarnel::live_files_test
