/*
 * Pins the usbmux message layer without opening a socket: header packing, length limits, request
 * keys, and the reading of device lists, pair records and Connect replies. Replies are written as
 * Python expressions, serialized on the Python side and decoded to a PlistValue before a parser
 * sees them. The tests share no state, so they can run in any order. In the tables with an error
 * column, an empty text marks a case that must succeed.
 */
#include "device/transport/usbmux_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;

namespace {

// `expression` is Python source, so a case can use 2**63, b'...' or a nested plistlib.dumps call.
// `format` is the name of a plistlib constant, XML unless the caller says otherwise.
core::PlistValue python_plist_reply(const std::string& expression, const char* format = "FMT_XML")
{
    return QZ_MUST(core::decode_plist(qt::python_plist(expression, format)));
}

} // namespace

TEST(UsbmuxProtocol, HeaderIsLittleEndian)
{
    // Four different bytes in the length make a wrong byte order visible: 0x11223344 must start
    // with 44 33 22 11. The other fields follow as four bytes each, so the tag 100 lands at offset
    // 12.
    auto bytes = encode_usbmux_header(UsbmuxHeader { 0x11223344, 1, 8, 100 });
    const std::uint8_t expected[16] = { 0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 8, 0, 0, 0, 100, 0, 0, 0 };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), expected[i]) << i;
    UsbmuxHeader back = decode_usbmux_header(bytes);
    EXPECT_EQ(back.length, 0x11223344u);
    EXPECT_EQ(back.tag, 100u);
}

