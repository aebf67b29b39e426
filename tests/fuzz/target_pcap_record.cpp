// One record of the packet-capture service, and its place in the pcap file.
#include "device/services/capture/pcap_format.h"
#include "fuzz_input.h"

using namespace quarnel::device::services::capture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto packet = parse_pcapd_packet(quarnel::fuzz::bytes_of(data, size));
    if (!packet) return 0;
    PcapWriter writer;
    std::size_t before = writer.size();
    writer.append(*packet);
    if (writer.size() - before > PcapWriter::added_size(*packet)) __builtin_trap();
    return 0;
}
