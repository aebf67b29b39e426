// The app restrictions of a connected device, read from its lockdown domain
// "com.apple.mobile.restriction" in one paired session.
#pragma once

#include "analysis/privacy/records.h"
#include "core/plist.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::analysis::privacy {

// The privacy audit's log target.
inline constexpr std::string_view log_target = "quarnel_lib::privacy";

inline constexpr std::string_view restriction_domain = "com.apple.mobile.restriction";
// The time-out of each read and write of the lockdown session.
inline constexpr std::chrono::seconds restrictions_timeout { 4 };

struct DeviceRestrictions {
    RestrictionsStatus status = RestrictionsStatus::NotRequested;
    std::vector<std::string> restrictions;
};

// Without a UDID (none or empty) nothing is sent anywhere: NotRequested.
// Otherwise finds the device by its UDID in usbmuxd's list, reads its pair
// record, starts a lockdown session, asks "GetValue" for the whole
// restriction domain and closes the session. Read with the active
// restrictions when the device answered the domain's values; Unknown with an
// empty list when any step failed (no such device, no pair record, no
// session, a transport error, an `Error` or no `Value` in the reply), the
// reason logged. Blocks the calling thread (any but the main one) for up to
// the usbmuxd exchanges' time-outs and 4 s per session read or write.
DeviceRestrictions read_device_restrictions(std::optional<std::string_view> udid);

// The texts of the restrictions a domain's values hold, in this order:
// "Uygulama Silme Kısıtlanmış (ProhibitAppDelete: true)" when
// ProhibitAppDelete is the boolean true, "Uygulama Yükleme Kısıtlanmış
// (ProhibitAppInstall: true)" when ProhibitAppInstall is.
std::vector<std::string> active_restrictions(const core::PlistValue& values);

} // namespace quarnel::analysis::privacy
