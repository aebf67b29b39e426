/*
 * Sorts a backed-up file into one of six fixed labels by testing lower-cased copies of its domain
 * and path, returning at the first match; the views returned point at literals, so they outlive
 * those copies.
 */
#include "analysis/comparison/content_category.h"

#include "core/ascii_text.h"

#include <string>

namespace quarnel::analysis::comparison {

std::string_view content_category(std::string_view domain, std::string_view relative_path)
{
    std::string lower_domain = core::ascii_lower(domain);
    std::string lower_path = core::ascii_lower(relative_path);
    auto holds
        = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
    // Must stay ahead of the "AppDomain" test: "AppDomain-net.whatsapp.WhatsApp" would otherwise
    // come out as "apps".
    if (holds(lower_domain, "whatsapp")) return "whatsapp";
    if (holds(lower_domain, "cameraroll")) return "photos";
    if (lower_path.starts_with("media/dcim/") || lower_path.starts_with("dcim/")) return "photos";
    if (holds(lower_domain, "addressbook") || holds(lower_path, "addressbook")) return "contacts";
    if (holds(lower_path, "library/sms") || lower_path.ends_with("sms.db")) return "messages";
    if (domain.starts_with("AppDomain")) return "apps";
    return "system";
}

} // namespace quarnel::analysis::comparison
