// The privacy audit report as the audit view receives it: the permissions of
// the backup's permission database, the supervision facts, the installed
// configuration profiles and the restrictions of the connected device. Plain
// values; each to_json writes the keys in the order the page reads them.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::analysis::privacy {

// One row of the permission database's `access` table.
struct TccPermission {
    std::string service; // as stored, "kTCCServiceCamera"
    std::string service_label;
    std::string client; // as stored, as a rule a bundle id
    std::string client_display_name;
    std::int64_t auth_value = 0;
    std::string auth_status;
    // None when the table has no `auth_reason` (before iOS 14).
    std::optional<std::string> auth_reason;
    std::optional<std::int64_t> last_modified;
};

struct ConfigurationProfile {
    std::string identifier; // the key in the profile list
    std::string display_name;
    std::optional<std::string> organization;
    std::optional<std::string> description;
    bool is_removable = true;
    std::vector<std::string> payload_types;
};

// Whether the device's restrictions were read: not asked (no UDID), read
// (the list is what the device holds), or unknown (the device could not be
// asked or did not answer; the list is empty but says nothing).
enum class RestrictionsStatus : std::uint8_t { NotRequested, Read, Unknown };

struct PrivacyAuditReport {
    bool is_supervised = false;
    bool allow_pairing = true;
    bool configuration_applied = false;
    std::vector<std::string> restrictions;
    RestrictionsStatus restrictions_status = RestrictionsStatus::NotRequested;
    std::vector<TccPermission> tcc_permissions;
    // Why the permission database could not be read ("TCC.db sorgulanamadı:
    // {}"); then the list is empty and says nothing.
    std::optional<std::string> tcc_permissions_error;
    std::uint64_t allowed_count = 0;
    std::uint64_t denied_count = 0;
    std::vector<std::string> sensitive_services;
    std::vector<ConfigurationProfile> profiles;
    bool has_mdm_profile = false;
    std::string checked_at; // RFC 3339, UTC
};

// "notRequested", "read" or "unknown".
std::string_view restrictions_status_text(RestrictionsStatus status);

// Keys: service, serviceLabel, client, clientDisplayName, authValue,
// authStatus, authReason, lastModified.
Json to_json(const TccPermission& permission);
// Keys: identifier, displayName, organization, description, isRemovable,
// payloadTypes.
Json to_json(const ConfigurationProfile& profile);
// Keys: isSupervised, allowPairing, configurationApplied, restrictions,
// tccPermissions, totalPermissions, allowedCount, deniedCount,
// sensitiveServices, profiles, hasMdmProfile, checkedAt, then the two this
// program added: restrictionsStatus, tccPermissionsError.
Json to_json(const PrivacyAuditReport& report);

} // namespace quarnel::analysis::privacy
