/*
 * Finds the picture to show for a device and manages the one its user uploads. The lookup first
 * gathers the model, colour and lock state, then tries its sources one after another and returns
 * at the first that answers; the drawn model picture at the end needs no device or file. Uploading
 * and removing work on the same folder the lookup reads, under file names built from the validated
 * UDID, so the three must agree on those names.
 */
#include "device/services/wallpaper/device_wallpaper.h"

#include "core/base64.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "device/info/device_watcher.h"
#include "device/services/crash_reports/crash_report.h"
#include "device/services/images/images.h"
#include "device/services/private_files.h"
#include "device/services/wallpaper/model_art.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <array>
#include <fmt/format.h>

namespace quarnel::device::services::wallpaper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::wallpaper";
// Stands in when neither the device nor its backups tell a model; the marketing name and the drawn
// picture then follow from it.
constexpr std::string_view default_product_type = "iPhone12,1";
// 32 MiB a file. Screenshots and default pictures are read under this limit too, not just uploads,
// which stop at 10 MiB.
constexpr std::size_t max_stored_picture_bytes = 32 << 20;

// The span borrows the string's memory, so the string must outlive it.
std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

struct DeviceFacts {
    std::optional<std::string> product_type;
    std::optional<std::string> color;
    bool is_locked = false;
};

// Takes the first record with this UDID. A device that is not listed leaves the facts empty and
// unlocked, which callers treat as unknown rather than as a failure.
DeviceFacts device_facts(std::string_view udid)
{
    DeviceFacts facts;
    for (const auto& record : info::list_devices_with_details()) {
        if (record.serial_number != udid) continue;
        facts.product_type = record.product_type;
        // The enclosure colour wins over the colour id; both may be absent.
        facts.color = record.enclosure_color ? record.enclosure_color : record.color_id;
        facts.is_locked = record.is_password_protected.value_or(false);
        break;
    }
    return facts;
}

// A picture stored in the user pictures folder, served by its real type.
std::optional<std::string> stored_picture(const fs::path& file)
{
    auto bytes = platform::read_regular(file, max_stored_picture_bytes);
    if (!bytes) return std::nullopt;
    auto type = images::sniff_image_type(bytes_of(*bytes));
    // An unrecognised type is an empty optional, which differs from both values, so the
    // dereference below is reached only with a type.
    if (type != images::ImageType::Png && type != images::ImageType::Jpeg) return std::nullopt;
    return core::data_url(images::mime_type(*type), bytes_of(*bytes));
}

// The order of the names is the priority: the user's PNG, the user's JPEG, the last screenshot,
// then the shared defaults. A file that is missing, too large or of another type just passes the
// turn to the next name. For the UDID "default" the first two names are already the shared files.
std::optional<std::string> user_picture(std::string_view udid)
{
    auto folder = user_wallpaper_dir();
    if (!folder) return std::nullopt;
    const std::string names[] = { fmt::format("{}.png", udid), fmt::format("{}.jpg", udid),
        screenshot_file_name(udid), "default.png", "default.jpg" };
    for (const auto& name : names)
        if (auto picture = stored_picture(*folder / name)) return picture;
    return std::nullopt;
}

// Storing and removing cannot go on without the folder, so its absence is a failure here, while
// the lookup merely skips its stored pictures.
Result<fs::path> require_user_wallpaper_dir()
{
    auto folder = user_wallpaper_dir();
    if (!folder) return fail("HOME dizini bulunamadı");
    return *folder;
}

} // namespace

// A missing home-screen picture is written as null, so the key is present in every result.
Json to_json(const DeviceWallpaperInfo& info)
{
    return Json {
        { "dataUrl", info.data_url },
        { "homescreenDataUrl", info.homescreen_data_url ? Json(*info.homescreen_data_url) : Json(nullptr) },
        { "source", info.source },
        { "isLocked", info.is_locked },
        { "marketingName", info.marketing_name },
        { "colorName", info.color_name },
        { "udid", info.udid },
    };
}

