// The text inside an attributedBody archive, on bytes built here byte by byte.
#include "readers/sms/attributed_body.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace quarnel::readers::sms;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::optional<std::string> text_of(const std::string& archive)
{
    return attributed_body_text(
        std::span(reinterpret_cast<const unsigned char*>(archive.data()), archive.size()));
}

// The class name, its version, the superclass reference and the "+" type,
// as an archive holds them before the string.
const std::string marker = "NSString" + bytes({ 0x01, 0x94, 0x84, 0x01, 0x2B });

} // namespace

TEST(AttributedBodyText, ReadsTheFirstStringAfterTheMarker)
{
    const std::string hello = "Hello";
    const std::string long_text(300, 'x');
    const std::string huge_text(70000, 'y');
    struct Case {
        const char* name;
        std::string archive;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        { "OneByteLength", marker + bytes({ 0x05 }) + hello, "Hello" },
        { "TwoByteLength", marker + bytes({ 0x81, 0x05, 0x00 }) + hello, "Hello" },
        { "TwoByteLengthOfALongText", marker + bytes({ 0x81, 0x2C, 0x01 }) + long_text, long_text },
        // A 4-byte length after 0x82, as the archiver writes texts of 32 KiB
        // and more: reading 3 bytes would start the text one byte early.
        { "FourByteLength", marker + bytes({ 0x82, 0x70, 0x11, 0x01, 0x00 }) + huge_text + bytes({ 0x86 }),
            huge_text },
        { "FourByteLengthAfter0x83", marker + bytes({ 0x83, 0x05, 0x00, 0x00, 0x00 }) + hello, "Hello" },
        { "LeadingBytesAndTrailingObjects",
            bytes({ 0x04, 0x0B }) + "streamtyped" + marker + bytes({ 0x03 }) + "abc" + bytes({ 0x86, 0x84 }),
            "abc" },
        { "InvalidUtf8Replaced", marker + bytes({ 0x04, 'H', 0xC3, 0xFF, '!' }), "H\uFFFD\uFFFD!" },
        { "TextOneByteShort", marker + bytes({ 0x05 }) + "Hell", std::nullopt },
        { "ZeroLength", marker + bytes({ 0x00 }) + hello, std::nullopt },
        { "Prefix0x80", marker + bytes({ 0x80, 0x05 }) + hello, std::nullopt },
        { "Prefix0x84", marker + bytes({ 0x84, 0x05 }) + hello, std::nullopt },
        { "TwoByteLengthCut", marker + bytes({ 0x81, 0x05 }), std::nullopt },
        { "FourByteLengthCut", marker + bytes({ 0x82, 0x05, 0x00, 0x00 }), std::nullopt },
        { "EndsAtThePlus", marker, std::nullopt },
        { "PlusAt37IsFound", "NSString" + std::string(29, 'z') + "+" + bytes({ 0x02 }) + "ok", "ok" },
        { "PlusAt38IsTooFar", "NSString" + std::string(30, 'z') + "+" + bytes({ 0x02 }) + "ok",
            std::nullopt },
        { "NoMarker", "NSStrin" + bytes({ 0x01, 0x2B, 0x05 }) + hello, std::nullopt },
        { "ShorterThanEightBytes", bytes({ 0x2B, 0x01, 'a' }), std::nullopt },
        // Only the first marker counts, even when it yields nothing.
        { "SecondMarkerIgnored", "NSString" + std::string(40, 'z') + marker + bytes({ 0x02 }) + "ok",
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.archive), c.text);
    }
}