// The announced length counts the 16-byte header itself, so 16 is the smallest valid value and
// means an empty body. The upper limit of 4 MiB is inclusive.
TEST(UsbmuxProtocol, ChecksAnnouncedLength)
{
    struct Case {
        std::uint32_t length;
        const char* full_error;
        const char* plain_error;
    };
    // The rows sit on both sides of each limit: 15 fails and 16 passes, 4u << 20 = 4194304 passes
    // and 4194305 fails. The largest 32-bit value guards against a signed comparison, in which it
    // would look like -1.
    const Case cases[] = {
        { 0, "Invalid usbmux packet size", "Invalid usbmuxd packet length" },
        { 15, "Invalid usbmux packet size", "Invalid usbmuxd packet length" },
        { 16, "", "" },
        { 4u << 20, "", "" },
        { (4u << 20) + 1, "Usbmux packet length 4194305 exceeds limit of 4194304 bytes",
            "usbmuxd packet length 4194305 exceeds limit of 4194304 bytes" },
        { 0xFFFFFFFF, "Usbmux packet length 4294967295 exceeds limit of 4194304 bytes",
            "usbmuxd packet length 4294967295 exceeds limit of 4194304 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto full = check_usbmux_length(c.length, full_usbmux_texts);
        auto plain = check_usbmux_length(c.length, plain_usbmux_texts);
        // The full client's text alone decides what both profiles must do, so a new row has to
        // fill in both texts or neither.
        if (*c.full_error) {
            ASSERT_FALSE(full);
            EXPECT_EQ(full.error().text(), c.full_error);
            ASSERT_FALSE(plain);
            EXPECT_EQ(plain.error().text(), c.plain_error);
        } else {
            EXPECT_TRUE(full);
            EXPECT_TRUE(plain);
        }
    }
}

// The keys are checked by position, so their order is part of the expectation and not just their
// presence.
TEST(UsbmuxProtocol, RequestsStartWithTheirThreeKeys)
{
    core::PlistDict request = usbmux_request("ListDevices");
    // Stops the test here if an entry is lacking, since the checks below index the entries
    // directly.
    ASSERT_EQ(request.size(), 3u);
    EXPECT_EQ(request.entries()[0].key, "MessageType");
    EXPECT_EQ(*request.entries()[0].value.as_string(), "ListDevices");
    EXPECT_EQ(request.entries()[1].key, "ClientVersionString");
    EXPECT_EQ(*request.entries()[1].value.as_string(), "Quarnel");
    EXPECT_EQ(request.entries()[2].key, "ProgName");
    EXPECT_EQ(*request.entries()[2].value.as_string(), "Quarnel");
    // 62078 is 0xF27E; with its two bytes swapped it becomes 0x7EF2, which is 32498. The port
    // travels as a plist integer, so the network byte order has to be put into the number itself.
    EXPECT_EQ(swap_port_bytes(62078), 32498);
    EXPECT_EQ(swap_port_bytes(0x1234), 0x3412);
}

// One bad entry must not cost the caller the rest of the list: unusable entries are skipped one at
// a time, and the usable ones keep the order of the reply.
TEST(UsbmuxProtocol, ReadsDeviceList)
{
    // 2**32 + 7 is 4294967303, which keeps 7 in its low 32 bits and stays in the list. The handle
    // -2 has to be dropped before such narrowing, or it would turn into 4294967294 and pass for a
    // real device.
    core::PlistValue reply = python_plist_reply(
        "{'DeviceList': ["
        "{'DeviceID': 3, 'Properties': {'SerialNumber': 'A', 'ConnectionType': 'USB'}},"
        "{'DeviceID': 4}," // no Properties
        "{'DeviceID': 5, 'Properties': {'ConnectionType': 'USB'}}," // no SerialNumber
        "{'DeviceID': 0, 'Properties': {'SerialNumber': 'Z'}}," // handle 0
        "{'DeviceID': -2, 'Properties': {'SerialNumber': 'N'}}," // negative handle
        "{'DeviceID': 'x', 'Properties': {'SerialNumber': 'S'}}," // handle of another type
        "'not a dictionary',"
        "{'DeviceID': 2**32 + 7, 'Properties': {'SerialNumber': 'B'}}," // low 32 bits
        "{'DeviceID': 9, 'Properties': {'SerialNumber': 'C', 'ConnectionType': 'Network'}}"
        "]}");
    std::vector<UsbmuxDevice> expected = {
        { "A", "USB", 3 },
        { "B", "USB", 7 },
        { "C", "Network", 9 },
    };
    EXPECT_EQ(parse_device_list(reply), expected);

    // A list of the wrong type, a missing key and a reply that is no dictionary all read as an
    // empty list, so a caller can't tell them from a host with no devices.
    for (const char* expression : { "{'DeviceList': 'x'}", "{'Other': 1}", "[1]" }) {
        SCOPED_TRACE(expression);
        EXPECT_TRUE(parse_device_list(python_plist_reply(expression)).empty());
    }
}

// Reading a single entry accepts handle 0, while parse_device_list leaves such a device out.
// Moving that filter into the entry reader would break this case.
TEST(UsbmuxProtocol, DeviceEntryKeepsHandleZero)
{
    auto entry
        = read_device_entry(python_plist_reply("{'DeviceID': 0, 'Properties': {'SerialNumber': 'Z'}}"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->device_id, 0u);
    // The entry names no connection type, and "USB" is the value filled in for it.
    EXPECT_EQ(entry->connection_type, "USB");
}

// An empty UDID means the first device in the list; any other UDID must match exactly, letter case
// included.
TEST(UsbmuxProtocol, ChoosesDeviceForUdid)
{
    const std::vector<UsbmuxDevice> two = { { "AAA", "USB", 11 }, { "BBB", "USB", 12 } };
    const std::vector<UsbmuxDevice> one = { { "AAA", "USB", 11 } };
    const std::vector<UsbmuxDevice> none;
    // In failing rows `id` is 0 only as a filler and isn't compared.
    struct Case {
        const char* name;
        const std::vector<UsbmuxDevice>* devices;
        const char* udid;
        std::uint32_t id;
        const char* error;
    };
    const Case cases[] = {
        { "EmptyUdidTakesFirst", &two, "", 11, "" },
        { "EmptyUdidNoDevice", &none, "", 0, "No iOS devices connected via usbmuxd" },
        { "Match", &two, "BBB", 12, "" },
        { "MatchIsCaseSensitive", &two, "bbb", 0, "Device with UDID bbb not found in usbmuxd device list" },
        // A UDID aimed at another device never falls back to the only one attached.
        { "NoMatchOneDevice", &one, "CCC", 0, "Device with UDID CCC not found in usbmuxd device list" },
        { "NoMatchTwoDevices", &two, "CCC", 0, "Device with UDID CCC not found in usbmuxd device list" },
        { "NoMatchNoDevice", &none, "CCC", 0, "Device with UDID CCC not found in usbmuxd device list" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = choose_device_id(*c.devices, c.udid);
        if (*c.error) {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().text(), c.error);
            // An empty list and an unmatched UDID differ in their text but share one code, so
            // callers that branch on the code treat them alike.
            EXPECT_EQ(id.error().code(), ErrorCode::DeviceUnreachable);
        } else {
            ASSERT_TRUE(id) << id.error().text();
            EXPECT_EQ(*id, c.id);
        }
    }
}

// A pair record is a property list stored as data inside another one, so it is decoded twice. Only
// the inner encoding varies here.
TEST(UsbmuxProtocol, ReadsPairRecordInBothInnerForms)
{
    // Python's b'...' literals become plist data and plain quotes become plist strings. The parser
    // tells the two apart, so certificates and keys need the b prefix.
    const std::string inner = "{'HostID': 'HOST-1', 'SystemBUID': 'BUID-1', 'HostCertificate': b'host-cert', "
                              "'HostPrivateKey': b'host-key', 'DeviceCertificate': b'device-cert', "
                              "'RootCertificate': b'root-cert'}";
    for (const char* format : { "FMT_XML", "FMT_BINARY" }) {
        SCOPED_TRACE(format);
        // The outer reply is XML as usbmuxd sends it; the inner record is data.
        core::PlistValue reply = python_plist_reply(
            "{'PairRecordData': plistlib.dumps(" + inner + ", fmt=plistlib." + format + ")}");
        auto record = parse_pair_record_reply(reply, "UDID-1");
        ASSERT_TRUE(record) << record.error().text();
        EXPECT_EQ(record->host_id, "HOST-1");
        EXPECT_EQ(record->system_buid, "BUID-1");
        EXPECT_EQ(record->host_certificate, qt::bytes_of("host-cert"));
        // The key is raw bytes with no terminator, so the string is built from an explicit length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->host_private_key.data()),
                      record->host_private_key.size()),
            "host-key");
        EXPECT_EQ(record->device_certificate, qt::bytes_of("device-cert"));
        EXPECT_EQ(record->root_certificate, qt::bytes_of("root-cert"));
    }
}

