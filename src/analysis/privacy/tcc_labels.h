// How the privacy report names what the permission database stores: the
// services, the apps holding a permission, the authorisation values and the
// reasons behind them. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::analysis::privacy {

// The label of a known service ("kTCCServiceCamera" is "Kamera (Camera)");
// another "kTCCService..." identifier without that prefix (possibly empty);
// any other text itself.
std::string tcc_service_label(std::string_view service);

// The name of a known client ("net.whatsapp.WhatsApp" is "WhatsApp"); else
// the part after the last "."; the whole text when it holds none or ends
// with one.
std::string tcc_client_display_name(std::string_view client);

// 0 "Denied (Reddedildi)", 2 "Allowed (İzin Verildi)", 3 "Limited (Sınırlı
// İzin)", any other "Durum {n}".
std::string tcc_auth_status(std::int64_t auth_value);

// The reason codes as the database stores them, 1 (an error) to 11 (the
// app's entitlement); any other "Sebep {n}".
std::string tcc_auth_reason(std::int64_t auth_reason);

// Whether a service identifier names a sensitive permission (camera,
// microphone, contacts, tracking, Face ID, location, photos): a
// case-sensitive substring test.
bool is_sensitive_tcc_service(std::string_view service);

} // namespace quarnel::analysis::privacy
