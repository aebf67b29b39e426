// Checks of the simulated-device harness itself: that it starts the simulator,
// reaches both of its sockets and leaves nothing behind.

#include "devicesim.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Starts the simulator in a folder of its own, speaks raw usbmuxd to its socket and compares the
// replies with what was configured, attached and detached through the control side, and with the
// simulator's request log. A second test lets the object go out of scope and looks for what is
// left. Folder names carry the process id, so runs side by side do not meet, and remains under the
// same name are removed first.
std::filesystem::path fresh_dir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path()
        / ("devicesim-harness-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

// One usbmuxd ListDevices exchange, written out by hand so that the check
// depends on nothing but the wire format.
std::string list_devices(const std::filesystem::path& socket_path, std::uint32_t tag)
{
    // Failures here are expectations, because gtest's fatal assertions need a function returning
    // void and this one returns the payload.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path always ends in a null byte.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    // A simulator that does not answer makes recv fail after five seconds, which ends the loop
    // below instead of hanging the test.
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\"><dict><key>MessageType</key><string>ListDevices</string>"
                       "<key>ClientVersionString</key><string>harness</string>"
                       "<key>ProgName</key><string>harness</string></dict></plist>\n";
    // The first word is the length of the whole packet, these 16 header bytes included. The tag
    // comes last; the log check looks for it again.
    std::uint32_t header[4] = { static_cast<std::uint32_t>(16 + body.size()), 1, 8, tag };
    std::string packet(reinterpret_cast<const char*>(header), sizeof header); // little-endian host
    packet += body;
    EXPECT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    std::string reply;
    char buffer[4096];
    std::uint32_t length = 0;
    // The length stays 0 until four bytes have come in; after that the loop reads until the packet
    // is whole, however the socket splits it.
    while (length == 0 || reply.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (length == 0 && reply.size() >= 4) std::memcpy(&length, reply.data(), 4);
    }
    ::close(fd);
    // The header is cut off, and a reply with nothing behind it gives an empty string.
    return reply.size() > 16 ? reply.substr(16) : std::string();
}

TEST(DeviceSimHarness, ServesConfiguredAndAttachedDevicesAndLogsRequests)
{
    auto dir = fresh_dir("serve");
    auto sim = quarnel::testing::DeviceSim::start(dir, { { "devices", { { { "udid", "HARNESS-0001" } } } } });
    EXPECT_EQ(sim.usbmuxd_address(), "UNIX:" + sim.socket_path().native());

    auto attached = sim.attach({ { "udid", "HARNESS-0002" }, { "paired", false } });
    // The configured device came first, so the attached one gets the next id.
    EXPECT_EQ(attached.at("device_id"), 2);

    std::string payload = list_devices(sim.socket_path(), 77);
    EXPECT_NE(payload.find("HARNESS-0001"), std::string::npos) << payload;
    EXPECT_NE(payload.find("HARNESS-0002"), std::string::npos) << payload;

    auto entries = sim.wait_log({ { "channel", "usbmuxd" }, { "MessageType", "ListDevices" } });
    // There has been one ListDevices request so far, so exactly one entry matches, and its tag
    // shows that it is ours.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("tag"), 77);

    EXPECT_TRUE(sim.pair_record("HARNESS-0001")
                    .at("HostCertificate")
                    .get<std::string>()
                    .starts_with("-----BEGIN CERTIFICATE-----"));
    // This device was attached with "paired" false, so there is no pair record to give.
    EXPECT_EQ(sim.control({ { "op", "pair_record" }, { "udid", "HARNESS-0002" } }).at("ok"), false);

    sim.detach("HARNESS-0002");
    EXPECT_EQ(list_devices(sim.socket_path(), 78).find("HARNESS-0002"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(DeviceSimHarness, DestructorStopsTheProcessAndRemovesItsFiles)
{
    auto dir = fresh_dir("stop");
    pid_t pid = -1;
    std::filesystem::path socket_path, control_path;
    {
        // The inner scope runs the destructor before the checks below; the paths and the process
        // id are copied out because the object is gone by then.
        auto sim = quarnel::testing::DeviceSim::start(dir);
        pid = sim.pid();
        socket_path = sim.socket_path();
        control_path = sim.control_path();
        ASSERT_TRUE(std::filesystem::exists(socket_path));
        // Signal 0 delivers nothing and just tells whether the process exists.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // A child that had ended but was not waited for would still be found, so ESRCH shows that the
    // destructor also reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    EXPECT_FALSE(std::filesystem::exists(control_path));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

} // namespace
