// The crash reports of a device: copied from the device into a private local
// folder per device, listed from that folder, and read one at a time.
//
// A device hands its reports over in two steps: the mover service
// ("com.apple.crashreportmover") moves them into the copy area once a client
// has connected to it, and says "ping" when it is done; the copy service
// ("com.apple.crashreportcopymobile", AFC) then serves the area. Reports
// stay on the device. The local folders live under crash_reports_root(),
// each made private (mode 0700, owned by this user, not a link); every copy
// is written under a temporary name and renamed into place, so neither a
// link planted in the folder nor a half-written file survives a fetch.
//
// Both calls block (device, file and parsing work) and run inside their
// command task; any thread.
#pragma once

#include "core/result.h"
#include "device/afc/afc_client.h"
#include "device/services/crash_reports/crash_report.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::crash_reports {

inline constexpr std::string_view mover_service = "com.apple.crashreportmover";
inline constexpr std::string_view copy_service = "com.apple.crashreportcopymobile";

struct CrashFetchOptions {
    // How long the mover may take to say "ping": a device with many reports
    // moves them first.
    std::chrono::milliseconds ping_wait { std::chrono::seconds(20) };
    // A device file larger than this is not copied.
    std::uint64_t max_report_bytes = 32ull << 20;
};

// "Library/Caches/Quarnel/crashreports" (the XDG cache folder), or
// "Quarnel_crashreports" in the user's private runtime folder when there is
// no cache folder; none when neither exists. Not created.
std::optional<std::filesystem::path> crash_reports_root();

// The local folder of a device: the root joined with the validated UDID, or
// with "_unassigned" for a missing or empty one. Failures: the UDID texts of
// validate_device_udid, "Hedef klasör oluşturulamadı: no cache folder"
// (FILE_WRITE_FAILED beside the text).
Result<std::filesystem::path> device_crash_dir(const std::optional<std::string>& udid);

// Copies the device's reports into `folder` (already made). Every failure
// ends the copy quietly: what was copied stays.
void copy_device_crash_reports(
    std::string_view udid, const std::filesystem::path& folder, const CrashFetchOptions& options = {});

// The copy itself, over a copy service already open: the reports its root
// lists under names that are crash report names and plain names.
void copy_crash_reports_from(
    afc::AfcClient& client, const std::filesystem::path& folder, const CrashFetchOptions& options = {});

// The whole command: the folder made private, the device's reports copied
// when `udid` is given, then the folder's reports, by file name descending.
// Failures: the UDID texts, "Hedef klasör oluşturulamadı: {}" (FILE_WRITE_FAILED
// beside the text), "Günlük
// klasörü okunamadı: {}".
Result<std::vector<CrashReport>> get_device_crash_reports(
    const std::optional<std::string>& udid, const CrashFetchOptions& options = {});

// The text of one copied report, by its final path component. Failures: the
// UDID texts, "Geçersiz dosya adı", "Hata raporu dosyası bulunamadı",
// "Rapor okunamadı: {}" ("stream did not contain valid UTF-8" for a file
// that is not UTF-8).
Result<std::string> get_crash_report_content(
    std::string_view filename, const std::optional<std::string>& udid, const CrashFetchOptions& options = {});

} // namespace quarnel::device::services::crash_reports
