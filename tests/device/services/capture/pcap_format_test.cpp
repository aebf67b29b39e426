// Packet records of the capture service and the pcap data they become.
#include "device/services/capture/pcap_capture.h"
#include "device/services/capture/pcap_format.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services::capture;

namespace {

// Stores the value most significant byte first: the shift runs 24, 16, 8, 0, and the cast to a
// byte keeps the low eight bits. So 95 becomes 00 00 00 5F. Indexing is unchecked, so the caller
// must have four bytes from the given offset on.
void put_be32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::byte>(value >> (24 - 8 * i));
}

// The inverse of put_be32, used to look into the writer's output. Each round moves what has been
// read up by eight bits and puts the next byte below it; the shift binds tighter than the or.
std::uint32_t be32_at(const std::vector<std::byte>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
    return value;
}

// The defaults make a record that the parser accepts, so a test case overrides just the fields it
// is about. Designated initializers need declaration order, so moving a field breaks the cases
// that name it.
struct Record {
    std::uint32_t header_length = 95;
    std::optional<std::uint32_t> packet_size; // the captured bytes' length when absent
    // Decides how the captured bytes are read in the cases below: 14 gives the frame as captured,
    // 0 and 4 lead to a frame built around an IP packet, and 8 is refused.
    std::uint32_t frame_pre_length = 14;
    std::string comm = "MobileSafari";
    std::uint32_t seconds = 1'700'000'000;
    std::uint32_t microseconds = 250;
    std::vector<std::byte> captured = std::vector<std::byte>(60, std::byte { 0x45 });
    // Zero stands for "as long as header_length says", so a record with no header bytes at all
    // can't be written this way.
    std::size_t actual_header = 0; // bytes of header written when not header_length
};

// A record laid out by the service's header table.
std::vector<std::byte> record_bytes(const Record& r)
{
    // The last field ends at offset 91 + 4 = 95, so the buffer starts with at least 95 bytes even
    // when the stated header length is smaller. The fixed writes below then stay in bounds, and
    // the real size is set afterwards.
    std::vector<std::byte> bytes(std::max<std::size_t>(r.header_length, 95));
    put_be32(bytes, 0, r.header_length);
    put_be32(bytes, 5, r.packet_size.value_or(static_cast<std::uint32_t>(r.captured.size())));
    put_be32(bytes, 17, r.frame_pre_length);
    // Copies at most 17 bytes, offsets 45 to 61. A shorter name is followed by the zeros the
    // vector was filled with; a name of 17 has no terminator inside its field.
    for (std::size_t i = 0; i < r.comm.size() && i < 17; ++i)
        bytes[45 + i] = static_cast<std::byte>(r.comm[i]);
    put_be32(bytes, 87, r.seconds);
    put_be32(bytes, 91, r.microseconds);
    // Makes the header as long as the case wants it, whatever it claims. HeaderPastRecord states
    // 200 but holds 95 bytes, while HeaderOf94 really has 95 bytes, so its refusal comes from the
    // stated number and not from missing data.
    bytes.resize(r.actual_header ? r.actual_header : r.header_length);
    bytes.insert(bytes.end(), r.captured.begin(), r.captured.end());
    return bytes;
}

// The high four bits of the first byte are the IP version: 0x45 gives 4, 0x60 gives 6 and 0x50
// gives 5. The size must be at least 1, since packet[0] is written unchecked.
std::vector<std::byte> network_packet(std::uint8_t first, std::size_t size)
{
    std::vector<std::byte> packet(size, std::byte { 0x11 });
    packet[0] = std::byte { first };
    return packet;
}

} // namespace