// The rows follow the parser inward: the outer type, the presence of PairRecordData, the inner
// decoding, the inner type, and last the required key material.
TEST(UsbmuxProtocol, PairRecordFailures)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* error;
    };
    // PairRecordData of the wrong type gives the same text as an absent one. Likewise a private
    // key that is empty, or is a string instead of data, counts as missing.
    const Case cases[] = {
        { "NotDictionary", "['x']", "PairRecord response is not a dictionary" },
        { "Missing", "{'MessageType': 'Result', 'Number': 2}",
            "Pair record for device U not found in usbmuxd" },
        { "NotData", "{'PairRecordData': 'text'}", "Pair record for device U not found in usbmuxd" },
        { "InnerGarbage", "{'PairRecordData': b'garbage'}",
            "Failed to parse inner PairRecordData: not a valid XML property list" },
        { "InnerNotDictionary", "{'PairRecordData': plistlib.dumps([1])}",
            "Inner PairRecordData is not a dictionary" },
        { "EmptyKey", "{'PairRecordData': plistlib.dumps({'HostCertificate': b'c', 'HostPrivateKey': b''})}",
            "Pair record is missing host certificate or private key" },
        { "KeyAsText", "{'PairRecordData': plistlib.dumps({'HostCertificate': b'c', 'HostPrivateKey': 'k'})}",
            "Pair record is missing host certificate or private key" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = parse_pair_record_reply(python_plist_reply(c.reply), "U");
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().text(), c.error);
    }
    // Only the host certificate and the private key are required. A HostID of the wrong type, here
    // the number 5, reads as an empty string, and an absent device certificate stays unset.
    auto minimal = parse_pair_record_reply(
        python_plist_reply("{'PairRecordData': plistlib.dumps({'HostCertificate': b'c', "
                           "'HostPrivateKey': b'k', 'HostID': 5})}"),
        "U");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(minimal->host_id, "");
    EXPECT_FALSE(minimal->device_certificate);
}

// nullopt is kept for a reply that isn't a dictionary; a dictionary without a usable Number gives
// -1. Neither can be mistaken for 0, the number of an accepted Connect.
TEST(UsbmuxProtocol, ConnectReplyNumber)
{
    struct Case {
        const char* reply;
        std::optional<std::int64_t> number;
    };
    // 2**63 is one more than the largest std::int64_t, 9223372036854775807, so it reads as -1
    // instead of wrapping to a negative number.
    const Case cases[] = {
        { "{'MessageType': 'Result', 'Number': 0}", 0 },
        { "{'Number': 3}", 3 },
        { "{'Number': -7}", -7 },
        { "{'Number': 2**63}", -1 },
        { "{'Number': 'zero'}", -1 },
        { "{}", -1 },
        { "['x']", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(connect_reply_number(python_plist_reply(c.reply, "FMT_BINARY")), c.number);
    }
}
