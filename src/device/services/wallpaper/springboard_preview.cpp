/*
 * Returns a screen's preview picture as a PNG data URL, from disk when a recent copy is there and
 * from the device otherwise. fetch_springboard_wallpaper tries the cache file first; on a miss it
 * opens a session and a service connection, takes the picture out of the reply, checks its size
 * and stores it before encoding it. The file's modification time is the sole record of its age, so
 * storing a new picture restarts the count.
 */
#include "device/services/wallpaper/springboard_preview.h"

#include "core/ascii_text.h"
#include "core/base64.h"
#include "device/services/private_files.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"
#include "device/transport/usbmux_client.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <fmt/format.h>

namespace quarnel::device::services::wallpaper {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t min_preview_bytes = 1000;
// A preview is a screen-sized PNG; anything far larger is no preview.
constexpr std::size_t max_preview_bytes = 32 << 20;

std::string png_url(std::span<const std::byte> bytes)
{
    return core::data_url("image/png", bytes);
}

// A missing, small, old or unreadable file gives none rather than an error, so the caller goes on
// to fetch from the device.
std::optional<std::string> cached_preview(const fs::path& file, std::chrono::seconds max_age)
{
    auto status = platform::file_status(file);
    if (!status || !status->is_regular() || status->size <= min_preview_bytes) return std::nullopt;
    // File times are wall-clock times, so the age is taken against system_clock; a steady clock
    // could not be compared with them.
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status->modified_seconds)
            + std::chrono::nanoseconds(status->modified_nanoseconds)));
    // With the default max_age of 3600 seconds, a file 3599 seconds old is served and one of
    // exactly 3600 is fetched again.
    auto age = std::chrono::system_clock::now() - modified;
    // A time in the future is no reason to trust the file.
    if (age < std::chrono::seconds(0) || age >= max_age) return std::nullopt;
    auto bytes = platform::read_regular(file, max_preview_bytes);
    if (!bytes) return std::nullopt;
    return png_url(std::as_bytes(std::span(bytes->data(), bytes->size())));
}

Result<core::PlistData> fetch_from_device(
    std::string_view udid, std::string_view screen, const SpringBoardOptions& options)
{
    // The device id and the pair record are both needed to start the session, and start_service
    // must answer before the service's port and TLS choice are known. The first step that fails
    // ends the function.
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    transport::PairRecord record = QZ_TRY(transport::read_pair_record(udid));
    auto session = QZ_TRY(transport::start_lockdown_session(
        device_id, std::move(record), std::nullopt, options.session_timeout));
    transport::ServiceInfo info = QZ_TRY(session.start_service(springboard_service));
    auto stream = QZ_TRY(session.connect_service(info.port, info.enable_ssl, options.service_timeout));

    core::PlistDict request;
    request.set("command", "getWallpaperPreviewImage");
    // The request carries a fixed lower-case name whatever the caller's spelling: "HomeScreen" is
    // sent as "homescreen".
    request.set("wallpaperName",
        core::equals_ignoring_ascii_case(screen, "homescreen") ? "homescreen" : "lockscreen");
    QZ_TRY(transport::lockdown_send(stream, request));
    return springboard_wallpaper_of(QZ_TRY(transport::lockdown_receive(stream)), screen);
}

} // namespace

Result<core::PlistData> springboard_wallpaper_of(const core::PlistValue& reply, std::string_view screen)
{
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return fail("SpringBoard reply is not a dictionary");
    const core::PlistValue* png = dict->find("pngData");
    // A missing "pngData" and one that holds another type than data fail alike.
    if (!png || !png->as_data())
        return fail(fmt::format("Failed to retrieve wallpaper for {} from SpringBoard", screen));
    return *png->as_data();
}

std::optional<fs::path> wallpaper_cache_dir()
{
    auto caches = platform::caches_dir();
    if (!caches) return std::nullopt;
    return *caches / platform::product_name / "wallpapers";
}

Result<std::string> fetch_springboard_wallpaper(
    std::string_view udid, std::string_view screen, const SpringBoardOptions& options)
{
    auto folder = wallpaper_cache_dir();
    if (!folder) return fail("Önbellek dizini açılamadı");
    (void)platform::make_folders(*folder);
    // The name keeps the caller's spelling of the screen, so "HomeScreen" and "homescreen" make
    // different file names though they ask the device for the same picture.
    fs::path file = *folder / fmt::format("{}_{}.png", udid, screen);
    if (auto cached = cached_preview(file, options.max_age)) return std::move(*cached);

    auto png = fetch_from_device(udid, screen, options);
    if (!png) return fail(fmt::format("SpringBoard duvar kağıdı çıkarılamadı: {}", png.error().text()));
    // This check comes before the write, so a rejected picture does not overwrite the cached file.
    if (png->size() < min_preview_bytes) return fail("Çıkarılan görsel çok küçük veya bozuk");
    // A cache that cannot be written only costs the next call a fetch.
    (void)replace_file(file, *png);
    return png_url(*png);
}

} // namespace quarnel::device::services::wallpaper
