/*
 * Gives the device-link tests two kinds of peer: a bare socket pair fed with raw bytes, and a
 * simulator reached through USBMUXD_SOCKET_ADDRESS. Python's plistlib runs as a child process and
 * its output comes back as bytes that write_raw can send. Set-up steps that fail throw
 * std::runtime_error.
 */
#include "link_test_support.h"
#include "build_paths.h"

#include "temp_home.h"

#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarnel::core;

namespace quarnel::testing {

// The expression goes into the script as Python source: {'a': 1} with FMT_XML runs
// plistlib.dumps({'a': 1}, fmt=plistlib.FMT_XML).
std::vector<std::byte> python_plist(const std::string& expression, const std::string& format)
{
    std::string script = "import plistlib, sys\nsys.stdout.buffer.write(plistlib.dumps(" + expression
        + ", fmt=plistlib." + format + "))\n";
    RunResult run = run_program(quarnel::testing::python_program(), { "-c", script });
    if (run.exit_status != 0) throw std::runtime_error("plistlib failed: " + run.err);
    return bytes_of(run.out);
}

SocketPair::~SocketPair()
{
    if (peer >= 0) ::close(peer);
}

SocketPair make_socket_pair(std::chrono::milliseconds timeout)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    // Built in the return statement, so the caller's object is the only one and its destructor
    // closes the peer once.
    return SocketPair { device::transport::UnixSocket::adopt(UniqueFd(fds[0]), timeout), fds[1] };
}

void write_raw(int fd, const std::vector<std::byte>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed other
        // end an error here instead of a SIGPIPE.
        ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count <= 0) throw std::runtime_error("write to the test peer failed");
        done += static_cast<std::size_t>(count);
    }
}

void write_raw(int fd, const std::string& bytes)
{
    write_raw(fd, bytes_of(bytes));
}

std::vector<std::byte> bytes_of(const std::string& text)
{
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(first, first + text.size());
}

} // namespace quarnel::testing

namespace quarnel::testing {

// m_home is declared before m_sim, so the tree exists when the simulator starts in it and outlasts
// the simulator on the way out.
SimulatedUsbmuxd::SimulatedUsbmuxd(nlohmann::json config)
    : m_sim(DeviceSim::start(m_home.root() / "sim", std::move(config)))
{
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", m_sim.usbmuxd_address());
}

std::uint32_t SimulatedUsbmuxd::device_id(const std::string& udid, const std::string& connection)
{
    nlohmann::json listing = m_sim.control({ { "op", "list" } });
    for (const auto& entry : listing["attached"])
        if (entry["udid"] == udid && entry["connection"] == connection)
            return entry["device_id"].get<std::uint32_t>();
    throw std::runtime_error("not attached: " + udid);
}

nlohmann::json log_entries(const DeviceSim& sim, const nlohmann::json& pattern)
{
    nlohmann::json found = nlohmann::json::array();
    for (const auto& entry : sim.log()) {
        bool match = true;
        // The contains test must come first, as a const lookup needs the key to exist; an empty
        // pattern matches each entry.
        for (const auto& [key, value] : pattern.items())
            if (!entry.contains(key) || entry[key] != value) match = false;
        if (match) found.push_back(entry);
    }
    return found;
}

} // namespace quarnel::testing
