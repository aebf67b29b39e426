/*
 * Checks how lockdown requests are built and how the replies to StartSession and StartService are
 * read, without a connection. Replies are written as Python expressions, which parse_python()
 * turns into decoded property lists for the reader functions. The two readers treat trouble
 * differently: the session reader hands the device's error back as a field, and the service reader
 * turns it into a failed result.
 */
#include "device/transport/lockdown_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;

namespace {

core::PlistValue parse_python(const std::string& expression)
{
    return QZ_MUST(core::decode_plist(qt::python_plist(expression, "FMT_XML")));
}

} // namespace

TEST(LockdownProtocol, RequestKeysInOrder)
{
    core::PlistDict fields;
    fields.set("HostID", "H");
    fields.set("SystemBUID", "B");
    // The caller's fields keep their order between Request, which comes first, and Label, which is
    // added last.
    core::PlistDict request = lockdown_request("StartSession", fields);
    std::vector<std::string> keys;
    for (const auto& entry : request.entries())
        keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string> { "Request", "HostID", "SystemBUID", "Label" }));
    EXPECT_EQ(*request.find("Label")->as_string(), "Quarnel");
}

TEST(LockdownProtocol, ReadsSessionStartReply)
{
    struct Case {
        const char* reply;
        std::optional<std::string> error;
        bool ssl;
    };
    // Only a boolean true asks for TLS; the integer 1 does not. An error does not clear the TLS
    // flag, so a caller has to look at the error first. A reply that is no dictionary reads as no
    // error and no TLS.
    const Case cases[] = {
        { "{'SessionID': 'S', 'EnableSessionSSL': True}", std::nullopt, true },
        { "{'SessionID': 'S'}", std::nullopt, false },
        { "{'EnableSessionSSL': False}", std::nullopt, false },
        { "{'EnableSessionSSL': 1}", std::nullopt, false },
        { "{'Error': 'InvalidHostID', 'EnableSessionSSL': True}", std::string("InvalidHostID"), true },
        { "['x']", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        SessionStartReply reply = read_session_start_reply(parse_python(c.reply));
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.enable_ssl, c.ssl);
    }
}

TEST(LockdownProtocol, ReadsServiceStartReply)
{
    struct Case {
        const char* reply;
        ServiceInfo info;
        const char* error;
        // Stays empty for a reply without a usable port, which is a failure with a text but no
        // code.
        std::optional<ErrorCode> code = std::nullopt;
    };
    // An Error entry wins over a port in the same reply. A port keeps its low 16 bits, so 65536 +
    // 5 reads as 5, while a negative number or a string counts as no port. PasswordProtected gets
    // a code of its own, apart from the other two refusals.
    const Case cases[] = {
        { "{'Port': 62078}", { "svc", 62078, false }, "" },
        { "{'Port': 49152, 'EnableServiceSSL': True}", { "svc", 49152, true }, "" },
        { "{'Port': 65536 + 5}", { "svc", 5, false }, "" },
        { "{'Port': -1}", {}, "No port returned for service svc" },
        { "{'Port': '1'}", {}, "No port returned for service svc" },
        { "{}", {}, "No port returned for service svc" },
        { "['x']", {}, "No port returned for service svc" },
        { "{'Error': 'InvalidService', 'Port': 1}", {}, "StartService error for svc: InvalidService",
            ErrorCode::DeviceServiceUnavailable },
        { "{'Error': 'ServiceProhibited'}", {}, "StartService error for svc: ServiceProhibited",
            ErrorCode::DeviceServiceUnavailable },
        { "{'Error': 'PasswordProtected'}", {}, "StartService error for svc: PasswordProtected",
            ErrorCode::DeviceLocked },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto info = read_service_start_reply(parse_python(c.reply), "svc");
        if (*c.error) {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().text(), c.error);
            EXPECT_EQ(info.error().code(), c.code);
            // The text stays as it was: the code goes beside it.
            EXPECT_EQ(info.error().text().find("KQZ::"), std::string::npos);
            if (c.code) {
                EXPECT_EQ(info.error().param("service"), "svc");
            }
        } else {
            ASSERT_TRUE(info) << info.error().text();
            EXPECT_EQ(*info, c.info);
        }
    }
    // The device's own word is also kept as a parameter, so that callers need not cut it out of
    // the text.
    auto refused = read_service_start_reply(parse_python("{'Error': 'InvalidService'}"), "svc");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().param("reason"), "InvalidService");
}
