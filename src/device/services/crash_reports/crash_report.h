// Crash reports as the page lists them: which files are reports, the facts
// of a report's first line, the labels of its kind, and the check of a UDID
// before it names a local folder. Pure; any thread.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::crash_reports {

// The UDID trimmed of Unicode white space, when it is 1 to 64 bytes of ASCII
// letters, digits and "-". Failures, checked in this order: "Cihaz UDID boş
// olamaz", "Cihaz UDID uzunluğu sınırı aşıyor (maksimum 64 karakter)",
// "Cihaz UDID geçersiz karakterler içeriyor (sadece alfanumerik ve tire
// izinlidir)".
Result<std::string> validate_device_udid(std::string_view udid);

// A report's file name ends in ".ips" (4 bytes or longer), ".crash" or
// ".panic" (6 bytes or longer); case-sensitive.
bool is_crash_report_name(std::string_view name);

struct BugTypeLabel {
    std::string label;
    bool is_panic = false;
    bool is_jetsam = false;
};

// The label of a header's "bug_type" code, in Turkish with the English
// name in brackets where it has one (the codes devices write: 309, and 109
// before iOS 15, an app crash; 298 a Jetsam memory event; 202, earlier 198, a
// CPU resource report; 288 a stackshot; 210, earlier 188, a kernel panic);
// any other text gives "Olay Türü ({})".
BugTypeLabel crash_bug_type_label(std::string_view bug_type);

inline constexpr std::string_view unknown_bug_type = "Bilinmiyor";

struct CrashReport {
    std::string filename;
    std::string bug_type { unknown_bug_type };
    std::string bug_type_label;
    std::string timestamp;
    std::string process_name;
    std::string incident_id;
    std::string os_version;
    std::uint64_t file_size_bytes = 0;
    bool is_panic = false;
    bool is_jetsam = false;
};

Json to_json(const CrashReport& report);

// The report built from the first line of `file_name` (the line feed may be
// included), or none when the line is not one JSON value. The header's
// string values of "bug_type", "timestamp", "incident_id" and "os_version"
// are taken; the process name is "procName", else "app_name", else "name"
// (current devices write the latter two), else the file name up to its first
// "-". The size is left at 0.
std::optional<CrashReport> parse_ips_header(std::string_view first_line, std::string_view file_name);

// The report of a file whose first line cannot be read as a header: the
// kind from the file name alone.
CrashReport fallback_crash_report(std::string_view file_name);

} // namespace quarnel::device::services::crash_reports
