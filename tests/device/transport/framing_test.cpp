/*
 * Checks how usbmuxd and lockdown messages are read and written over a local socket pair: the test
 * plays the peer with raw bytes, and the client code works on the other end. A usbmux packet has a
 * 16-byte header whose length counts the header itself, while a lockdown message has a four-byte
 * big-endian length that counts the payload alone. The time-out given to the socket pair is what a
 * silent peer runs into, so it comes back as seconds in the expected texts. The last two tests
 * leave framing for the conversion of lockdown values to text and for bounded reads on a
 * DeviceStream.
 */
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"
#include "device/transport/usbmux_client.h"
#include "link_test_support.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;
using namespace std::chrono_literals;

namespace {

// Puts the highest byte first, as lockdown's length prefix needs it. The conversion to std::byte
// keeps the low eight bits, so no masks are needed: 20971521 (0x01400001) gives 01 40 00 01.
std::vector<std::byte> be32(std::uint32_t value)
{
    return { std::byte(value >> 24), std::byte(value >> 16), std::byte(value >> 8), std::byte(value) };
}

// Writes the length as given and does not compare it with the payload, so that a test can announce
// more than it sends: usbmux_packet(100, 1, "abc") promises 84 bytes after the header and brings
// 3. An honest packet passes 16 plus the payload size.
std::vector<std::byte> usbmux_packet(std::uint32_t length, std::uint32_t tag, const std::string& payload)
{
    auto header = encode_usbmux_header(UsbmuxHeader { length, 1, 8, tag });
    std::vector<std::byte> bytes(header.begin(), header.end());
    auto body = qt::bytes_of(payload);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The smallest reply that connect_reply_number() can read, with the number 0. The usbmux test
// sends it as it is, and the lockdown length test pads it up to the cap.
const std::string small_reply = "<?xml version=\"1.0\"?><plist "
                                "version=\"1.0\"><dict><key>Number</key><integer>0</integer></dict></plist>";

} // namespace

TEST(UsbmuxFraming, ReceivesReplyAndItsTag)
{
    auto pair = qt::make_socket_pair(2s);
    qt::write_raw(
        pair.peer, usbmux_packet(static_cast<std::uint32_t>(16 + small_reply.size()), 4242, small_reply));
    auto reply = usbmux_receive(pair.ours);
    ASSERT_TRUE(reply) << reply.error().text();
    // The tag comes from the header, not from the property list, so it must survive next to the
    // decoded value.
    EXPECT_EQ(reply->tag, 4242u);
    EXPECT_EQ(connect_reply_number(reply->value), 0);
}

TEST(UsbmuxFraming, RefusesHugeAnnouncedLengthBeforeReading)
{
    // The peer announces 4 GiB and sends nothing more: the refusal comes from
    // the header alone, so no buffer of that size is ever asked for.
    auto pair = qt::make_socket_pair(2s);
    qt::write_raw(pair.peer, usbmux_packet(0xFFFFFFFF, 1, ""));
    auto started = std::chrono::steady_clock::now();
    auto reply = usbmux_receive(pair.ours);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "Usbmux packet length 4294967295 exceeds limit of 4194304 bytes");
    // One second is less than the socket's 2 s time-out, so a reader that waited for the announced
    // payload would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(UsbmuxFraming, ReadFailuresCarryTheirStepText)
{
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        // Tells a closed connection from a silent one: PayloadCut and SilentMidPayload send the
        // same bytes and differ in this flag alone, which turns a time-out into an end of stream.
        bool close_after;
        const char* error;
    };
    // A length of 15 is one less than the header itself, so it is refused without a payload. In
    // NotPlist the length 16 + 5 matches "hello" exactly: the read succeeds and the parser is what
    // fails.
    const Case cases[] = {
        { "ShortLength", usbmux_packet(15, 1, ""), false, "Invalid usbmux packet size" },
        { "HeaderCut", { std::byte { 1 }, std::byte { 2 } }, true,
            "Usbmux header read error: unexpected end of stream" },
        { "PayloadCut", usbmux_packet(100, 1, "abc"), true,
            "Usbmux payload read error: unexpected end of stream" },
        { "NotPlist", usbmux_packet(16 + 5, 1, "hello"), false,
            "Failed to parse usbmux response: not a valid XML property list" },
        // A silent daemon is told as such, with the time waited.
        { "Silent", {}, false, "Usbmux header read error: usbmuxd stopped answering: no answer in 0.3 s" },
        { "SilentMidPayload", usbmux_packet(100, 1, "abc"), false,
            "Usbmux payload read error: usbmuxd stopped answering: no answer in 0.3 s" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = qt::make_socket_pair(300ms);
        if (!c.bytes.empty()) qt::write_raw(pair.peer, c.bytes);
        if (c.close_after) {
            ::close(pair.peer);
            // After close() the system may give the same descriptor number to another file, so the
            // pair must not keep it.
            pair.peer = -1;
        }
        auto reply = usbmux_receive(pair.ours);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), c.error);
    }
}

