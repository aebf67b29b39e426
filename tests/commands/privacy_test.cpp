// The privacy report command through the real dispatcher, with and without a
// connected (simulated) device.
#include "backupgen.h"
#include "command_call.h"
#include "details_test_support.h"
#include "shell/headless/headless_application.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;
using qt::call_command;

TEST(PrivacyCommand, WithAndWithoutADevice)
{
    constexpr const char* udid = "00008110-0000000000A37101";
    // The simulated device reports one restriction, which the "Connected" case expects back as a
    // single translated line.
    qt::SimHome env(qt::sim_devices({ qt::device_spec(udid,
        { { "values", { { "com.apple.mobile.restriction", { { "ProhibitAppInstall", true } } } } } }) }));
    // The backup is generated below the simulated home. Its one small file gives the report no
    // permissions and no MDM profile to find.
    auto generated = qt::generate_backups(
        { { "files", { { { "domain", "HomeDomain" }, { "path", "Library/a.txt" }, { "content", "a" } } } } },
        env.home().root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const std::string backup = generated->backups.front().path.string();
    auto app = std::make_shared<HeadlessApplication>();

    struct Case {
        const char* name;
        json payload;
        json restrictions;
        const char* status;
        bool device_traffic;
    };
    // A missing udid and a null one mean the same: the device is not asked and the status is
    // "notRequested". A udid that no device has still causes traffic, but ends as "unknown" with
    // an empty list, so the page can tell it from a device that was read.
    const Case cases[] = {
        { "NoUdidKey", { { "backupPath", backup } }, json::array(), "notRequested", false },
        { "NullUdid", { { "backupPath", backup }, { "udid", nullptr } }, json::array(), "notRequested",
            false },
        { "Connected", { { "backupPath", backup }, { "udid", udid } },
            { "Uygulama Yükleme Kısıtlanmış (ProhibitAppInstall: true)" }, "read", true },
        { "NotConnected", { { "backupPath", backup }, { "udid", "00008110-0000000000A37199" } },
            json::array(), "unknown", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one simulator. Without clearing, the traffic of "Connected" would still
        // be in the log when the next case checks it.
        env.sim().clear_log();
        auto answer = call_command(app, "get_privacy_audit_report", c.payload);
        ASSERT_TRUE(answer.contains("ok")) << answer;
        const auto& report = answer["ok"];
        EXPECT_EQ(report["restrictions"], c.restrictions);
        EXPECT_EQ(report["restrictionsStatus"], c.status);
        EXPECT_EQ(report["totalPermissions"], 0);
        EXPECT_EQ(report["hasMdmProfile"], false);
        // Holds in both directions: the log must be empty when no traffic is expected and must
        // have entries when it is.
        EXPECT_EQ(env.sim().log().empty(), !c.device_traffic) << env.sim().log();
    }
}
