// Helpers shared by the device-link tests: property lists written by
// Python's plistlib (an encoder independent of the one under test) and
// connected socket pairs standing in for usbmuxd or a device.
#pragma once

#include "core/plist.h"
#include "device/transport/unix_socket.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::testing {

// The bytes that `expression` (a Python expression) gives with plistlib in
// `format` ("FMT_XML" or "FMT_BINARY").
std::vector<std::byte> python_plist(const std::string& expression, const std::string& format);

// Two connected stream sockets: the first for the code under test, the
// second for the test's stand-in peer (a raw descriptor it writes to).
struct SocketPair {
    device::transport::UnixSocket ours;
    int peer = -1;
    ~SocketPair();
};
SocketPair make_socket_pair(std::chrono::milliseconds timeout);

// Writes all of `bytes` to a raw descriptor.
void write_raw(int fd, const std::vector<std::byte>& bytes);
void write_raw(int fd, const std::string& bytes);

std::vector<std::byte> bytes_of(const std::string& text);

} // namespace quarnel::testing

#include "devicesim.h"
#include "temp_home.h"

namespace quarnel::testing {

// A private home tree with the simulator started inside it and
// USBMUXD_SOCKET_ADDRESS pointing at it until the fixture goes.
class SimulatedUsbmuxd {
public:
    explicit SimulatedUsbmuxd(nlohmann::json config = {});
    DeviceSim& sim() { return m_sim; }
    TempHome& home() { return m_home; }
    // The usbmuxd handle of an attached UDID, from the simulator's own list.
    std::uint32_t device_id(const std::string& udid, const std::string& connection = "USB");

private:
    TempHome m_home;
    DeviceSim m_sim;
};

// The log entries of `channel` whose fields include `pattern`.
nlohmann::json log_entries(const DeviceSim& sim, const nlohmann::json& pattern);

} // namespace quarnel::testing
