/*
 * Converts the capture service's binary records into Ethernet frames and lays those out as a
 * big-endian pcap file. The parser checks sizes before it reads fields, and gives a made-up
 * Ethernet header to packets that came without one, because the file declares a single link type
 * for all. The writer emits the global header on construction, so its buffer is a complete pcap
 * file after each append.
 */
#include "device/services/capture/pcap_format.h"

#include "core/bytes.h"
#include "core/utf8.h"

#include <algorithm>
#include <string_view>

namespace quarnel::device::services::capture {

namespace {

constexpr std::size_t packet_size_offset = 5;
constexpr std::size_t frame_pre_length_offset = 17;
constexpr std::size_t comm_offset = 45;
constexpr std::size_t comm_size = 17;
constexpr std::size_t seconds_offset = 87;
// The last fixed field read: 91 + 4 = 95, the minimum header length, so that one size check covers
// all the offsets here.
constexpr std::size_t microseconds_offset = 91;
constexpr std::size_t ethernet_header_size = 14;
constexpr std::uint32_t max_microseconds = 999'999;

std::uint32_t be32_at(std::span<const std::byte> bytes, std::size_t offset)
{
    return core::load_be32(bytes.data() + offset);
}

std::string process_name(std::span<const std::byte> record)
{
    // A name that fills all 17 bytes without a NUL is taken whole, since the search then stops at
    // the field's end.
    auto field = record.subspan(comm_offset, comm_size);
    auto end = std::find(field.begin(), field.end(), std::byte { 0 });
    std::string_view raw(
        reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin()));
    return core::utf8_lossy(raw);
}

void append_be32(std::vector<std::byte>& bytes, std::uint32_t value)
{
    std::byte encoded[4];
    core::store_be32(encoded, value);
    bytes.insert(bytes.end(), std::begin(encoded), std::end(encoded));
}

} // namespace

std::optional<CapturedPacket> parse_pcapd_packet(std::span<const std::byte> record)
{
    if (record.size() < min_record_header_length) return std::nullopt;
    std::size_t header_length = be32_at(record, 0);
    if (header_length < min_record_header_length || header_length > max_record_header_length
        || header_length > record.size())
        return std::nullopt;
    // The smaller of the size the record states and what really follows the header. A 200-byte
    // record with a 95-byte header and a stated size of 150 yields 105 bytes. The subtraction
    // cannot wrap, as the header length was checked against the record.
    std::size_t captured
        = std::min<std::size_t>(be32_at(record, packet_size_offset), record.size() - header_length);
    if (captured > max_captured_length) return std::nullopt;
    std::size_t pre_length = be32_at(record, frame_pre_length_offset);
    auto bytes = record.subspan(header_length, captured);

    CapturedPacket packet;
    if (captured >= ethernet_header_size && pre_length == ethernet_header_size) {
        packet.frame.assign(bytes.begin(), bytes.end());
    } else {
        // Cellular and loopback interfaces carry no Ethernet header (at most
        // a 4-byte family word); the network packet's version picks the type.
        if (pre_length > 4 || captured <= pre_length) return std::nullopt;
        // At least one byte is left here, which the version test below needs.
        auto network = bytes.subspan(pre_length);
        std::uint16_t ether_type = 0;
        // The version is the upper half of the first byte: 0x45 gives 4, 0x60 gives 6.
        switch (std::to_integer<unsigned>(network[0]) >> 4) {
        case 4:
            ether_type = 0x0800;
            break;
        case 6:
            ether_type = 0x86DD;
            break;
        default:
            return std::nullopt;
        }
        // Twelve zero bytes stand for the two hardware addresses; the two type bytes complete the
        // 14-byte header.
        packet.frame.assign(12, std::byte { 0 });
        packet.frame.push_back(static_cast<std::byte>(ether_type >> 8));
        packet.frame.push_back(static_cast<std::byte>(ether_type & 0xff));
        packet.frame.insert(packet.frame.end(), network.begin(), network.end());
    }
    packet.process = process_name(record);
    packet.seconds = be32_at(record, seconds_offset);
    // Keeps the fraction below one whole second.
    packet.microseconds = std::min(be32_at(record, microseconds_offset), max_microseconds);
    return packet;
}

PcapWriter::PcapWriter()
{
    // The byte order of the magic tells readers that the header fields are big-endian too, so it
    // must agree with append_be32.
    constexpr std::byte magic[]
        = { std::byte { 0xa1 }, std::byte { 0xb2 }, std::byte { 0xc3 }, std::byte { 0xd4 } };
    m_bytes.assign(std::begin(magic), std::end(magic));
    m_bytes.push_back(std::byte { 0 });
    m_bytes.push_back(std::byte { 2 }); // major version
    m_bytes.push_back(std::byte { 0 });
    m_bytes.push_back(std::byte { 4 }); // minor version
    append_be32(m_bytes, 0); // time zone
    append_be32(m_bytes, 0); // accuracy
    append_be32(m_bytes, pcap_snapshot_length);
    append_be32(m_bytes, 1); // Ethernet
}

std::size_t PcapWriter::added_size(const CapturedPacket& packet)
{
    return pcap_record_header_size + packet.frame.size();
}

void PcapWriter::append(const CapturedPacket& packet)
{
    // A frame of 70,000 bytes is stored as 65,535, and the record header gives both lengths, saved
    // first. The data then grows by 65,551 bytes, while added_size reports 70,016.
    auto saved = std::min<std::size_t>(packet.frame.size(), pcap_snapshot_length);
    append_be32(m_bytes, packet.seconds);
    append_be32(m_bytes, packet.microseconds);
    append_be32(m_bytes, static_cast<std::uint32_t>(saved));
    append_be32(m_bytes, static_cast<std::uint32_t>(packet.frame.size()));
    m_bytes.insert(
        m_bytes.end(), packet.frame.begin(), packet.frame.begin() + static_cast<std::ptrdiff_t>(saved));
}

} // namespace quarnel::device::services::capture
