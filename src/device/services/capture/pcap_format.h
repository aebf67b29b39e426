// The packet records of the device's packet-capture service and the classic
// pcap file they are written into.
//
// A record is a header of `header_length` bytes (95 to 1,024; integers
// big-endian), then the captured bytes. Of the header this module reads the
// packet size (offset 5), the length of the link-layer header in front of the
// network packet (17), the owning process's name (45, 17 bytes, NUL-ended)
// and the time stamp (87 seconds, 91 microseconds). The pcap file is
// big-endian: magic a1b2c3d4, version 2.4, snapshot length 65,535, link type
// Ethernet. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::device::services::capture {

inline constexpr std::size_t min_record_header_length = 95;
inline constexpr std::size_t max_record_header_length = 1024;
inline constexpr std::size_t max_captured_length = 262'144;
inline constexpr std::uint32_t pcap_snapshot_length = 65'535;
inline constexpr std::size_t pcap_global_header_size = 24;
inline constexpr std::size_t pcap_record_header_size = 16;

struct CapturedPacket {
    std::vector<std::byte> frame; // an Ethernet frame
    std::string process; // the owning process's name; empty when the record names none
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0; // at most 999,999
};

// The packet of one record, or none when the record cannot be used: shorter
// than 95 bytes; a header length outside 95..1,024 or past the record; more
// than 262,144 captured bytes; a link-layer header that is neither Ethernet
// (14 bytes) nor at most 4 bytes in front of an IPv4 or IPv6 packet, which
// gets a zeroed Ethernet header of that type. The name is decoded as UTF-8
// with U+FFFD for invalid sequences.
std::optional<CapturedPacket> parse_pcapd_packet(std::span<const std::byte> record);

// The pcap data of one capture, which starts with the global header.
class PcapWriter {
public:
    PcapWriter();
    // The bytes written so far.
    std::size_t size() const { return m_bytes.size(); }
    // What `packet` would add: its record header and its whole frame (the
    // capture's byte limit counts the frame even where the snapshot length
    // cuts it).
    static std::size_t added_size(const CapturedPacket& packet);
    // Appends the record header and the frame's first 65,535 bytes.
    void append(const CapturedPacket& packet);
    const std::vector<std::byte>& bytes() const { return m_bytes; }

private:
    std::vector<std::byte> m_bytes;
};

} // namespace quarnel::device::services::capture
