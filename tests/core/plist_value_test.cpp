/*
 * Reads and writes property lists through core::decode_plist and the two encoders, in XML and in
 * binary form. Values go in as a PlistDict or as bytes from plistlib or the builder, and come out
 * as typed values, an encoded list or an error text. The round trips encode a dictionary, decode
 * it again and compare, so a fault on either side shows. Other tests look at the text of reals and
 * at the order of keys.
 */
#include "core/plist.h"
#include "crafted_plists.h"
#include "link_test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quarnel;
namespace qt = quarnel::testing;

// The expression is Python source that plistlib encodes once as XML and once as binary; the same
// expectations hold for both, so a difference between the forms fails one pass.
TEST(PlistValue, DecodesBothFormsOfOneDictionary)
{
    // Written by plistlib, so the reading is checked against an outside encoder.
    const std::string expression
        = "{'Text': 'ça va', 'Small': 87, 'Negative': -5, 'Huge': 2**64 - 1, 'Flag': True, "
          "'Real': 3.25, 'Data': b'\\x00\\x01', 'List': [1, 'two'], 'Inner': {'k': 'v'}}";
    for (const char* format : { "FMT_XML", "FMT_BINARY" }) {
        SCOPED_TRACE(format);
        auto value = core::decode_plist(qt::python_plist(expression, format));
        ASSERT_TRUE(value) << value.error().text();
        const core::PlistDict* dict = value->as_dict();
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(*dict->find("Text")->as_string(), "ça va");
        EXPECT_EQ(dict->find("Small")->as_integer()->as_unsigned(), 87u);
        EXPECT_EQ(dict->find("Negative")->as_integer()->as_signed(), -5);
        // An integer answers only in a type that can hold it: -5 has no unsigned form, and 2^64 -
        // 1 has no signed one.
        EXPECT_EQ(dict->find("Negative")->as_integer()->as_unsigned(), std::nullopt);
        EXPECT_EQ(dict->find("Huge")->as_integer()->as_unsigned(), UINT64_MAX);
        EXPECT_EQ(dict->find("Huge")->as_integer()->as_signed(), std::nullopt);
        EXPECT_EQ(*dict->find("Flag")->as_bool(), true);
        EXPECT_EQ(*dict->find("Real")->as_real(), 3.25);
        EXPECT_EQ(*dict->find("Data")->as_data(), (core::PlistData { std::byte { 0 }, std::byte { 1 } }));
        ASSERT_EQ(dict->find("List")->as_array()->size(), 2u);
        EXPECT_EQ(*dict->find("Inner")->as_dict()->find("k")->as_string(), "v");
    }
}

TEST(PlistValue, RefusesBytesThatAreNoPropertyList)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The first bytes choose the message: input starting with "bplist00" fails as binary, the
    // rest, even empty input, as XML.
    const Case cases[] = {
        { "Empty", "", "not a valid XML property list" },
        { "Garbage", "hello", "not a valid XML property list" },
        { "TruncatedBinary", "bplist00\x01\x02", "not a valid binary property list" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = core::decode_plist(std::string_view(c.bytes));
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(), c.error);
    }
}

