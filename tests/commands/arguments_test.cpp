/*
 * Runs payloads through decode_arguments against small tables of key and kind, then compares
 * either the exact failure text or the decoded values. A helper folds the outcome into one string,
 * empty on success, so accepted and refused payloads go through the same comparison. One test
 * walks the kinds through their edges with a single key, the next varies the payload as a whole,
 * and the last reads values back through the typed accessors. The tests share only constants and
 * can run in any order.
 */
#include "commands/arguments.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::commands;
using nlohmann::json;

namespace {

std::string decode_failure(std::span<const ArgumentSpec> specs, const CommandPayload& payload)
{
    // The command name is part of the failure texts expected below, so changing it here means
    // changing them as well.
    auto decoded = decode_arguments("some_command_x", specs, payload);
    return decoded ? std::string() : decoded.error().text();
}

// Fits only failures of the key k. The tests with other keys spell out their full message.
constexpr std::string_view prefix = "invalid args `k` for command `some_command_x`: ";

} // namespace

// Every kind against absent, null, wrong type, out of range and its edges.
TEST(Arguments, EveryKindAgainstItsEdges)
{
    struct Case {
        const char* name;
        // Optional kinds accept both an absent key and null. Required ones tell the two apart:
        // absent is a missing key, null is a wrong type. JsonValue is the exception, taking null
        // as a value but still requiring the key.
        ArgumentKind kind;
        // Kept as text so that the JSON parser decides each number's type, as it would for a real
        // payload. 1e3 is parsed as floating point although it is a whole number, and
        // 18446744073709551616, one more than the largest 64-bit unsigned value, no longer fits an
        // integer and becomes floating point too.
        const char* payload; // JSON text; the key is "k"
        const char* failure; // empty: accepted; otherwise the detail after the prefix
    };
    // The wording depends on what is wrong. An integer outside the range, such as -1 or 4294967296
    // for u32, is an invalid value; a number parsed as floating point, such as 1.5, is an invalid
    // type. In a mixed list the message names the offending element, here the integer 2, and not
    // the list.
    const Case cases[] = {
        { "text ok", ArgumentKind::Text, R"({"k":"a"})", "" },
        { "text absent", ArgumentKind::Text, R"({})", "command some_command_x missing required key k" },
        { "text null", ArgumentKind::Text, R"({"k":null})", "invalid type: null, expected a string" },
        { "text number", ArgumentKind::Text, R"({"k":5})", "invalid type: integer `5`, expected a string" },
        { "text? absent", ArgumentKind::OptText, R"({})", "" },
        { "text? null", ArgumentKind::OptText, R"({"k":null})", "" },
        { "text? bool", ArgumentKind::OptText, R"({"k":true})",
            "invalid type: boolean `true`, expected a string" },
        { "flag ok", ArgumentKind::Flag, R"({"k":false})", "" },
        { "flag absent", ArgumentKind::Flag, R"({})", "command some_command_x missing required key k" },
        { "flag null", ArgumentKind::Flag, R"({"k":null})", "invalid type: null, expected a boolean" },
        { "flag string", ArgumentKind::Flag, R"({"k":"true"})",
            "invalid type: string \"true\", expected a boolean" },
        { "flag? null", ArgumentKind::OptFlag, R"({"k":null})", "" },
        { "flag? number", ArgumentKind::OptFlag, R"({"k":1})",
            "invalid type: integer `1`, expected a boolean" },
        { "list ok", ArgumentKind::TextList, R"({"k":["a","b"]})", "" },
        { "list empty", ArgumentKind::TextList, R"({"k":[]})", "" },
        { "list absent", ArgumentKind::TextList, R"({})", "command some_command_x missing required key k" },
        { "list null", ArgumentKind::TextList, R"({"k":null})", "invalid type: null, expected a sequence" },
        { "list mixed", ArgumentKind::TextList, R"({"k":["a",2]})",
            "invalid type: integer `2`, expected a string" },
        { "list object", ArgumentKind::TextList, R"({"k":{}})", "invalid type: map, expected a sequence" },
        { "u32 zero", ArgumentKind::Uint32, R"({"k":0})", "" },
        { "u32 max", ArgumentKind::Uint32, R"({"k":4294967295})", "" },
        { "u32 over", ArgumentKind::Uint32, R"({"k":4294967296})",
            "invalid value: integer `4294967296`, expected u32" },
        { "u32 negative", ArgumentKind::Uint32, R"({"k":-1})", "invalid value: integer `-1`, expected u32" },
        { "u32 fraction", ArgumentKind::Uint32, R"({"k":1.5})",
            "invalid type: floating point `1.5`, expected u32" },
        { "u32 exponent", ArgumentKind::Uint32, R"({"k":1e3})",
            "invalid type: floating point `1000.0`, expected u32" },
        { "u32 null", ArgumentKind::Uint32, R"({"k":null})", "invalid type: null, expected u32" },
        { "u32 absent", ArgumentKind::Uint32, R"({})", "command some_command_x missing required key k" },
        { "u64? absent", ArgumentKind::OptUint64, R"({})", "" },
        { "u64? null", ArgumentKind::OptUint64, R"({"k":null})", "" },
        { "u64? max", ArgumentKind::OptUint64, R"({"k":18446744073709551615})", "" },
        { "u64? negative", ArgumentKind::OptUint64, R"({"k":-1})",
            "invalid value: integer `-1`, expected u64" },
        { "u64? beyond integers", ArgumentKind::OptUint64, R"({"k":18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e+19`, expected u64" },
        { "i64 negative", ArgumentKind::Int64, R"({"k":-5})", "" },
        { "i64 min", ArgumentKind::Int64, R"({"k":-9223372036854775808})", "" },
        { "i64 max", ArgumentKind::Int64, R"({"k":9223372036854775807})", "" },
        { "i64 over", ArgumentKind::Int64, R"({"k":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64" },
        { "i64 null", ArgumentKind::Int64, R"({"k":null})", "invalid type: null, expected i64" },
        { "json null", ArgumentKind::JsonValue, R"({"k":null})", "" },
        { "json object", ArgumentKind::JsonValue, R"({"k":{"a":[1]}})", "" },
        { "json absent", ArgumentKind::JsonValue, R"({})", "command some_command_x missing required key k" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArgumentSpec specs[] = { { "k", c.kind } };
        std::string got = decode_failure(specs, json::parse(c.payload));
        // Looks at the first character, so an accepted row needs an empty string and never a null
        // pointer. The prefix is copied into a string because a string_view cannot be joined to a
        // C string with +.
        if (*c.failure)
            EXPECT_EQ(got, std::string(prefix) + c.failure);
        else
            EXPECT_EQ(got, "");
    }
}

TEST(Arguments, PayloadShapes)
{
    // The required key comes first, so it is the one named when a payload has no keys at all.
    const ArgumentSpec specs[] = { { "backupPath", ArgumentKind::Text }, { "k", ArgumentKind::OptText } };
    const ArgumentSpec optional_only[] = { { "k", ArgumentKind::OptText } };
    const std::string missing = "invalid args `backupPath` for command `some_command_x`: command "
                                "some_command_x missing required key backupPath";
    // Null and arrays have no keys: required keys are missing, optional ones none.
    EXPECT_EQ(decode_failure(specs, json(nullptr)), missing);
    // The array contains the key's name as an element, which must not be taken for the key itself.
    EXPECT_EQ(decode_failure(specs, json::array({ "backupPath" })), missing);
    EXPECT_EQ(decode_failure(optional_only, json(nullptr)), "");
    // Keys compare case-sensitively.
    EXPECT_EQ(decode_failure(specs, json::parse(R"({"BackupPath":"/x"})")), missing);
    // Raw bytes fail the first key, even an optional one.
    RawBytesPayload bytes { { 1, 2, 3 } };
    EXPECT_EQ(decode_failure(optional_only, bytes),
        "invalid args `k` for command `some_command_x`: command some_command_x expected a value for key k "
        "but the IPC "
        "call used a bytes payload");
    // With no keys in the table nothing is looked up, so even a bytes payload passes.
    EXPECT_EQ(decode_failure({}, bytes), "");
    // Only the first bad key in table order is named.
    const ArgumentSpec two[] = { { "a", ArgumentKind::Flag }, { "b", ArgumentKind::Uint32 } };
    // Both values are wrong for their kinds, and the payload text puts b first; the table puts a
    // first, and that decides.
    EXPECT_EQ(decode_failure(two, json::parse(R"({"b":-1,"a":"x"})")),
        "invalid args `a` for command `some_command_x`: invalid type: string \"x\", expected a boolean");
}

TEST(Arguments, DecodedValuesKeepTheirKinds)
{
    // The payload below leaves out limit and net, the two optional keys, and carries one key that
    // this table does not know.
    const ArgumentSpec specs[] = {
        { "path", ArgumentKind::Text },
        { "ids", ArgumentKind::TextList },
        { "offset", ArgumentKind::Uint32 },
        { "limit", ArgumentKind::OptUint64 },
        { "id", ArgumentKind::Int64 },
        { "net", ArgumentKind::OptFlag },
    };
    auto args = decode_arguments("some_command_x", specs,
        json::parse(R"({"path":"/b","ids":["x","y"],"offset":7,"id":-5,"ignored":1})"));
    // Has to be fatal, since the lines below dereference args.
    ASSERT_TRUE(args) << args.error().text();
    EXPECT_EQ(args->text("path"), "/b");
    EXPECT_EQ(args->text_list("ids"), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(args->uint32("offset"), 7u);
    // An absent optional reads as nullopt, which keeps it distinct from a 0 that was actually
    // sent; the same holds for net and false.
    EXPECT_EQ(args->optional_uint64("limit"), std::nullopt);
    EXPECT_EQ(args->int64("id"), -5);
    EXPECT_EQ(args->optional_flag("net"), std::nullopt);
}
