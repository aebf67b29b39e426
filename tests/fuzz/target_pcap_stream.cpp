// The packet capture service's stream as the capture reads it: framed
// messages one after another, each a packet record or not, until the stream
// ends or a limit is reached; the pcap file it builds then holds its global
// header and whole records only, within the byte limit.
#include "core/bytes.h"
#include "device/services/capture/pcap_capture.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel;
using namespace quarnel::device::services::capture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte: a process filter or none, and a small byte limit or the default.
    std::optional<std::string> filter;
    if (data[0] & 1) filter = "safari";
    auto limits = CaptureLimits::from(std::nullopt,
        data[0] & 2 ? std::optional<std::uint64_t>(200) : std::nullopt, std::optional<std::uint64_t>(1));
    auto stream = fuzz::replay_stream(fuzz::bytes_of(data + 1, size - 1));
    auto result = capture_packets(stream, limits, ProcessFilter(filter));
    if (result.pcap.size() > limits.max_bytes) std::abort();
    if (result.packet_count > limits.max_packets) std::abort();
    std::size_t at = result.pcap.empty() ? 0 : 24; // the global header
    for (std::uint64_t i = 0; i < result.packet_count; ++i) {
        if (at + 16 > result.pcap.size()) std::abort();
        at += 16 + core::load_be32(reinterpret_cast<const char*>(result.pcap.data()) + at + 8);
    }
    if (at != result.pcap.size()) std::abort();
    (void)to_json(result);
    return 0;
}
