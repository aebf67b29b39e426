// The AFC packet as pure functions: header encoding and decoding, the
// parameters of each request, and the words replies carry. No I/O.
//
// Packet, all integers unsigned 64-bit little-endian:
//   0  magic "CFA6LPAA"
//   8  entire length   (header section + data)
//  16  header length   (40 + the parameters in the header section)
//  24  packet number
//  32  operation
//  40  parameters, up to the header length
//      data, up to the entire length (only a write's data, in a request)
// Devices read a request's parameters from its header section; a status
// reply carries its code there, an open reply its file handle.
#pragma once

#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::afc {

enum class AfcOperation : std::uint64_t {
    Status = 1,
    Data = 2,
    ReadDirectory = 3,
    GetFileInfo = 10,
    FileOpen = 13,
    FileOpenResult = 14,
    FileRead = 15,
    FileClose = 20,
};

inline constexpr std::string_view afc_magic = "CFA6LPAA";
inline constexpr std::size_t afc_header_size = 40;
// Replies carry at most one 8-byte word in their header section.
inline constexpr std::uint64_t max_afc_reply_header_length = 48;
inline constexpr std::uint64_t max_afc_payload_bytes = 64ull << 20;
// The byte count of each read request.
inline constexpr std::uint64_t afc_read_chunk = 65536;
// The open mode for reading.
inline constexpr std::uint64_t afc_mode_read_only = 1;

struct AfcHeader {
    std::uint64_t entire_length = 0;
    std::uint64_t header_length = afc_header_size;
    std::uint64_t packet_number = 0;
    std::uint64_t operation = 0;
};

std::array<std::byte, afc_header_size> encode_afc_header(const AfcHeader& header);

// Checks a received header. Failures: "Invalid AFC packet magic", "Invalid
// AFC header length: {} (expected 40..=48)", "Invalid AFC entire length: {}
// (must be >= {})", "AFC payload length {} exceeds limit of 67108864 bytes".
Result<AfcHeader> decode_afc_header(std::span<const std::byte, afc_header_size> bytes);

// Request parameters.
std::vector<std::byte> afc_path_parameters(std::string_view path); // path, NUL
std::vector<std::byte> afc_open_parameters(std::uint64_t mode, std::string_view path); // mode, path, NUL
std::vector<std::byte> afc_read_parameters(std::uint64_t handle, std::uint64_t length); // handle, length
std::vector<std::byte> afc_handle_parameters(std::uint64_t handle); // handle

// One received packet: the header section's parameters and the data after it.
struct AfcPacket {
    std::uint64_t operation = 0;
    std::uint64_t packet_number = 0;
    std::vector<std::byte> parameters;
    std::vector<std::byte> payload;

    bool is(AfcOperation op) const { return operation == static_cast<std::uint64_t>(op); }
    // The first 8-byte word of a reply (a status code, a file handle): from
    // the header section, or after it when a peer puts it there.
    std::optional<std::uint64_t> first_word() const;
};

// Splits NUL-separated names, dropping empty pieces, "." and "..", and
// pieces that are not UTF-8; a last piece without its NUL counts.
std::vector<std::string> split_afc_names(std::span<const std::byte> payload);

// A file's attributes by name (`st_size`, `st_ifmt`, ...).
using AfcFileInfo = std::map<std::string, std::string>;

// Pairs NUL-separated pieces as (name, value), dropping empty pieces and
// pairs with a piece that is not UTF-8; a later name replaces an earlier one
// and a last name without a value is ignored.
AfcFileInfo split_afc_pairs(std::span<const std::byte> payload);

// Normalises a device path: "" gives "/"; a NUL fails with "Path contains
// null character", a backslash with "Path contains invalid backslash"; each
// "/"-separated segment is trimmed of Unicode white space, empty and "."
// segments are dropped, ".." fails with "Path traversal (..) is strictly
// prohibited" and a control character (U+0000..U+001F, U+007F..U+009F)
// with "Path segment contains control characters". The result is "/" and
// the segments joined by "/"; with no segment left, "/" when the input held
// a "/", else "".
Result<std::string> normalize_afc_path(std::string_view path);

} // namespace quarnel::device::afc