TEST(UsbmuxFraming, PlainClientTexts)
{
    auto pair = qt::make_socket_pair(300ms);
    // Nothing has been written yet, so this read runs into the 300 ms time-out. It has to come
    // before the peer is closed, or it would report an end of stream instead.
    auto reply = usbmux_receive(pair.ours, plain_usbmux_profile);
    ASSERT_FALSE(reply);
    EXPECT_EQ(
        reply.error().text(), "Socket header read error: usbmuxd stopped answering: no answer in 0.3 s");
    ::close(pair.peer);
    pair.peer = -1;
    // The peer is gone by now, so the write fails with a broken pipe. The error must come back as
    // a value; a SIGPIPE left at its default would end the test program.
    auto sent = usbmux_send(pair.ours, usbmux_request("ListDevices"), plain_usbmux_profile);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text().starts_with("Socket header write error: Broken pipe"))
        << sent.error().text();
}

TEST(LockdownFraming, LengthLimitsOfBothClients)
{
    struct Case {
        const char* name;
        const FramingRules* rules;
        std::uint32_t length;
        const char* error; // empty: the length passes and the payload is read
    };
    // Each over-length is one byte above its cap, 20971520 or 10485760 bytes. The full rules word
    // zero and too long differently, while the plain rules have one text for both.
    const Case cases[] = {
        { "FullZero", &lockdown_framing, 0, "Lockdown payload length cannot be zero" },
        { "FullOver", &lockdown_framing, 20971521,
            "Lockdown payload length 20971521 exceeds limit of 20971520 bytes" },
        { "FullAtCap", &lockdown_framing, 20971520, "" },
        { "PlainZero", &plain_lockdown_framing, 0, "Invalid lockdown payload length" },
        { "PlainOver", &plain_lockdown_framing, 10485761, "Invalid lockdown payload length" },
        { "PlainAtCap", &plain_lockdown_framing, 10485760, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = qt::make_socket_pair(5s);
        qt::write_raw(pair.peer, be32(c.length));
        // The stream takes over our end of the pair; the peer end stays with the pair for the
        // writer below.
        DeviceStream stream = DeviceStream::plain(std::move(pair.ours));
        // For a refused length nothing follows the prefix, so the error can come from the four
        // length bytes alone.
        if (*c.error) {
            auto value = receive_plist_message(stream, *c.rules);
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().text(), c.error);
            continue;
        }
        // A valid property list padded with trailing white space to the full length.
        std::string payload = small_reply;
        payload.resize(c.length, '\n');
        // 10 or 20 MiB do not fit into the socket's buffers, so writing on the test's own thread
        // would block before the reader starts. The exception is caught inside because one that
        // leaves a thread function ends the program.
        std::thread writer([&] {
            try {
                qt::write_raw(pair.peer, payload);
            } catch (const std::runtime_error&) {
                // The reader gave up (its failure is reported below).
            }
        });
        auto value = receive_plist_message(stream, *c.rules);
        // A reader that stopped early leaves the writer blocked on a full socket.
        ::shutdown(pair.peer, SHUT_RDWR);
        // The join must come before the assertion: a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the program. The writer also uses the
        // payload and the pair by reference.
        writer.join();
        ASSERT_TRUE(value) << value.error().text();
        EXPECT_EQ(connect_reply_number(*value), 0);
    }
}

