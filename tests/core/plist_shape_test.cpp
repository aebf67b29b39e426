// The shape check in front of libplist, on lists built byte by byte; and that
// libplist reads what the check lets through.
#include "backup/format/manifest_index.h"
#include "core/plist.h"
#include "core/plist_shape.h"
#include "crafted_plists.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

using namespace quarnel;
using namespace quarnel::core;
namespace qt = quarnel::testing;

namespace {

std::string repeat(std::string_view part, std::size_t times)
{
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

// The body goes in as it is, without escaping, so broken markup, CDATA and NUL bytes reach the
// reader unchanged. A string_view carries its length, so a NUL does not end the copy.
std::string xml(std::string_view body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
           "1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
        + std::string(body) + "</plist>\n";
}

// A binary dictionary with one key (ASCII or UTF-16) mapping to true.
std::string binary_dict_with_key(const std::u16string& key, bool utf16)
{
    // Objects are numbered in the order they are added, from 0: the dictionary comes first and
    // refers to the key as 1 and the value as 2, so the calls below must keep this order.
    qt::BinaryPlistBuilder builder;
    builder.add_dict({ 1 }, { 2 });
    if (utf16)
        builder.add_utf16(key);
    else
        builder.add_ascii(std::string(key.begin(), key.end()));
    // Narrows each unit to one char, so a key for this form has to be ASCII.
    builder.add_true();
    return builder.bytes();
}

std::string binary_cycle()
{
    // The array has to exist before it can refer to itself, so it is added empty and then filled
    // with its own number, 0.
    qt::BinaryPlistBuilder builder;
    builder.add_array({});
    builder.set_array(0, { 0 });
    return builder.bytes();
}

} // namespace

// Each case goes to check_plist_shape alone; no list is parsed here. A case without a fault has to
// pass.
TEST(PlistShape, RefusesWhatLibplistCannotBuildSafely)
{
    using Fault = PlistShapeFault;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Fault> fault;
        // Refuses by default; the cases that set Allow show that a NUL in a string value may then
        // pass, while one in a key may not.
        NulInStrings strings = NulInStrings::Refuse;
    };
    // The root array refers to object 1, a string of three bytes whose length is given because the
    // literal alone would end at the NUL.
    qt::BinaryPlistBuilder ascii_nul;
    ascii_nul.add_array({ 1 });
    ascii_nul.add_ascii(std::string("a\0b", 3));
    // The NUL is added as a char, since a C string would stop at it.
    const std::string nul_key
        = std::string("<dict><key>Serial") + '\0' + "Number</key><string>x</string></dict>";
    const std::string nul_string
        = std::string("<dict><key>SerialNumber</key><string>a") + '\0' + "b</string></dict>";
    // The wide lists sit right at their bound. The array is an object too, so max_plist_objects -
    // 1 values and the array make exactly the limit and pass; one more value is refused. A cycle
    // has no end to reach, so the depth limit is what stops it.
    const Case cases[] = {
        // As the tester sent them: 200,000 levels of XML (1.4 MB), 80,000 of binary.
        { "DeepXml", qt::deep_xml_plist(200'000), Fault::TooDeep },
        { "DeepBinary", qt::deep_binary_plist(80'000), Fault::TooDeep },
        // The root at depth 0: 257 arrays put the innermost at 256, the limit.
        { "XmlAtTheLimit", qt::deep_xml_plist(257), std::nullopt },
        { "XmlOneBeyond", qt::deep_xml_plist(258), Fault::TooDeep },
        { "BinaryAtTheLimit", qt::deep_binary_plist(257), std::nullopt },
        { "BinaryOneBeyond", qt::deep_binary_plist(258), Fault::TooDeep },
        // 40 arrays each holding the next twice: 2^40 objects as a tree.
        { "SharedObjects", qt::shared_binary_plist(40), Fault::TooManyObjects },
        { "SharedObjectsFewEnough", qt::shared_binary_plist(10), std::nullopt },
        { "ReferenceCycle", binary_cycle(), Fault::TooDeep },
        { "WideXml", xml("<array>" + repeat("<true/>", max_plist_objects) + "</array>"),
            Fault::TooManyObjects },
        { "WideXmlAtTheLimit", xml("<array>" + repeat("<true/>", max_plist_objects - 1) + "</array>"),
            std::nullopt },
        { "NulInXmlKey", xml(nul_key), Fault::NulInKey },
        { "NulInXmlString", xml(nul_string), Fault::NulInString },
        { "NulInXmlStringAllowed", xml(nul_string), std::nullopt, NulInStrings::Allow },
        { "NulInAsciiString", ascii_nul.bytes(), Fault::NulInString },
        { "NulInAsciiStringAllowed", ascii_nul.bytes(), std::nullopt, NulInStrings::Allow },
        { "NulInXmlKeyEvenWhereStringsMayHoldOne", xml(nul_key), Fault::NulInKey, NulInStrings::Allow },
        { "NulInAsciiKey", binary_dict_with_key(std::u16string(u"Serial\0Number", 13), false),
            Fault::NulInKey },
        { "NulInUtf16Key", binary_dict_with_key(std::u16string(u"Seri\u00e7\0l", 6), true), Fault::NulInKey },
        { "PlainUtf16Key", binary_dict_with_key(u"Seri\u00e7l", true), std::nullopt },
        // Markup inside comments and CDATA is text, not nesting.
        { "TagsInAComment", xml("<!--" + repeat("<array>", 1000) + "--><dict/>"), std::nullopt },
        { "TagsInCdata", xml("<string><![CDATA[" + repeat("<array>", 1000) + "]]></string>"), std::nullopt },
        { "InternalSubset", "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><dict/></plist>", Fault::Malformed },
        { "MismatchedClose", xml("<array><dict></array></dict>"), Fault::Malformed },
        { "UnclosedTag", xml("<array"), Fault::Malformed },
        { "TruncatedBinary", "bplist00\x01\x02", Fault::Malformed },
        { "TextOnly", "hello", std::nullopt }, // left to libplist, which refuses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards against a check that walks a shared list as a tree: 2^40 visits would take far
        // longer than two seconds. The lists are already built, so only the check is timed.
        auto started = std::chrono::steady_clock::now();
        auto checked = check_plist_shape(c.bytes, c.strings);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (c.fault) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.fault);
        } else {
            EXPECT_TRUE(checked);
        }
    }
}

// Goes through parse_property_list and expects the fault's text, or a parsed list where the check
// passes. The depth of 257 passes here too, so libplist itself reads what lies at the limit.
TEST(PlistShape, BackupListsFailWithTheFaultsText)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* error; // empty: parses
    };
    const Case cases[] = {
        { "DeepXml", qt::deep_xml_plist(200'000), "property list nested deeper than 256 levels" },
        { "SharedObjects", qt::shared_binary_plist(40), "property list holds more than 1000000 objects" },
        { "NulInKey", binary_dict_with_key(std::u16string(u"a\0b", 3), true),
            "property list key holds a NUL character" },
        { "Malformed", xml("<array><dict></array>"), "not a property list" },
        // The crafted forms are what libplist reads once they pass.
        { "CraftedBinaryDict", binary_dict_with_key(u"Seri\u00e7l", true), "" },
        { "CraftedDeepBinary", qt::deep_binary_plist(257), "" },
        { "XmlAtTheLimit", qt::deep_xml_plist(257), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A view of the same bytes as unsigned char, without a copy; c.bytes outlives the call.
        auto parsed = parse_property_list(
            std::span(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
        // Tests the first character: the empty text begins with its terminating zero, which marks
        // a case that has to parse.
        if (*c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().text(), c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error().text();
        }
    }
}

namespace {

// A key that is no string: the check cannot tell what libplist would make of
// it (it refuses it too).
std::string binary_key_of_another_type()
{
    // Both references point at a boolean: object 1 stands where the key belongs, object 2 is the
    // value.
    qt::BinaryPlistBuilder builder;
    builder.add_dict({ 1 }, { 2 });
    builder.add_true();
    builder.add_true();
    return builder.bytes();
}

} // namespace

// A key holding a NUL, in every form a peer or a backup can write one, is an
// error before libplist reads it (its key accessor would abort the process);
// device replies and backup files alike.
TEST(PlistShape, KeysHoldingANulAreRefusedInEveryForm)
{
    using Fault = PlistShapeFault;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Fault> fault;
    };
    // Leaves the text unescaped, so that references, comments and CDATA arrive as markup.
    auto key = [](std::string_view text) {
        return xml("<dict><key>" + std::string(text) + "</key><true/></dict>");
    };
    // A NUL counts wherever it ends up in the key's text: raw, in CDATA, after a comment, or
    // through "&#0;" and "&#x00;", which name the same character. In CDATA "&#0;" stays four plain
    // characters.
    const Case cases[] = {
        { "BinaryAscii", binary_dict_with_key(std::u16string(u"Serial\0Number", 13), false),
            Fault::NulInKey },
        { "BinaryAsciiOnlyNul", binary_dict_with_key(std::u16string(u"\0", 1), false), Fault::NulInKey },
        { "BinaryUtf16", binary_dict_with_key(std::u16string(u"Seri\u00e7\0l", 6), true), Fault::NulInKey },
        { "BinaryUtf16Last", binary_dict_with_key(std::u16string(u"ab\0", 3), true), Fault::NulInKey },
        { "BinaryUtf16Crafted", qt::binary_plist_with_nul_key(qt::NulKeyForm::Utf16), Fault::NulInKey },
        { "BinaryUtf16WideLength", qt::binary_plist_with_nul_key(qt::NulKeyForm::WideLength),
            Fault::NulInKey },
        { "BinaryKeyInsideTheHeader", qt::binary_plist_with_nul_key(qt::NulKeyForm::InsideTheHeader),
            Fault::NulInKey },
        { "BinaryKeyOfAnotherType", binary_key_of_another_type(), Fault::Malformed },
        { "XmlRaw", key(std::string("Serial") + '\0' + "Number"), Fault::NulInKey },
        { "XmlCdata", key(std::string("<![CDATA[a") + '\0' + "]]>"), Fault::NulInKey },
        { "XmlAfterAComment", key(std::string("a<!-- -->") + '\0'), Fault::NulInKey },
        { "XmlDecimalReference", key("a&#0;b"), Fault::NulInKey },
        { "XmlHexReference", key("a&#x00;b"), Fault::NulInKey },
        // Inside CDATA a reference is text, and "&#10;" is a line feed.
        { "XmlReferenceInCdata", key("<![CDATA[&#0;]]>"), std::nullopt },
        { "XmlLineFeedReference", key("a&#10;b"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool binary = c.bytes.starts_with("bplist00");
        // The setting covers string values only, so both values of it must give the same result
        // for a key.
        for (auto strings : { NulInStrings::Refuse, NulInStrings::Allow }) {
            auto checked = check_plist_shape(c.bytes, strings);
            if (c.fault) {
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error(), *c.fault);
            } else {
                EXPECT_TRUE(checked);
            }
        }
        // The same bytes through both readers, the one for replies and the one for files; neither
        // may accept what the other refuses.
        auto reply = decode_plist(c.bytes);
        auto file = parse_property_list(c.bytes);
        if (!c.fault) {
            ASSERT_TRUE(reply) << reply.error().text();
            ASSERT_TRUE(file) << file.error().text();
            EXPECT_EQ(*reply, *file);
            continue;
        }
        ASSERT_FALSE(reply);
        ASSERT_FALSE(file);
        // A NUL in a key has one text in both readers. For the malformed case decode_plist names
        // the form it tried, while parse_property_list does not.
        if (*c.fault == Fault::NulInKey) {
            EXPECT_EQ(reply.error().text(), "property list key holds a NUL character");
            EXPECT_EQ(file.error().text(), "property list key holds a NUL character");
        } else {
            EXPECT_EQ(reply.error().text(),
                binary ? "not a valid binary property list" : "not a valid XML property list");
            EXPECT_EQ(file.error().text(), "not a property list");
        }
    }
}
