/*
 * Maps the raw identifiers and codes of the permission database to display text through fixed
 * tables. Services and clients share one exact, case-sensitive lookup and fall back to a shortened
 * form of the identifier, while codes without a label are shown as their number. The sensitivity
 * test works apart from the labels, on fragments of the stored identifier. The functions keep no
 * state, and those that give text return a string of their own.
 */
#include "analysis/privacy/tcc_labels.h"

#include <fmt/format.h>
#include <span>
#include <utility>

namespace quarnel::analysis::privacy {

namespace {

using Label = std::pair<std::string_view, std::string_view>;

constexpr std::string_view service_prefix = "kTCCService";

// Searched from the top, so the order matters only if a key appears twice: the first entry would
// win.
constexpr Label service_labels[] = {
    { "kTCCServiceCamera", "Kamera (Camera)" },
    { "kTCCServiceMicrophone", "Mikrofon (Microphone)" },
    { "kTCCServiceAddressBook", "Rehber / Kişiler (Contacts)" },
    { "kTCCServicePhotos", "Fotoğraflar - Tam Erişim (Photos)" },
    { "kTCCServicePhotosAdd", "Fotoğraf Ekleme (Add Photos Only)" },
    { "kTCCServiceUserTracking", "Uygulama Takibi (App Tracking)" },
    { "kTCCServiceFaceID", "Face ID / Biyometri" },
    { "kTCCServiceLocation", "Konum Servisleri (Location)" },
    { "kTCCServiceBluetoothAlways", "Bluetooth Sürekli Erişim" },
    { "kTCCServiceCalendar", "Takvim (Calendar)" },
    { "kTCCServiceReminders", "Anımsatıcılar (Reminders)" },
    { "kTCCServiceMediaLibrary", "Apple Music & Medya Arşivi" },
    { "kTCCServiceSpeechRecognition", "Ses Tanıma (Speech Recognition)" },
    { "kTCCServiceUbiquity", "iCloud Drive Belge Erişimi" },
    { "kTCCServiceLiverpool", "CloudKit Veri Eşitleme" },
    { "kTCCServiceFocusStatus", "Odak Durumu (Focus Status)" },
    { "kTCCServiceSiri", "Siri & Arama Entegrasyonu" },
    { "kTCCServiceWebKitIntelligentTrackingPrevention", "WebKit Akıllı Takip Koruması" },
};

constexpr Label client_names[] = {
    { "com.apple.mobilesafari", "Safari" },
    { "com.apple.Preferences", "Ayarlar (Settings)" },
    { "com.apple.mobilephone", "Telefon (Phone)" },
    { "com.apple.MobileAddressBook", "Rehber (Contacts)" },
    { "com.apple.mobileslideshow", "Fotoğraflar (Photos)" },
    { "com.apple.Passbook", "Cüzdan (Wallet)" },
    { "com.apple.facetime", "FaceTime" },
    { "com.apple.Maps", "Apple Haritalar (Maps)" },
    { "com.apple.camera", "Camera" },
    { "net.whatsapp.WhatsApp", "WhatsApp" },
    { "net.whatsapp.WhatsAppSMB", "WhatsApp Business" },
    { "com.google.chrome.ios", "Google Chrome" },
    { "com.bulutfon.app.ios", "Bulutfon" },
    { "com.bfl.turkcell.hesabim", "Turkcell" },
};

// The reasons the database records, by code: why the permission has its
// value. 1 is the database's own error entry; 11 an entitlement of the app.
constexpr std::string_view reason_labels[] = {
    "Hata (Error)",
    "Kullanıcı Onayı (User Consent)",
    "Kullanıcı Ayarı (User Set)",
    "Sistem Ayarı (System Set)",
    "Servis Politikası (Service Policy)",
    "MDM Politikası (MDM Policy)",
    "Geçersiz Kılma Politikası (Override Policy)",
    "Eksik Kullanım Açıklaması (Missing Usage String)",
    "İstem Zaman Aşımı (Prompt Timeout)",
    "Ön Denetim Bilinmiyor (Preflight Unknown)",
    "Uygulama Yetkisi (Entitled)",
};

// Matched anywhere in the identifier, so one fragment can cover several services: "Photos" matches
// both "kTCCServicePhotos" and "kTCCServicePhotosAdd".
constexpr std::string_view sensitive_fragments[]
    = { "Camera", "Microphone", "AddressBook", "UserTracking", "FaceID", "Location", "Photos" };

// Returns a pointer to the label inside the table, or null when no key equals the text. The loop
// must bind its entries by reference: with a copy, the pointer would dangle after the return.
const std::string_view* find_label(std::span<const Label> table, std::string_view key)
{
    for (const auto& [name, label] : table)
        if (name == key) return &label;
    return nullptr;
}

} // namespace

std::string tcc_service_label(std::string_view service)
{
    if (const auto* label = find_label(service_labels, service)) return std::string(*label);
    // Tried only after the table, so known services keep their full label. An unlisted
    // "kTCCServiceMotion" becomes "Motion".
    if (service.starts_with(service_prefix)) return std::string(service.substr(service_prefix.size()));
    return std::string(service);
}

std::string tcc_client_display_name(std::string_view client)
{
    if (const auto* name = find_label(client_names, client)) return std::string(*name);
    auto dot = client.rfind('.');
    // The second test keeps a trailing dot from giving an empty name: in "abc." the dot is at 3,
    // and 3 + 1 is the size, so the whole text is returned. "org.sample.Notes" gives "Notes".
    if (dot == std::string_view::npos || dot + 1 == client.size()) return std::string(client);
    return std::string(client.substr(dot + 1));
}

std::string tcc_auth_status(std::int64_t auth_value)
{
    switch (auth_value) {
    case 0:
        return "Denied (Reddedildi)";
    case 2:
        return "Allowed (İzin Verildi)";
    case 3:
        return "Limited (Sınırlı İzin)";
    default:
        // Covers 1 as well, which has no case here: it gives "Durum 1".
        return fmt::format("Durum {}", auth_value);
    }
}

std::string tcc_auth_reason(std::int64_t auth_reason)
{
    // Codes start at 1 and the table at 0, so a label's position is its meaning: code 11 reads
    // index 10, and an entry inserted in the middle would shift all later codes. The table size is
    // cast to signed so that a negative code compares as negative; 0, -1 and 12 all go to the
    // numbered text.
    if (auth_reason >= 1 && auth_reason <= static_cast<std::int64_t>(std::size(reason_labels)))
        return std::string(reason_labels[auth_reason - 1]);
    return fmt::format("Sebep {}", auth_reason);
}

bool is_sensitive_tcc_service(std::string_view service)
{
    for (auto fragment : sensitive_fragments)
        if (service.find(fragment) != std::string_view::npos) return true;
    return false;
}

} // namespace quarnel::analysis::privacy
