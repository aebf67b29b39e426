// Wi-Fi backup readiness: the statuses and their texts, and what the
// simulated usbmuxd shows for devices over USB and over the network.
#include "details_test_support.h"
#include "device/info/wifi_readiness.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::info;
namespace qt = quarnel::testing;

namespace {

// The texts are written out here in full, Turkish first and English after the slash, so a change
// of wording in the program has to be made here too.
constexpr const char* ready_text = "WiFi'den yedekleme hazır / Wi-Fi backup is ready";
constexpr const char* usb_setup_text = "WiFi'den yedeklemek için önce USB ile bir kez bağlanıp cihazda WiFi "
                                       "Senkronizasyonu'nu açın / Connect once by "
                                       "USB and enable Sync over Wi-Fi on the device";
constexpr const char* not_visible_text = "Eşleşme kaydı geçerli, ancak cihaz şu anda ağ üzerinden görünür "
                                         "değil / Pairing is valid, but the device is not "
                                         "currently visible over the network";

} // namespace

TEST(WifiReadiness, StatusFollowsTheTwoFacts)
{
    struct Case {
        bool visible, valid;
        const char* status;
        const char* message;
    };
    // Covers the four combinations. A missing pairing outweighs visibility: both rows with valid =
    // false ask for USB setup, and visibility decides between "ready" and
    // "paired_not_network_visible" only when the pairing is valid.
    const Case cases[] = {
        { true, true, "ready", ready_text },
        { true, false, "needs_usb_setup", usb_setup_text },
        { false, false, "needs_usb_setup", usb_setup_text },
        { false, true, "paired_not_network_visible", not_visible_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto json = to_json(readiness_from("abc", c.visible, c.valid));
        // Comparing vectors makes the order count too: an added, missing or moved key fails.
        EXPECT_EQ(qt::keys_of(json),
            (std::vector<std::string> {
                "udid", "networkVisible", "pairingValid", "ready", "status", "message" }));
        EXPECT_EQ(json["udid"], "abc");
        EXPECT_EQ(json["networkVisible"], c.visible);
        EXPECT_EQ(json["pairingValid"], c.valid);
        EXPECT_EQ(json["ready"], c.visible && c.valid);
        EXPECT_EQ(json["status"], c.status);
        EXPECT_EQ(json["message"], c.message);
    }
}

TEST(WifiReadiness, DevicesOfTheSimulator)
{
    const std::string usb_only = "00008110-000C000000000001";
    const std::string both = "00008110-000C000000000002";
    const std::string network_unpaired = "00008110-000C000000000003";
    const std::string trusted_without_record = "00008110-000C000000000004";
    // The identifier in both is listed twice, once with the default connection and once with a
    // Network connection, as a device reachable both ways appears. The last device trusts the
    // host, but the host holds no record for it.
    qt::SimHome env(qt::sim_devices({ qt::device_spec(usb_only), qt::device_spec(both),
        qt::device_spec(both, { { "connection", "Network" } }),
        qt::device_spec(network_unpaired, { { "connection", "Network" }, { "paired", false } }),
        qt::device_spec(
            trusted_without_record, { { "connection", "Network" }, { "host_has_pair_record", false } }) }));
    struct Case {
        std::string udid;
        bool visible, valid;
        const char* status;
    };
    // Validity follows the host's record, not the device's trust: trusted_without_record is
    // visible and still needs USB setup. The last identifier belongs to no device and comes out as
    // needing USB setup too, without an error.
    const Case cases[] = {
        { usb_only, false, true, "paired_not_network_visible" },
        { both, true, true, "ready" },
        { network_unpaired, true, false, "needs_usb_setup" },
        { trusted_without_record, true, false, "needs_usb_setup" },
        { "00008110-000C0FFFFFFFFFFF", false, false, "needs_usb_setup" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        auto readiness = get_wifi_backup_readiness(c.udid);
        EXPECT_EQ(readiness.udid, c.udid);
        EXPECT_EQ(readiness.network_visible, c.visible);
        EXPECT_EQ(readiness.pairing_valid, c.valid);
        EXPECT_EQ(readiness.ready, c.visible && c.valid);
        EXPECT_EQ(status_name(readiness.status), c.status);
    }
}

TEST(WifiReadiness, StoppedUsbmuxd)
{
    qt::TempHome home;
    home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (home.root() / "none.sock").string());
    // No socket exists at that path. The function gives an ordinary answer with both facts false,
    // the same status an unknown device gets, so callers have no separate failure to handle.
    auto readiness = get_wifi_backup_readiness("00008110-000C000000000001");
    EXPECT_FALSE(readiness.network_visible);
    EXPECT_FALSE(readiness.pairing_valid);
    EXPECT_EQ(readiness.status, WifiReadinessStatus::NeedsUsbSetup);
}