// libplist's copying string accessor aborts the process on a string holding
// a NUL, and its readers end such a string early; a reply with one is refused
// as a whole, and the writer never cuts a text short.
TEST(PlistValue, RefusesStringsHoldingNul)
{
    // A dictionary at 0 with its key at 1 and its value at 2. The value has four UTF-16 units, the
    // third a NUL, so its length is passed along.
    qt::BinaryPlistBuilder utf16;
    utf16.add_dict({ 1 }, { 2 });
    utf16.add_ascii("DeviceName");
    utf16.add_utf16(std::u16string(u"I\u00e7\0x", 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        { "XmlString",
            std::string("<plist><dict><key>DeviceName</key><string>Evil") + '\0'
                + "Phone</string></dict></plist>",
            "property list string holds a NUL character" },
        { "BinaryUtf16String", utf16.bytes(), "property list string holds a NUL character" },
        { "XmlKey",
            std::string("<plist><dict><key>Device") + '\0' + "Name</key><string>x</string></dict></plist>",
            "property list key holds a NUL character" },
        { "DeepXml", qt::deep_xml_plist(200'000), "property list nested deeper than 256 levels" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = core::decode_plist(std::string_view(c.bytes));
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(), c.error);
    }
    struct Request {
        const char* name;
        std::string key;
        std::string value;
        const char* error;
    };
    // The writing side. The lengths count the NUL: 8 + 1 + 5 are 14 for the value, 4 + 1 + 8 are
    // 13 for the key.
    const Request requests[] = {
        { "NulInValue", "PairRecordID", std::string("00008110\0-0001", 14),
            "property list string holds a NUL character" },
        { "NulInKey", std::string("Pair\0RecordID", 13), "00008110-0001",
            "property list key holds a NUL character" },
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        core::PlistDict request;
        request.set(r.key, r.value);
        auto xml = core::encode_plist_xml(core::PlistValue(request));
        ASSERT_FALSE(xml);
        EXPECT_EQ(xml.error().text(), r.error);
    }
}

TEST(PlistValue, XmlRequestsKeepKeyOrderAndStandardPrologue)
{
    core::PlistDict dict;
    dict.set("MessageType", "ListDevices");
    dict.set("ClientVersionString", "Quarnel");
    dict.set("Negative", -3);
    dict.set("Port", std::uint16_t { 32498 });
    auto xml = core::encode_plist_xml(core::PlistValue(dict));
    ASSERT_TRUE(xml) << xml.error().text();
    EXPECT_TRUE(xml->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
    EXPECT_NE(xml->find("<plist version=\"1.0\">"), std::string::npos);
    // "MessageType" was set first though it sorts after "ClientVersionString", so a writer that
    // sorted its keys would fail here.
    EXPECT_LT(xml->find("MessageType"), xml->find("ClientVersionString"));
    EXPECT_NE(xml->find("<integer>-3</integer>"), std::string::npos);
    EXPECT_NE(xml->find("<integer>32498</integer>"), std::string::npos);
    auto back = core::decode_plist(*xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, core::PlistValue(dict));
}

// 4.35 and 0.1 have no exact double, so printing all digits would show the error; the shortest
// text that reads back as the same double is wanted. 1e21 is written out as a 1 and 21 zeros.
TEST(PlistValue, RealsInShortestRoundTripForm)
{
    struct Case {
        double value;
        const char* text;
    };
    // Expected texts: the shortest decimal that reads back, written without exponent.
    const Case cases[] = {
        { 100.0, "100" },
        { 0.1, "0.1" },
        { -2.5, "-2.5" },
        { 1e21, "1000000000000000000000" },
        { 1.5e-7, "0.00000015" },
        { 4.35, "4.35" },
        { 0.0, "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::real_to_text(c.value), c.text);
    }
}

// A date read from a file writes back, however far from 2001 it lies (the
// distant future of a keyed archive lies past 32-bit seconds).
TEST(PlistValue, DatesOfEveryRangeWriteBack)
{
    // 2000 years after 2001: 730485 days of 86400 seconds. In the list, 2147483647.5 lies half a
    // second past the largest signed 32-bit number, and -978307200 is the start of 1970.
    const double distant_future = 63113904000.0;
    for (double seconds : { 0.0, 7.25, -978307200.0, 2147483647.5, distant_future, -1e300, 1e300,
             std::numeric_limits<double>::quiet_NaN() }) {
        SCOPED_TRACE(seconds);
        core::PlistDict dict;
        dict.set("When", core::PlistDate { seconds });
        auto bytes = core::encode_plist_binary(core::PlistValue(dict));
        ASSERT_TRUE(bytes) << bytes.error().text();
        ASSERT_TRUE(core::encode_plist_xml(core::PlistValue(dict)));
        auto again = core::decode_plist(*bytes);
        ASSERT_TRUE(again) << again.error().text();
        const auto* date = again->as_dict()->find("When")->as_date();
        ASSERT_NE(date, nullptr);
        // NaN is unequal to itself, so it needs its own check.
        if (std::isnan(seconds))
            EXPECT_TRUE(std::isnan(date->seconds));
        else
            EXPECT_EQ(date->seconds, seconds);
    }
}

// set() on a known key changes the value and keeps its place: "a" stays entry 0 and goes from 1 to
// 3. set_if_missing() returns whether it added the key, so "b" keeps 2 and "c" becomes entry 2.
TEST(PlistDict, SetReplacesInPlaceAndSetIfMissingKeeps)
{
    core::PlistDict dict;
    dict.set("a", 1);
    dict.set("b", 2);
    dict.set("a", 3);
    EXPECT_FALSE(dict.set_if_missing("b", 9));
    EXPECT_TRUE(dict.set_if_missing("c", 4));
    ASSERT_EQ(dict.size(), 3u);
    EXPECT_EQ(dict.entries()[0].key, "a");
    EXPECT_EQ(dict.entries()[0].value.as_integer()->bits, 3u);
    EXPECT_EQ(dict.find("b")->as_integer()->bits, 2u);
    EXPECT_EQ(dict.entries()[2].key, "c");
}
