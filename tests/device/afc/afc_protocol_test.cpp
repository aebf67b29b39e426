/*
 * Checks the AFC wire format on crafted bytes, with no device behind it. Header encoding and
 * decoding, request parameters, reply words, name and attribute lists and path normalisation are
 * called as plain functions. The last test goes through a real AfcClient, which reads a prepared
 * reply from one end of a socket pair. The encoders also build the input of later cases, so when
 * several tests fail together, HeaderLayout and RequestParameters are the ones to look at first.
 */
#include "device/afc/afc_client.h"
#include "device/afc/afc_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::afc;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;

namespace {

// Encodes a valid header, then overwrites its first 8 bytes, so a case can break the magic or the
// lengths independently. The magic must have at least 8 characters, since exactly 8 are copied.
std::array<std::byte, 40> header_bytes(const char* magic, std::uint64_t entire, std::uint64_t header_length)
{
    auto bytes = encode_afc_header(AfcHeader { entire, header_length, 7, 1 });
    std::memcpy(bytes.data(), magic, 8);
    return bytes;
}

// Ends each piece with a NUL: { "a", "b" } becomes a, NUL, b, NUL, and an empty piece adds a lone
// NUL. Without trailing_nul the last piece is left unterminated.
std::vector<std::byte> nul_joined(std::initializer_list<std::string_view> pieces, bool trailing_nul = true)
{
    std::string text;
    for (auto piece : pieces) {
        text += piece;
        text += '\0';
    }
    if (!trailing_nul && !text.empty()) text.pop_back();
    return qt::bytes_of(text);
}

} // namespace

TEST(AfcProtocol, HeaderLayout)
{
    // The two-byte value 0x0102 shows the byte order: 02 comes before 01, so the words are
    // little-endian. Distinct values in the four fields make a swapped pair visible.
    auto bytes = encode_afc_header(AfcHeader { 0x0102, 48, 3, 15 });
    const std::uint8_t expected[40] = { 'C', 'F', 'A', '6', 'L', 'P', 'A', 'A', 0x02, 0x01, 0, 0, 0, 0, 0, 0,
        48, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), expected[i]) << i;
}