DeviceWallpaperInfo resolve_device_wallpaper(
    const std::optional<std::string>& udid, const DeviceBackups& backups, const SpringBoardOptions& options)
{
    DeviceWallpaperInfo info;
    info.udid = "default";
    // A missing or invalid UDID leaves "default" in place, so only validated text reaches the file
    // names and the device calls.
    if (udid)
        if (auto valid = crash_reports::validate_device_udid(*udid)) info.udid = *valid;

    DeviceFacts facts = device_facts(info.udid);
    info.is_locked = facts.is_locked;
    std::string product_type = facts.product_type.value_or("");
    if (!facts.product_type) {
        product_type = default_product_type;
        // The function is tested first, since calling an empty std::function throws.
        if (backups.product_type)
            if (auto type = backups.product_type(info.udid)) product_type = *type;
    }
    DeviceColor color = lookup_device_color(facts.color, product_type);
    info.color_name = color.name;
    info.marketing_name = marketing_name_for_product_type(product_type);

    log::info(log_target, "[Wallpaper] Tier a (Live SpringBoard: {}) deneniyor...", springboard_service);
    // The lock screen decides whether this source counts. The home screen is asked for only
    // afterwards, and its failure leaves that field empty without giving up the source.
    if (auto lock = fetch_springboard_wallpaper(info.udid, "lockscreen", options)) {
        log::info(log_target, "[Wallpaper] Tier a (Live SpringBoard - lockscreen) başarılı!");
        info.data_url = std::move(*lock);
        if (auto home = fetch_springboard_wallpaper(info.udid, "homescreen", options))
            info.homescreen_data_url = std::move(*home);
        info.source = "springboard_lockdown";
        return info;
    }
    // The tier letters in the log are labels, not the order of the tries, which is a, c, b, d.
    log::info(log_target, "[Wallpaper] Tier c (Kullanıcı özel yükleme) kontrol ediliyor...");
    if (auto picture = user_picture(info.udid)) {
        log::info(log_target, "[Wallpaper] Tier c (Kullanıcı özel yükleme) bulundu.");
        info.data_url = std::move(*picture);
        info.source = "user_custom";
        return info;
    }
    log::info(log_target, "[Wallpaper] Tier b (Yerel yedek cpbitmap/jpg/png) taranıyor...");
    if (auto picture = backups.picture ? backups.picture(info.udid) : std::nullopt) {
        log::info(log_target, "[Wallpaper] Tier b (Yerel yedek: {}) başarılı.", "backup_local");
        info.data_url = std::move(*picture);
        info.source = "backup_local";
        return info;
    }
    log::info(
        log_target, "[Wallpaper] Tier d (Model varsayılan resmi sanatı) devreye alınıyor: {}", product_type);
    // The SVG needs a name of its own because bytes_of only borrows it.
    std::string svg = render_model_art_svg(product_type, info.marketing_name, color.accent);
    info.data_url = core::data_url("image/svg+xml", bytes_of(svg));
    info.source = "model_default";
    return info;
}

// The picture passes all its checks before a file is touched, so a refused upload leaves the
// earlier picture as it was.
Result<std::string> set_device_wallpaper(std::string_view udid, std::string_view base64_image)
{
    std::string id = QZ_TRY(crash_reports::validate_device_udid(udid));
    fs::path folder = QZ_TRY(require_user_wallpaper_dir());
    if (auto made = platform::make_folders(folder); !made)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, made.error(), "Duvar kağıdı dizini oluşturulamadı: ");
    std::error_code error;

    // Base64 has no comma, so the first one ends a data URL's header; without one the whole text
    // is the payload.
    std::size_t comma = base64_image.find(',');
    std::string_view payload
        = comma == std::string_view::npos ? base64_image : base64_image.substr(comma + 1);
    // The page's data URL may carry a line feed at the end.
    payload = core::trim_white_space(payload);
    // Oversized text is refused before it is decoded.
    if (payload.size() / 4 * 3 > max_custom_wallpaper_bytes + 3)
        return fail("Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor");
    auto bytes = core::base64_decode(payload);
    if (!bytes) return fail(fmt::format("Geçersiz görsel verisi: {}", bytes.error().text()));
    // The estimate before decoding allows 3 bytes of slack for padding: 10,485,760 bytes encode to
    // 13,981,016 characters, which it counts as 10,485,762. The exact limit is therefore applied
    // here.
    if (bytes->size() > max_custom_wallpaper_bytes)
        return fail("Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor");
    auto type = images::sniff_image_type(*bytes);
    if (type != images::ImageType::Png && type != images::ImageType::Jpeg)
        return fail("Geçersiz görsel verisi: not a PNG or JPEG picture");
    // The decoded pixels serve only as a test and are dropped; the bytes stored are the ones that
    // were sent.
    if (auto decoded = images::decode_image(*bytes); !decoded)
        return fail(fmt::format("Geçersiz görsel verisi: {}", decoded.error().text()));

    bool is_png = type == images::ImageType::Png;
    fs::path file = folder / fmt::format("{}.{}", id, is_png ? "png" : "jpg");
    // The new file is written before the other type's file is removed, so a failed write does not
    // cost the device its earlier picture.
    if (auto written = replace_file(file, *bytes); !written)
        return fail_as(
            ErrorCode::FileWriteFailed, fmt::format("Görsel kaydedilemedi: {}", written.error().text()));
    // One picture per device: the other type's file would shadow or outlive it.
    fs::remove(folder / fmt::format("{}.{}", id, is_png ? "jpg" : "png"), error);
    return core::data_url(images::mime_type(*type), *bytes);
}

// Removes both types, as either may be stored. Having no file is a success too. The screenshot and
// the shared defaults stay, so the next lookup may show one of them.
Result<void> remove_device_wallpaper(std::string_view udid)
{
    std::string id = QZ_TRY(crash_reports::validate_device_udid(udid));
    fs::path folder = QZ_TRY(require_user_wallpaper_dir());
    for (std::string_view extension : { "png", "jpg" }) {
        std::error_code ignored;
        fs::remove(folder / fmt::format("{}.{}", id, extension), ignored);
    }
    return {};
}

} // namespace quarnel::device::services::wallpaper