TEST(LockdownFraming, AcceptsBinaryRepliesAndWritesXml)
{
    auto pair = qt::make_socket_pair(2s);
    auto binary
        = qt::python_plist("{'Request': 'QueryType', 'Type': 'com.apple.mobile.lockdown'}", "FMT_BINARY");
    auto prefix = be32(static_cast<std::uint32_t>(binary.size()));
    prefix.insert(prefix.end(), binary.begin(), binary.end());
    qt::write_raw(pair.peer, prefix);
    // The peer's number is kept for the raw reads below, which check what the client puts on the
    // wire.
    int peer = pair.peer;
    DeviceStream stream = DeviceStream::plain(std::move(pair.ours));
    auto value = lockdown_receive(stream);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value->as_dict()->find("Type")->as_string(), "com.apple.mobile.lockdown");

    core::PlistDict request;
    request.set("Request", "QueryType");
    // The answer above came as a binary property list, but the request must go out as XML whatever
    // format the device used.
    ASSERT_TRUE(lockdown_send(stream, request));
    std::array<std::byte, 4> length {};
    ASSERT_EQ(::recv(peer, length.data(), 4, MSG_WAITALL), 4);
    // The reverse of be32(): the bytes 00 00 01 2C give 300.
    std::uint32_t size = (std::uint32_t(length[0]) << 24) | (std::uint32_t(length[1]) << 16)
        | (std::uint32_t(length[2]) << 8) | std::uint32_t(length[3]);
    std::string xml(size, '\0');
    // MSG_WAITALL makes recv() wait for the full announced size, so a prefix larger than the text
    // sent would not go unnoticed.
    ASSERT_EQ(::recv(peer, xml.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
    EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
}

TEST(LockdownFraming, FullAndPlainReadTexts)
{
    struct Case {
        const char* name;
        const FramingRules* rules;
        const char* error;
    };
    // Both rules meet the same silence on the length bytes. The full rules put the name of the
    // step in front, and the plain ones pass the stream's text on unchanged.
    const Case cases[] = {
        // A time-out says the device stopped answering, and after how long;
        // it keeps its kind (DEVICE_UNREACHABLE with the seconds) for the page.
        { "Full", &lockdown_framing,
            "Lockdown len read error: the device stopped answering: no answer in 0.2 s" },
        { "Plain", &plain_lockdown_framing, "the device stopped answering: no answer in 0.2 s" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = qt::make_socket_pair(200ms);
        DeviceStream stream = DeviceStream::plain(std::move(pair.ours));
        auto value = receive_plist_message(stream, *c.rules);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(), c.error);
    }
}

TEST(LockdownValues, ConvertsDomainToTexts)
{
    // The battery domain as a device answers it, plus every other value type.
    core::PlistValue reply = QZ_MUST(core::decode_plist(
        qt::python_plist("{'Domain': 'com.apple.mobile.battery', 'Request': 'GetValue', 'Value': {"
                         "'BatteryCurrentCapacity': 87, 'BatteryIsCharging': True, 'FullyCharged': False, "
                         "'Voltage': 4.35, 'Whole': 100.0, 'Offset': -5, 'Name': 'x', "
                         "'Cells': [1, 2], 'Inner': {'a': 1}, 'Blob': b'\\x01', "
                         "'When': __import__('datetime').datetime(2020, 1, 1)}}",
            "FMT_XML")));
    // Array, dictionary, data and date have no text form here, so Cells, Inner, Blob and When are
    // left out rather than reported as errors. A real number without a fraction loses its point:
    // 100.0 becomes "100".
    LockdownValueMap expected = {
        { "BatteryCurrentCapacity", "87" },
        { "BatteryIsCharging", "true" },
        { "FullyCharged", "false" },
        { "Voltage", "4.35" },
        { "Whole", "100" },
        { "Offset", "-5" },
        { "Name", "x" },
    };
    EXPECT_EQ(lockdown_values_to_text(reply), expected);

    core::PlistValue without_value = QZ_MUST(core::decode_plist(qt::python_plist(
        "{'Request': 'GetValue', 'DeviceName': 'Phone', 'Value': 'not a dictionary', 'Level': 3, 'List': []}",
        "FMT_BINARY")));
    // When Value is missing or is no dictionary, the entries of the reply itself are converted by
    // the same rules. Value is then just one more string among them, and List is dropped.
    LockdownValueMap own_entries = {
        { "Request", "GetValue" },
        { "DeviceName", "Phone" },
        { "Value", "not a dictionary" },
        { "Level", "3" },
    };
    EXPECT_EQ(lockdown_values_to_text(without_value), own_entries);
    // A reply that is no dictionary at all gives an empty map, not a failure.
    EXPECT_TRUE(lockdown_values_to_text(core::PlistValue(core::PlistArray {})).empty());
}

TEST(DeviceStreamWaits, QuietPeerWithinAWaitIsNoFailure)
{
    // The stream's own timeout is long; the wait given to read_within bounds
    // the read, and a wait that passes is no failure, while a read through
    // the stream's timeout still fails with the would-block text.
    auto pair = qt::make_socket_pair(300ms);
    // Takes the peer out of the pair, since the test closes it itself further down.
    int peer = std::exchange(pair.peer, -1);
    DeviceStream stream = DeviceStream::plain(std::move(pair.ours));
    std::array<std::byte, 8> buffer {};

    auto started = std::chrono::steady_clock::now();
    auto quiet = stream.read_within(buffer, 50ms);
    ASSERT_TRUE(quiet) << quiet.error().text();
    // The result has three outcomes besides an error: an empty optional when the wait passed, a
    // count when bytes came, and 0 when the peer closed.
    EXPECT_FALSE(quiet->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    // The short wait must not stay behind on the stream: the plain read that follows relies on the
    // 300 ms.
    EXPECT_EQ(stream.timeout(), 300ms);

    auto timed_out = stream.read(buffer);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().text(), "the device stopped answering: no answer in 0.3 s");
    EXPECT_EQ(timed_out.error().param("seconds"), "0.3");

    qt::write_raw(peer, std::string("abc"));
    auto some = stream.read_within(buffer, 2s);
    ASSERT_TRUE(some) << some.error().text();
    ASSERT_TRUE(some->has_value());
    EXPECT_EQ(**some, 3u);

    ::close(peer);
    // The three bytes were consumed before the close, so nothing is left to deliver and the read
    // reports the end of the stream at once.
    auto closed = stream.read_within(buffer, 2s);
    ASSERT_TRUE(closed) << closed.error().text();
    ASSERT_TRUE(closed->has_value());
    EXPECT_EQ(**closed, 0u);
}