TEST(PcapdPacket, ReadsRecordsByTheHeaderRules)
{
    struct Case {
        const char* name;
        Record record;
        bool usable;
        // Stays 0 in the refused cases, where it is not compared.
        std::size_t frame_size = 0;
        std::optional<std::uint16_t> made_ether_type; // a frame built around a network packet
    };
    // The limits are tested on both sides: header lengths 95 and 1024 pass while 94 and 1025 fail,
    // and 262,144 captured bytes pass while one more fails. A built frame is 14 bytes longer than
    // its IP packet, so 40 bytes become 54.
    const Case cases[] = {
        { "Ethernet", {}, true, 60 },
        { "HeaderOf1024", { .header_length = 1024 }, true, 60 },
        { "HeaderOf94", { .header_length = 94, .actual_header = 95 }, false },
        { "HeaderOf1025", { .header_length = 1025 }, false },
        { "HeaderPastRecord", { .header_length = 200, .captured = {}, .actual_header = 95 }, false },
        { "ShortRecord", { .captured = {}, .actual_header = 94 }, false },
        { "PacketSizeCutsCapture", { .packet_size = 20 }, true, 20 },
        { "EthernetOf13", { .captured = std::vector<std::byte>(13) }, false },
        { "Ipv4WithoutLinkHeader", { .frame_pre_length = 0, .captured = network_packet(0x45, 40) }, true, 54,
            0x0800 },
        { "Ipv6AfterFamilyWord",
            { .frame_pre_length = 4,
                .captured =
                    [] {
                        // The four zero bytes go in front, so 48 bytes are captured; dropping four
                        // and adding a 14-byte link header gives 58. The word is zero, so the 0x60
                        // after it is what marks the packet as IPv6.
                        auto bytes = network_packet(0x60, 44);
                        bytes.insert(bytes.begin(), 4, std::byte { 0 });
                        return bytes;
                    }() },
            true, 58, 0x86DD },
        { "VersionFive", { .frame_pre_length = 0, .captured = network_packet(0x50, 40) }, false },
        { "LinkHeaderOf8", { .frame_pre_length = 8 }, false },
        { "NothingAfterLinkHeader", { .frame_pre_length = 4, .captured = std::vector<std::byte>(4) }, false },
        { "TooLarge", { .packet_size = 262'145, .captured = std::vector<std::byte>(262'145) }, false },
        { "LargestCapture", { .captured = std::vector<std::byte>(262'144) }, true, 262'144 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = parse_pcapd_packet(record_bytes(c.record));
        // Stops the whole test at the first mismatch, so later cases don't run. Past this line an
        // empty packet is a refusal the case expects.
        ASSERT_EQ(packet.has_value(), c.usable);
        if (!packet) continue;
        EXPECT_EQ(packet->frame.size(), c.frame_size);
        // No case changes the time, so these values also show that it is read from the same
        // offsets when the header is 1024 bytes long.
        EXPECT_EQ(packet->seconds, 1'700'000'000u);
        EXPECT_EQ(packet->microseconds, 250u);
        if (c.made_ether_type) {
            // The first 12 bytes of an Ethernet frame are the two addresses. They must be zero
            // here; the packet's filler is 0x11, so its bytes can't pass for them.
            EXPECT_EQ(std::vector<std::byte>(packet->frame.begin(), packet->frame.begin() + 12),
                std::vector<std::byte>(12));
            EXPECT_EQ(std::to_integer<unsigned>(packet->frame[12]) << 8
                    | std::to_integer<unsigned>(packet->frame[13]),
                *c.made_ether_type);
        }
    }
}

TEST(PcapdPacket, NamesTheProcessAndBoundsTheTime)
{
    struct Case {
        std::string comm;
        std::uint32_t microseconds;
        std::string process;
        std::uint32_t kept_microseconds;
    };
    // A name that fills the field is kept whole, and one with a NUL ends there; the explicit
    // length 5 keeps that NUL in the input. A lone UTF-8 lead byte becomes the replacement
    // character EF BF BD. Microseconds of 1,000,000 are held at 999,999.
    const Case cases[] = {
        { "SeventeenLetters!", 999'999, "SeventeenLetters!", 999'999 },
        { "", 1'000'000, "", 999'999 },
        { std::string("Ma\0il", 5), 0, "Ma", 0 },
        { "caf\xC3", 1, "caf\xEF\xBF\xBD", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process);
        auto packet = parse_pcapd_packet(record_bytes({ .comm = c.comm, .microseconds = c.microseconds }));
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->process, c.process);
        EXPECT_EQ(packet->microseconds, c.kept_microseconds);
    }
}

TEST(PcapWriter, WritesTheClassicFormatAndCutsAtTheSnapshotLength)
{
    PcapWriter writer;
    const std::vector<std::byte> header = {
        std::byte { 0xa1 }, std::byte { 0xb2 }, std::byte { 0xc3 }, std::byte { 0xd4 }, // magic
        std::byte { 0 }, std::byte { 2 }, std::byte { 0 }, std::byte { 4 }, // version 2.4
        std::byte { 0 }, std::byte { 0 }, std::byte { 0 }, std::byte { 0 }, // time zone
        std::byte { 0 }, std::byte { 0 }, std::byte { 0 }, std::byte { 0 }, // accuracy
        std::byte { 0 }, std::byte { 0 }, std::byte { 0xff }, std::byte { 0xff }, // snapshot length
        std::byte { 0 }, std::byte { 0 }, std::byte { 0 }, std::byte { 1 }, // Ethernet
    };
    // The 24 header bytes are there before the first packet is appended.
    EXPECT_EQ(writer.bytes(), header);
    CapturedPacket large { std::vector<std::byte>(70'000, std::byte { 7 }), "x", 5, 6 };
    // Counts the uncut frame, 70,016 bytes, though append stores 16 + 65,535 = 65,551 of them.
    EXPECT_EQ(PcapWriter::added_size(large), 16u + 70'000u);
    writer.append(large);
    // An assertion and not an expectation, because be32_at reads below without a bounds check.
    ASSERT_EQ(writer.size(), 24u + 16u + 65'535u);
    EXPECT_EQ(be32_at(writer.bytes(), 24), 5u);
    EXPECT_EQ(be32_at(writer.bytes(), 28), 6u);
    // The stored length comes before the original one, so a reader of the data can tell that
    // 70,000 bytes were cut to 65,535.
    EXPECT_EQ(be32_at(writer.bytes(), 32), 65'535u);
    EXPECT_EQ(be32_at(writer.bytes(), 36), 70'000u);
}

TEST(CaptureLimits, DefaultsAndCeilings)
{
    struct Case {
        std::optional<std::uint64_t> packets, bytes, seconds;
        std::uint64_t max_packets, max_bytes, duration;
    };
    // A missing value takes the default, but zero is kept as zero and not treated as missing.
    // Values over the ceiling are lowered to it, as 5,001 packets to 5,000 and 61 seconds to 60; a
    // value equal to the ceiling stays.
    const Case cases[] = {
        { {}, {}, {}, 100, 33'554'432, 10 },
        { 0, 0, 0, 0, 0, 0 },
        { 5'001, 67'108'865, 61, 5'000, 67'108'864, 60 },
        { 5'000, 1'000, 60, 5'000, 1'000, 60 },
    };
    for (const auto& c : cases) {
        auto limits = CaptureLimits::from(c.packets, c.bytes, c.seconds);
        EXPECT_EQ(limits.max_packets, c.max_packets);
        EXPECT_EQ(limits.max_bytes, c.max_bytes);
        // The count of a duration is signed, so the expected number is cast to avoid comparing
        // signed with unsigned.
        EXPECT_EQ(limits.duration.count(), static_cast<std::int64_t>(c.duration));
    }
}

TEST(ProcessFilter, MatchesPartsOfNamesIgnoringAsciiCase)
{
    struct Case {
        std::optional<std::string> filter;
        std::string process;
        bool passes;
    };
    // A missing filter passes even a process without a name. A filter of nothing but white space,
    // here with the wide space U+3000, acts like a missing one; otherwise the ends are trimmed and
    // the rest may match anywhere in the name.
    const Case cases[] = {
        { std::nullopt, "", true },
        { " \t\u3000", "Mail", true },
        { "  SaFaRi\n", "MobileSafari", true },
        { "safari", "com.apple.WebKit", false },
        { "safari", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(none)") + " / " + c.process);
        EXPECT_EQ(ProcessFilter(c.filter).passes(c.process), c.passes);
    }
}