TEST(AfcProtocol, ChecksReceivedHeaders)
{
    struct Case {
        const char* name;
        std::array<std::byte, 40> bytes;
        const char* error;
    };
    // The header length counts the 40 fixed bytes plus at most one 8-byte word, hence 40 to 48.
    // The entire length is held against the announced header length, not against 40: 44 fails
    // beside a header of 48. The payload is the difference of the two, so 40 + 64 MiB with a
    // header of 40 is exactly at the limit and one byte more is refused.
    const Case cases[] = {
        { "Data", header_bytes("CFA6LPAA", 100, 40), "" },
        { "StatusWithCode", header_bytes("CFA6LPAA", 48, 48), "" },
        { "BadMagic", header_bytes("CFA6LPAB", 48, 48), "Invalid AFC packet magic" },
        { "HeaderTooLong", header_bytes("CFA6LPAA", 49, 49),
            "Invalid AFC header length: 49 (expected 40..=48)" },
        { "HeaderTooShort", header_bytes("CFA6LPAA", 39, 39),
            "Invalid AFC header length: 39 (expected 40..=48)" },
        { "EntireBelowHeader", header_bytes("CFA6LPAA", 44, 48),
            "Invalid AFC entire length: 44 (must be >= 48)" },
        { "PayloadAtLimit", header_bytes("CFA6LPAA", 40 + (64ull << 20), 40), "" },
        { "PayloadOverLimit", header_bytes("CFA6LPAA", 41 + (64ull << 20), 40),
            "AFC payload length 67108865 exceeds limit of 67108864 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = decode_afc_header(c.bytes);
        if (*c.error) {
            ASSERT_FALSE(header);
            EXPECT_EQ(header.error().text(), c.error);
        } else {
            ASSERT_TRUE(header) << header.error().text();
        }
    }
}

TEST(AfcProtocol, RequestParameters)
{
    EXPECT_EQ(afc_path_parameters("/DCIM"), nul_joined({ "/DCIM" }));
    // An 8-byte little-endian mode comes first, then the path with its NUL: 8 + 2 + 1 = 11 bytes
    // for "/a".
    std::vector<std::byte> open = afc_open_parameters(1, "/a");
    std::vector<std::byte> expected_open
        = { std::byte { 1 }, {}, {}, {}, {}, {}, {}, {}, std::byte { '/' }, std::byte { 'a' }, {} };
    EXPECT_EQ(open, expected_open);
    // Two 8-byte words, handle then length. 65536 is 0x10000, so its only set byte is the third of
    // the second word.
    std::vector<std::byte> read = afc_read_parameters(0x0201, 65536);
    std::vector<std::byte> expected_read = { std::byte { 1 }, std::byte { 2 }, {}, {}, {}, {}, {}, {}, {}, {},
        std::byte { 1 }, {}, {}, {}, {}, {} };
    EXPECT_EQ(read, expected_read);
    EXPECT_EQ(afc_handle_parameters(5).size(), 8u);
}

TEST(AfcProtocol, ReplyWordFromHeaderSectionOrAfterIt)
{
    // The word is taken from the header section or, when that is empty, from the bytes after it.
    // One stray byte is too short for a word and gives no value instead of a padded one.
    AfcPacket in_header { 1, 1, afc_handle_parameters(8), {} };
    AfcPacket after_header { 1, 1, {}, afc_handle_parameters(9) };
    AfcPacket neither { 1, 1, {}, { std::byte { 1 } } };
    EXPECT_EQ(in_header.first_word(), 8u);
    EXPECT_EQ(after_header.first_word(), 9u);
    EXPECT_EQ(neither.first_word(), std::nullopt);
}

TEST(AfcProtocol, SplitsNames)
{
    // Dot entries, empty pieces and names that are not valid UTF-8 are dropped without losing
    // their neighbours, and a last name without its NUL still counts.
    std::vector<std::string> expected = { "a", "b" };
    EXPECT_EQ(split_afc_names(nul_joined({ "a", ".", "..", "b" })), expected);
    EXPECT_EQ(split_afc_names(nul_joined({ "a", "", "b" }, false)), expected);
    EXPECT_EQ(split_afc_names(nul_joined({ "a", "\xff\xfe", "b" })), expected);
    EXPECT_TRUE(split_afc_names({}).empty());
}

TEST(AfcProtocol, SplitsAttributePairs)
{
    // Values keep their leading space, and a last key without a value is dropped.
    AfcFileInfo expected = { { "st_size", " 12" }, { "st_ifmt", "S_IFDIR" } };
    EXPECT_EQ(split_afc_pairs(nul_joined({ "st_size", " 12", "st_ifmt", "S_IFDIR", "st_nlink" })), expected);
    // An unreadable value drops its whole pair, so the keys after it stay aligned; of a repeated
    // key the later value wins.
    AfcFileInfo replaced = { { "st_size", "2" } };
    EXPECT_EQ(split_afc_pairs(nul_joined({ "st_size", "1", "bad", "\xff", "st_size", "2" })), replaced);
}

TEST(AfcPath, Normalises)
{
    struct Case {
        // A std::string and not a pointer, so that a case can hold a NUL inside the path.
        std::string path;
        const char* result;
        const char* error;
    };
    // Segments are trimmed, of Unicode spaces too, before they are judged, so " .. " is refused
    // like "..". A lone "." gives an empty path, whereas "/." gives the root. The literal holding
    // \x01 is split because a hex escape would otherwise take the following c as another digit.
    const Case cases[] = {
        { "", "/", "" },
        { "DCIM/100APPLE", "/DCIM/100APPLE", "" },
        { "//DCIM/./ 100APPLE /", "/DCIM/100APPLE", "" },
        { "/DCIM/\u3000100APPLE\u00a0", "/DCIM/100APPLE", "" },
        { ".", "", "" },
        { "/.", "/", "" },
        { "/", "/", "" },
        { "/a/../b", "", "Path traversal (..) is strictly prohibited" },
        { "/a/ .. /b", "", "Path traversal (..) is strictly prohibited" },
        { "a\\b", "", "Path contains invalid backslash" },
        { std::string("a\0b", 3), "", "Path contains null character" },
        { "/a/b\x01"
          "c",
            "", "Path segment contains control characters" },
        { "/a/b\u0085c", "", "Path segment contains control characters" },
        { "/x\x01/../", "",
            "Path segment contains control characters" }, // left to right: the control comes first
        { "/Fotoğraflar/ş", "/Fotoğraflar/ş", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = normalize_afc_path(c.path);
        if (*c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(*result, c.result);
        }
    }
}

namespace {

// Derives both lengths from the parts: an 8-byte code as parameters gives 48 and 48, the same code
// as payload gives an entire length of 48 with a header of 40.
std::vector<std::byte> afc_reply(
    std::uint64_t operation, const std::vector<std::byte>& parameters, const std::vector<std::byte>& payload)
{
    auto header = encode_afc_header(
        AfcHeader { 40 + parameters.size() + payload.size(), 40 + parameters.size(), 1, operation });
    std::vector<std::byte> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

} // namespace

TEST(AfcClientReplies, StatusCodeInHeaderSectionOrAfterIt)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::vector<std::byte> reply;
        const char* error; // empty: an empty listing
    };
    // A listing answered by a status succeeds as empty when the code is zero or when nothing
    // follows the header. Two stray bytes hold no code either, yet they count as an error.
    const Case cases[] = {
        { "CodeZeroInHeader", afc_reply(1, afc_handle_parameters(0), {}), "" },
        { "CodeEightInHeader", afc_reply(1, afc_handle_parameters(8), {}), "AFC list_directory error on /x" },
        { "CodeEightAfterHeader", afc_reply(1, {}, afc_handle_parameters(8)),
            "AFC list_directory error on /x" },
        { "CodeZeroAfterHeader", afc_reply(1, {}, afc_handle_parameters(0)), "" },
        { "NothingAtAll", afc_reply(1, {}, {}), "" },
        { "StrayBytes", afc_reply(1, {}, { std::byte { 1 }, std::byte { 2 } }),
            "AFC list_directory error on /x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = qt::make_socket_pair(2s);
        // The reply is written before the client sends its request and waits in the socket, so the
        // test needs no second thread to play the device.
        qt::write_raw(pair.peer, c.reply);
        AfcClient client(DeviceStream::plain(std::move(pair.ours)));
        auto names = afc_list_directory(client, "/x");
        if (*c.error) {
            ASSERT_FALSE(names);
            EXPECT_EQ(names.error().text(), c.error);
        } else {
            ASSERT_TRUE(names) << names.error().text();
            EXPECT_TRUE(names->empty());
        }
        // One request takes one packet number, whether it succeeded or failed.
        EXPECT_EQ(client.next_packet_number(), 2u);
    }
}
