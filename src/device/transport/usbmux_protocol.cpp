/*
 * Translates between usbmuxd's bytes and property lists and the typed values the client works
 * with; no function keeps state between calls. decode_usbmux_header accepts any field values, so
 * check_usbmux_length has to run before the length sizes a payload read. The reply readers treat a
 * key of the wrong type like a missing one. Device selection runs from parse_device_list, which
 * drops unusable entries, to choose_device_id, which turns the list into one handle or an error.
 */
#include "device/transport/usbmux_protocol.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

namespace quarnel::device::transport {

namespace {

// Shifting instead of copying memory gives the same wire order on any host: 0x01020304 is stored
// as 04 03 02 01. `out` must have room for four bytes.
void store_le32(std::byte* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::uint32_t load_le32(const std::byte* in)
{
    std::uint32_t value = 0;
    // Each byte is widened before the shift; shifting a std::byte by 8 or more would lose its
    // bits.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

// Returns a copy that does not depend on the dictionary's lifetime. Data that is present but empty
// gives an empty vector, not null.
std::optional<std::vector<std::byte>> optional_data(const core::PlistDict& dict, std::string_view key)
{
    const core::PlistValue* value = dict.find(key);
    if (!value || !value->as_data()) return std::nullopt;
    return *value->as_data();
}

std::string text_or_empty(const core::PlistDict& dict, std::string_view key)
{
    const core::PlistValue* value = dict.find(key);
    return value && value->as_string() ? *value->as_string() : std::string();
}

} // namespace

// The offsets 0, 4, 8 and 12 must stay in step with decode_usbmux_header. A 100-byte payload has
// length 116, so the first four bytes are 74 00 00 00.
std::array<std::byte, usbmux_header_size> encode_usbmux_header(const UsbmuxHeader& header)
{
    std::array<std::byte, usbmux_header_size> bytes {};
    store_le32(bytes.data(), header.length);
    store_le32(bytes.data() + 4, header.version);
    store_le32(bytes.data() + 8, header.message_type);
    store_le32(bytes.data() + 12, header.tag);
    return bytes;
}

UsbmuxHeader decode_usbmux_header(std::span<const std::byte, usbmux_header_size> bytes)
{
    return UsbmuxHeader { load_le32(bytes.data()), load_le32(bytes.data() + 4), load_le32(bytes.data() + 8),
        load_le32(bytes.data() + 12) };
}

// Both bounds are inclusive: 16 passes as a packet without payload, 4194304 passes and 4194305
// fails. The lower bound keeps a later subtraction of the header size from wrapping around.
Result<std::uint32_t> check_usbmux_length(std::uint32_t length, const UsbmuxTexts& texts)
{
    if (length < usbmux_header_size) return fail(std::string(texts.length_too_small));
    // The text is picked at run time, so its placeholders are not checked at compile time; it must
    // take the length first, then the cap.
    if (length > max_usbmux_packet_bytes)
        return fail(fmt::format(fmt::runtime(texts.length_too_large), length, max_usbmux_packet_bytes));
    return length;
}

core::PlistDict usbmux_request(std::string_view message_type)
{
    core::PlistDict request;
    request.set("MessageType", message_type);
    request.set("ClientVersionString", usbmux_client_name);
    request.set("ProgName", usbmux_client_name);
    return request;
}

std::optional<UsbmuxDevice> read_device_entry(const core::PlistValue& entry)
{
    const core::PlistDict* dict = entry.as_dict();
    if (!dict) return std::nullopt;
    UsbmuxDevice device;
    if (const core::PlistValue* id = dict->find("DeviceID"); id && id->as_integer()) {
        // The cast keeps the low 32 bits: 4294967301 becomes 5, and 4294967296 becomes 0, which
        // parse_device_list then drops.
        if (auto value = id->as_integer()->as_unsigned())
            device.device_id = static_cast<std::uint32_t>(*value);
    }
    const core::PlistValue* properties_value = dict->find("Properties");
    const core::PlistDict* properties = properties_value ? properties_value->as_dict() : nullptr;
    if (!properties) return std::nullopt;
    device.serial_number = text_or_empty(*properties, "SerialNumber");
    // An empty serial number is refused like a missing one, since text_or_empty makes them the
    // same.
    if (device.serial_number.empty()) return std::nullopt;
    const core::PlistValue* kind = properties->find("ConnectionType");
    device.connection_type = kind && kind->as_string() ? *kind->as_string() : std::string("USB");
    return device;
}

std::vector<UsbmuxDevice> parse_device_list(const core::PlistValue& reply)
{
    std::vector<UsbmuxDevice> devices;
    const core::PlistDict* dict = reply.as_dict();
    const core::PlistValue* list_value = dict ? dict->find("DeviceList") : nullptr;
    const core::PlistArray* list = list_value ? list_value->as_array() : nullptr;
    if (!list) return devices;
    for (const core::PlistValue& element : *list) {
        auto device = read_device_entry(element);
        // A handle of 0 also stands for a missing or unusable DeviceID, so such a device can never
        // be chosen.
        if (device && device->device_id != 0) devices.push_back(std::move(*device));
    }
    return devices;
}

// List order decides. If one serial number is listed twice, say over two connection types, the
// first entry wins.
Result<std::uint32_t> choose_device_id(const std::vector<UsbmuxDevice>& devices, std::string_view udid)
{
    if (udid.empty()) {
        if (devices.empty())
            return fail_as(ErrorCode::DeviceUnreachable, "No iOS devices connected via usbmuxd");
        return devices.front().device_id;
    }
    for (const auto& device : devices)
        if (device.serial_number == udid) return device.device_id;
    return fail_as(ErrorCode::DeviceUnreachable,
        fmt::format("Device with UDID {} not found in usbmuxd device list", udid),
        { { "udid", std::string(udid) } });
}

// The reply wraps a second property list as raw data, so there are two layers to decode, each with
// its own failure texts.
Result<PairRecord> parse_pair_record_reply(const core::PlistValue& reply, std::string_view udid)
{
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return fail("PairRecord response is not a dictionary");
    const core::PlistValue* data_value = dict->find("PairRecordData");
    const core::PlistData* data = data_value ? data_value->as_data() : nullptr;
    if (!data)
        return fail_as(ErrorCode::DeviceNotPaired,
            fmt::format("Pair record for device {} not found in usbmuxd", udid),
            { { "udid", std::string(udid) } });
    auto inner = core::decode_plist(*data);
    if (!inner) return fail(fmt::format("Failed to parse inner PairRecordData: {}", inner.error().text()));
    core::PlistDict* record_dict = inner->as_dict();
    if (!record_dict) return fail("Inner PairRecordData is not a dictionary");

    PairRecord record;
    record.host_id = text_or_empty(*record_dict, "HostID");
    record.system_buid = text_or_empty(*record_dict, "SystemBUID");
    record.host_certificate
        = optional_data(*record_dict, "HostCertificate").value_or(std::vector<std::byte>());
    // The key is read in place, because optional_data would leave one more unprotected copy in a
    // plain vector.
    if (const core::PlistValue* key = record_dict->find("HostPrivateKey"); key && key->as_data()) {
        const auto& bytes = *key->as_data();
        record.host_private_key = core::SecretBytes(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }
    record.device_certificate = optional_data(*record_dict, "DeviceCertificate");
    record.root_certificate = optional_data(*record_dict, "RootCertificate");
    // The parsed copy of the key goes with `inner`; wipe it first.
    if (core::PlistValue* key = record_dict->find("HostPrivateKey");
        key && key->as_data() && !key->as_data()->empty())
        OPENSSL_cleanse(key->as_data()->data(), key->as_data()->size());
    // Tested after the wipe, so a record refused here has had its parsed key cleared too. The
    // device and root certificates may be absent.
    if (record.host_certificate.empty() || record.host_private_key.empty())
        return fail("Pair record is missing host certificate or private key");
    return record;
}

std::optional<std::int64_t> connect_reply_number(const core::PlistValue& reply)
{
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return std::nullopt;
    const core::PlistValue* number = dict->find("Number");
    // Here -1 means no usable number, so 0, usbmuxd's success answer, can only come from a real
    // `Number`.
    if (!number || !number->as_integer()) return std::int64_t { -1 };
    return number->as_integer()->as_signed().value_or(-1);
}

} // namespace quarnel::device::transport
