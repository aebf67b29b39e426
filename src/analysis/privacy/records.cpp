/*
 * Turns the values of the privacy audit into JSON and the restrictions status into its fixed text.
 * The report's conversion runs the other two once per permission and per profile, collects the
 * results in arrays and places those among its own keys. The functions only read their argument,
 * and the counts are written as the report holds them, not checked against the lists.
 */
#include "analysis/privacy/records.h"

namespace quarnel::analysis::privacy {

using core::optional_json;

std::string_view restrictions_status_text(RestrictionsStatus status)
{
    switch (status) {
    case RestrictionsStatus::NotRequested:
        return "notRequested";
    case RestrictionsStatus::Read:
        return "read";
    case RestrictionsStatus::Unknown:
        return "unknown";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when a new enumerator lacks its text.
    return "unknown";
}

Json to_json(const TccPermission& permission)
{
    Json json = Json::object();
    json["service"] = permission.service;
    json["serviceLabel"] = permission.service_label;
    json["client"] = permission.client;
    json["clientDisplayName"] = permission.client_display_name;
    json["authValue"] = permission.auth_value;
    json["authStatus"] = permission.auth_status;
    json["authReason"] = optional_json(permission.auth_reason);
    json["lastModified"] = optional_json(permission.last_modified);
    return json;
}

Json to_json(const ConfigurationProfile& profile)
{
    Json json = Json::object();
    json["identifier"] = profile.identifier;
    json["displayName"] = profile.display_name;
    json["organization"] = optional_json(profile.organization);
    json["description"] = optional_json(profile.description);
    json["isRemovable"] = profile.is_removable;
    json["payloadTypes"] = profile.payload_types;
    return json;
}

Json to_json(const PrivacyAuditReport& report)
{
    // Both arrays are filled before the object is made, so each can be moved in under its key
    // instead of copied. A report without rows gives empty arrays, not null.
    Json permissions = Json::array();
    for (const auto& permission : report.tcc_permissions)
        permissions.push_back(to_json(permission));
    Json profiles = Json::array();
    for (const auto& profile : report.profiles)
        profiles.push_back(to_json(profile));

    Json json = Json::object();
    json["isSupervised"] = report.is_supervised;
    json["allowPairing"] = report.allow_pairing;
    json["configurationApplied"] = report.configuration_applied;
    json["restrictions"] = report.restrictions;
    json["tccPermissions"] = std::move(permissions);
    // Counted from the report's own list, since the local array has just been moved from.
    json["totalPermissions"] = report.tcc_permissions.size();
    json["allowedCount"] = report.allowed_count;
    json["deniedCount"] = report.denied_count;
    json["sensitiveServices"] = report.sensitive_services;
    json["profiles"] = std::move(profiles);
    json["hasMdmProfile"] = report.has_mdm_profile;
    json["checkedAt"] = report.checked_at;
    // Keys this program added, after the report's own.
    json["restrictionsStatus"] = restrictions_status_text(report.restrictions_status);
    json["tccPermissionsError"] = optional_json(report.tcc_permissions_error);
    return json;
}

} // namespace quarnel::analysis::privacy
