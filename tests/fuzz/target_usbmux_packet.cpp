// A usbmuxd packet as the daemon would send it: the 16-byte header, then the
// property list, read by every reader of usbmuxd's answers.
#include "device/transport/usbmux_protocol.h"
#include "fuzz_input.h"

using namespace quarnel::device::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = quarnel::fuzz::bytes_of(data, size);
    if (input.size() < usbmux_header_size) return 0;
    UsbmuxHeader header = decode_usbmux_header(input.first<usbmux_header_size>());
    if (!check_usbmux_length(header.length, full_usbmux_texts)) return 0;
    auto payload = input.subspan(usbmux_header_size);
    payload = payload.first(std::min<std::size_t>(payload.size(), header.length - usbmux_header_size));
    auto reply = quarnel::core::decode_plist(payload);
    if (!reply) return 0;
    auto devices = parse_device_list(*reply);
    (void)choose_device_id(devices, "");
    (void)choose_device_id(devices, "00008110-0001");
    (void)read_device_entry(*reply);
    (void)parse_pair_record_reply(*reply, "00008110-0001");
    (void)connect_reply_number(*reply);
    return 0;
}
