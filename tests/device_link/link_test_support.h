// Helpers shared by the device-link tests: property lists written by
// Python's plistlib (an encoder independent of the one under test) and
// connected socket pairs standing in for usbmuxd or a device.
#pragma once

#include "device_services/plist_value.h"
#include "device_services/unix_socket.h"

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
    device_services::UnixSocket ours;
    int peer = -1;
    ~SocketPair();
};
SocketPair make_socket_pair(std::chrono::milliseconds timeout);

// Writes all of `bytes` to a raw descriptor.
void write_raw(int fd, const std::vector<std::byte>& bytes);
void write_raw(int fd, const std::string& bytes);

std::vector<std::byte> bytes_of(const std::string& text);

} // namespace quarnel::testing
