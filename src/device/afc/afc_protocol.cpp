/*
 * Builds and takes apart AFC packets in memory, and cleans the paths that go into them. A request
 * starts as a parameter block made by the small append helpers, and encode_afc_header then writes
 * the fixed 40 bytes that precede it. On the way back, decode_afc_header vets the lengths before a
 * caller relies on them, and first_word, split_afc_names and split_afc_pairs read the body. The
 * functions share no state, so the order of calls matters only in that a path should be normalised
 * before it is packed.
 */
#include "device/afc/afc_protocol.h"

#include "core/bytes.h"
#include "core/utf8.h"

#include <cstring>
#include <fmt/format.h>

namespace quarnel::device::afc {

namespace {

using core::load_le64;
using core::store_le64;

void append_le64(std::vector<std::byte>& out, std::uint64_t value)
{
    std::byte word[8];
    store_le64(word, value);
    out.insert(out.end(), word, word + 8);
}

// The terminating NUL is part of the parameter and counts towards its length: "/a" becomes 3
// bytes. A NUL inside the text would be copied as it is, which normalize_afc_path rules out by
// refusing such paths.
void append_text(std::vector<std::byte>& out, std::string_view text)
{
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    out.insert(out.end(), first, first + text.size());
    out.push_back(std::byte { 0 });
}

// The pieces are views into the payload, so they must not outlive it; both callers copy them into
// strings.
std::vector<std::string_view> split_at_nul(std::span<const std::byte> payload)
{
    std::vector<std::string_view> pieces;
    std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        // A last piece without its NUL ends at the end of the text; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Decodes UTF-8; a byte that starts no valid sequence stands for itself as
// U+FFFD, which is neither white space nor a control character.
std::vector<CodePoint> decode_code_points(std::string_view text)
{
    std::vector<CodePoint> points;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        // Only one byte is skipped after a bad sequence, so decoding picks up again at the next
        // byte that can start a character. The length test comes first because substr would
        // silently shorten a sequence cut off at the end.
        if (length == 0 || i + length > text.size() || !core::is_valid_utf8(text.substr(i, length))) {
            points.push_back({ U'\uFFFD', i, 1 });
            ++i;
            continue;
        }
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For example C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = U+00A0.
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back({ value, i, length });
        i += length;
    }
    return points;
}

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::array<std::byte, afc_header_size> encode_afc_header(const AfcHeader& header)
{
    std::array<std::byte, afc_header_size> bytes {};
    std::memcpy(bytes.data(), afc_magic.data(), 8);
    store_le64(bytes.data() + 8, header.entire_length);
    store_le64(bytes.data() + 16, header.header_length);
    store_le64(bytes.data() + 24, header.packet_number);
    store_le64(bytes.data() + 32, header.operation);
    return bytes;
}

Result<AfcHeader> decode_afc_header(std::span<const std::byte, afc_header_size> bytes)
{
    if (std::memcmp(bytes.data(), afc_magic.data(), 8) != 0) return fail("Invalid AFC packet magic");
    AfcHeader header { load_le64(bytes.data() + 8), load_le64(bytes.data() + 16),
        load_le64(bytes.data() + 24), load_le64(bytes.data() + 32) };
    // The order of these checks matters. Once the header length is at least 40 and the entire
    // length is no smaller than it, the subtraction below cannot wrap. With an entire length of
    // 148 and a header length of 48, there are 8 bytes of parameters and 100 bytes of payload.
    if (header.header_length < afc_header_size || header.header_length > max_afc_reply_header_length)
        return fail(fmt::format("Invalid AFC header length: {} (expected 40..=48)", header.header_length));
    if (header.entire_length < header.header_length)
        return fail(fmt::format(
            "Invalid AFC entire length: {} (must be >= {})", header.entire_length, header.header_length));
    std::uint64_t payload = header.entire_length - header.header_length;
    if (payload > max_afc_payload_bytes)
        return fail(
            fmt::format("AFC payload length {} exceeds limit of {} bytes", payload, max_afc_payload_bytes));
    return header;
}

std::vector<std::byte> afc_path_parameters(std::string_view path)
{
    std::vector<std::byte> out;
    append_text(out, path);
    return out;
}

std::vector<std::byte> afc_open_parameters(std::uint64_t mode, std::string_view path)
{
    std::vector<std::byte> out;
    append_le64(out, mode);
    append_text(out, path);
    return out;
}

std::vector<std::byte> afc_read_parameters(std::uint64_t handle, std::uint64_t length)
{
    std::vector<std::byte> out;
    append_le64(out, handle);
    append_le64(out, length);
    return out;
}

std::vector<std::byte> afc_handle_parameters(std::uint64_t handle)
{
    std::vector<std::byte> out;
    append_le64(out, handle);
    return out;
}

std::optional<std::uint64_t> AfcPacket::first_word() const
{
    // A header section with fewer than 8 bytes counts as holding no word, and the payload is tried
    // next. None means that neither part is long enough.
    if (parameters.size() >= 8) return load_le64(parameters.data());
    if (payload.size() >= 8) return load_le64(payload.data());
    return std::nullopt;
}

std::vector<std::string> split_afc_names(std::span<const std::byte> payload)
{
    std::vector<std::string> names;
    for (std::string_view piece : split_at_nul(payload)) {
        if (piece == "." || piece == ".." || !core::is_valid_utf8(piece)) continue;
        names.emplace_back(piece);
    }
    return names;
}

AfcFileInfo split_afc_pairs(std::span<const std::byte> payload)
{
    AfcFileInfo pairs;
    std::vector<std::string_view> pieces = split_at_nul(payload);
    // A bad pair is skipped as a whole, so the names and values after it stay in step. The i + 1
    // bound leaves out a last name without a value.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if (!core::is_valid_utf8(pieces[i]) || !core::is_valid_utf8(pieces[i + 1])) continue;
        pairs[std::string(pieces[i])] = std::string(pieces[i + 1]);
    }
    return pairs;
}

// Segments are trimmed before they are compared, so " .. " is refused just like "..". For example
// "a/./ b /" gives "/a/b".
Result<std::string> normalize_afc_path(std::string_view path)
{
    if (path.empty()) return std::string("/");
    if (path.find('\0') != std::string_view::npos) return fail("Path contains null character");
    if (path.find('\\') != std::string_view::npos) return fail("Path contains invalid backslash");
    std::string result;
    std::size_t start = 0;
    // The bound includes path.size() so that the text after the last slash is handled too, even
    // when it is empty; an empty segment is dropped below.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        start = end + 1;
        std::vector<CodePoint> points = decode_code_points(segment);
        std::size_t first = 0, last = points.size();
        while (first < last && core::is_white_space(points[first].value))
            ++first;
        while (last > first && core::is_white_space(points[last - 1].value))
            --last;
        if (first == last) continue;
        // White space can take several bytes, so the trimmed range is turned from code point
        // indexes back into byte offsets.
        std::size_t from = points[first].offset;
        std::size_t to = points[last - 1].offset + points[last - 1].length;
        std::string_view trimmed = segment.substr(from, to - from);
        if (trimmed == ".") continue;
        if (trimmed == "..") return fail("Path traversal (..) is strictly prohibited");
        for (std::size_t k = first; k < last; ++k)
            if (is_control(points[k].value)) return fail("Path segment contains control characters");
        result += '/';
        result += trimmed;
    }
    if (result.empty()) return std::string(path.find('/') != std::string_view::npos ? "/" : "");
    return result;
}

} // namespace quarnel::device::afc
