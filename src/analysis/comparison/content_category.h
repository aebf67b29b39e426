// The category under which the backup comparison counts a backed-up file,
// from its domain and relative path. Pure; any thread.
#pragma once

#include <string_view>

namespace quarnel::analysis::comparison {

// "whatsapp", "photos", "contacts", "messages", "apps" or "system"; the first
// rule that matches wins, every rule but the "AppDomain" one ignoring the case
// of ASCII letters:
//   1. the domain holds "whatsapp";
//   2. the domain holds "cameraroll";
//   3. the path starts with "media/dcim/" or "dcim/";
//   4. the domain or the path holds "addressbook";
//   5. the path holds "library/sms", or 6. ends with "sms.db": "messages";
//   7. the domain as stored starts with "AppDomain" (groups and plug-ins too).
std::string_view content_category(std::string_view domain, std::string_view relative_path);

} // namespace quarnel::analysis::comparison
