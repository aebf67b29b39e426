/*
 * Asks a connected device for one lockdown domain and turns its values into display texts. The
 * query runs as a chain in which the first failing step ends it, and the public reader folds each
 * such failure into an Unknown status, so its caller gets a status instead of an error.
 */
#include "analysis/privacy/device_restrictions.h"

#include "core/log.h"
#include "core/wait_limits.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"

namespace quarnel::analysis::privacy {

namespace transport = device::transport;

namespace {

Result<core::PlistValue> query_restriction_domain(std::string_view udid)
{
    // The order matters: the session needs both the device ID and the pair record, and the record
    // is moved into it.
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    transport::PairRecord record = QZ_TRY(transport::read_pair_record(udid));
    transport::LockdownSession session = QZ_TRY(transport::start_lockdown_session(
        device_id, std::move(record), std::nullopt, core::wait_limit(restrictions_timeout)));
    // The session closes when it goes out of scope.
    return session.get_value(restriction_domain, std::nullopt);
}

} // namespace

std::vector<std::string> active_restrictions(const core::PlistValue& values)
{
    std::vector<std::string> restrictions;
    // An absent key adds no text, so an empty list under Read means that neither restriction is
    // reported as true.
    if (core::dict_is_true(values, "ProhibitAppDelete"))
        restrictions.emplace_back("Uygulama Silme Kısıtlanmış (ProhibitAppDelete: true)");
    if (core::dict_is_true(values, "ProhibitAppInstall"))
        restrictions.emplace_back("Uygulama Yükleme Kısıtlanmış (ProhibitAppInstall: true)");
    return restrictions;
}

DeviceRestrictions read_device_restrictions(std::optional<std::string_view> udid)
{
    // The default-constructed result carries NotRequested, which keeps "not asked" apart from
    // Unknown.
    if (!udid || udid->empty()) return {};
    auto values = query_restriction_domain(*udid);
    if (!values || !values->as_dict()) {
        // An unanswered question is no answer: the device may well restrict.
        log::info(log_target, "the restrictions of {} are unknown: {}", *udid,
            values ? "the domain is no dictionary" : values.error().text());
        return { RestrictionsStatus::Unknown, {} };
    }
    return { RestrictionsStatus::Read, active_restrictions(*values) };
}

} // namespace quarnel::analysis::privacy
