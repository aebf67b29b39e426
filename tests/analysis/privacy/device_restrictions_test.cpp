// The restrictions of a connected device, read from the simulated device's
// lockdown; and what is sent when there is no device to ask.
#include "analysis/privacy/device_restrictions.h"

#include "details_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::analysis::privacy;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// Runs read_device_restrictions against one set of simulated devices that the whole suite shares,
// and compares the status and texts that come back. The devices differ in what their lockdown
// holds: booleans, values of other types, no such domain, or no pair record on the host; one UDID
// belongs to no device in the set. Two tests also read the simulator's log to see what was asked,
// and since that log is shared they clear it just before their call.
constexpr const char* both_udid = "00008110-0000000000A37001";
constexpr const char* install_udid = "00008110-0000000000A37002";
constexpr const char* not_booleans_udid = "00008110-0000000000A37003";
constexpr const char* no_domain_udid = "00008110-0000000000A37004";
constexpr const char* no_record_udid = "00008110-0000000000A37005";
constexpr const char* absent_udid = "00008110-0000000000A37FFF";

constexpr const char* delete_text = "Uygulama Silme Kısıtlanmış (ProhibitAppDelete: true)";
constexpr const char* install_text = "Uygulama Yükleme Kısıtlanmış (ProhibitAppInstall: true)";

// Nests the domain's values under its name inside "values". nlohmann reads a brace list of pairs
// that start with a string as an object, so each pair needs its own braces here.
json restriction_values(json domain)
{
    return { { "values", { { std::string(restriction_domain), std::move(domain) } } } };
}

// The device trusts the host, but usbmuxd holds no record to open a session with.
json without_pair_record(json device)
{
    device["host_has_pair_record"] = false;
    return device;
}

class DeviceRestrictionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_env = std::make_unique<qt::SimHome>(qt::sim_devices({
            qt::device_spec(both_udid,
                restriction_values({ { "ProhibitAppInstall", true }, { "ProhibitAppDelete", true } })),
            qt::device_spec(install_udid,
                restriction_values({ { "ProhibitAppDelete", false }, { "ProhibitAppInstall", true } })),
            qt::device_spec(not_booleans_udid,
                restriction_values({ { "ProhibitAppDelete", "true" }, { "ProhibitAppInstall", 1 } })),
            qt::device_spec(no_domain_udid),
            qt::device_spec(
                no_record_udid, without_pair_record(restriction_values({ { "ProhibitAppDelete", true } }))),
        }));
    }
    // Ends the simulator with the suite instead of leaving it to static destruction. After this
    // sim() has nothing to return, so it may be called only while the tests run.
    static void TearDownTestSuite() { s_env.reset(); }
    static qt::DeviceSim& sim() { return s_env->sim(); }

    static inline std::unique_ptr<qt::SimHome> s_env;
};

TEST_F(DeviceRestrictionsTest, ReadOrUnknown)
{
    struct Case {
        const char* udid;
        RestrictionsStatus status;
        std::vector<std::string> restrictions;
    };
    const Case cases[] = {
        // The delete restriction first, whatever order the device keeps.
        { both_udid, RestrictionsStatus::Read, { delete_text, install_text } },
        { install_udid, RestrictionsStatus::Read, { install_text } },
        // Only the boolean true restricts.
        { not_booleans_udid, RestrictionsStatus::Read, {} },
        // A device without the domain answers MissingValue: no answer.
        { no_domain_udid, RestrictionsStatus::Unknown, {} },
        { no_record_udid, RestrictionsStatus::Unknown, {} },
        { absent_udid, RestrictionsStatus::Unknown, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        auto got = read_device_restrictions(std::string_view(c.udid));
        // Status and list are checked apart because an empty list has two meanings: with Read the
        // device answered and restricts nothing, with Unknown there was no answer.
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.restrictions, c.restrictions);
    }
}

// One GetValue of the whole domain inside the paired TLS session.
TEST_F(DeviceRestrictionsTest, AsksTheDomainInASession)
{
    sim().clear_log();
    auto got = read_device_restrictions(std::string_view(both_udid));
    ASSERT_EQ(got.status, RestrictionsStatus::Read);
    auto requests = sim().wait_log({ { "channel", "lockdown" }, { "Request", "GetValue" } });
    // The filter passes over other lockdown messages, such as those that open the session. A
    // second GetValue would fail here, and the stop also guards requests[0].
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request["udid"], both_udid);
    EXPECT_EQ(request["tls"], true);
    EXPECT_EQ(request["request"]["Domain"], restriction_domain);
    EXPECT_EQ(request["request"]["Label"], "Quarnel");
    // Without a key the request covers the whole domain, so one answer carries both restrictions.
    EXPECT_FALSE(request["request"].contains("Key"));
}

TEST_F(DeviceRestrictionsTest, NoUdidSendsNothing)
{
    const std::optional<std::string_view> udids[] = { std::nullopt, std::string_view() };
    for (const auto& udid : udids) {
        SCOPED_TRACE(udid ? "empty" : "none");
        sim().clear_log();
        auto got = read_device_restrictions(udid);
        EXPECT_EQ(got.status, RestrictionsStatus::NotRequested);
        EXPECT_TRUE(got.restrictions.empty());
        // The whole log is compared, with no filter on channel, so even a request that only looked
        // for devices would fail if it were logged.
        EXPECT_EQ(sim().log(), json::array());
    }
}

} // namespace
