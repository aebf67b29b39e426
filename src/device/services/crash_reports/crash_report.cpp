/*
 * Decides which file names are crash reports and builds a CrashReport from a report's first line
 * or, failing that, from its file name. Both builders start from report_for, which fills in
 * defaults taken from the name, and end with mark_kind, which derives the label and the two flags.
 * parse_ips_header overwrites the defaults with what the JSON header offers in between. No state
 * is kept between calls.
 */
#include "device/services/crash_reports/crash_report.h"

#include "core/ascii_text.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace quarnel::device::services::crash_reports {

namespace {

// The failure text in validate_device_udid spells this number out, so both change together.
constexpr std::size_t max_udid_bytes = 64;

struct KnownBugType {
    std::string_view code;
    std::string_view label;
    bool is_panic;
    bool is_jetsam;
};

// The codes in the "bug_type" of the reports devices write. Systems before
// iOS 15 wrote an app crash as 109 (the text report under a JSON first line)
// rather than 309, and older ones a CPU resource report as 198 and a panic
// as 188: a device that was updated keeps such reports.
constexpr std::array<KnownBugType, 8> known_bug_types { {
    { "309", "Uygulama Çökmesi (App Crash)", false, false },
    { "109", "Uygulama Çökmesi (App Crash)", false, false },
    { "298", "Bellek Aşımı (Jetsam OOM)", false, true },
    { "202", "CPU Kaynak Aşımı", false, false },
    { "198", "CPU Kaynak Aşımı", false, false },
    { "288", "Sistem Anlık Görüntüsü (Stackshot)", false, false },
    { "210", "Çekirdek Çökmesi (Kernel Panic)", true, false },
    { "188", "Çekirdek Çökmesi (Kernel Panic)", true, false },
} };

// A name that is nothing but the suffix also counts: ".ips" has the 4 bytes asked for.
bool ends_with(std::string_view text, std::string_view suffix, std::size_t min_length)
{
    return text.size() >= min_length && text.ends_with(suffix);
}

// "MyApp-2024.ips" gives "MyApp". Without a dash, find returns npos and the whole name is kept,
// extension included.
std::string name_up_to_dash(std::string_view file_name)
{
    return std::string(file_name.substr(0, file_name.find('-')));
}

CrashReport report_for(std::string_view file_name, std::string bug_type)
{
    CrashReport report;
    report.filename = std::string(file_name);
    report.bug_type = std::move(bug_type);
    report.process_name = name_up_to_dash(file_name);
    return report;
}

// Needs `filename` and `bug_type` in their final state, so it runs last. The file name can only
// switch a flag on and never alters the label: "JetsamEvent-1.ips" with an unknown type is flagged
// as jetsam but labelled "Olay Türü (Bilinmiyor)".
void mark_kind(CrashReport& report)
{
    auto label = crash_bug_type_label(report.bug_type);
    report.bug_type_label = std::move(label.label);
    report.is_panic = label.is_panic || report.filename.find("panic") != std::string::npos;
    report.is_jetsam = label.is_jetsam || report.filename.find("Jetsam") != std::string::npos;
}

} // namespace

Result<std::string> validate_device_udid(std::string_view udid)
{
    std::string_view trimmed = core::trim_white_space(udid);
    if (trimmed.empty()) return fail("Cihaz UDID boş olamaz");
    if (trimmed.size() > max_udid_bytes)
        return fail("Cihaz UDID uzunluğu sınırı aşıyor (maksimum 64 karakter)");
    // With "/" and "." ruled out, the result is a single folder name and can't climb to a parent
    // folder.
    bool allowed = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!allowed)
        return fail("Cihaz UDID geçersiz karakterler içeriyor (sadece alfanumerik ve tire izinlidir)");
    return std::string(trimmed);
}

bool is_crash_report_name(std::string_view name)
{
    return ends_with(name, ".ips", 4) || ends_with(name, ".crash", 6) || ends_with(name, ".panic", 6);
}

BugTypeLabel crash_bug_type_label(std::string_view bug_type)
{
    // Codes are compared as text, not as numbers: "0309" is not "309" and would be labelled "Olay
    // Türü (0309)".
    for (const auto& known : known_bug_types)
        if (known.code == bug_type) return { std::string(known.label), known.is_panic, known.is_jetsam };
    return { fmt::format("Olay Türü ({})", bug_type), false, false };
}

// The page's field names differ from the struct's. A fact the header lacked goes out as an empty
// string, not as a missing key.
Json to_json(const CrashReport& report)
{
    return Json {
        { "filename", report.filename },
        { "bugType", report.bug_type },
        { "bugTypeLabel", report.bug_type_label },
        { "timestamp", report.timestamp },
        { "processName", report.process_name },
        { "incidentId", report.incident_id },
        { "osVersion", report.os_version },
        { "fileSizeBytes", report.file_size_bytes },
        { "isPanic", report.is_panic },
        { "isJetsam", report.is_jetsam },
    };
}

std::optional<CrashReport> parse_ips_header(std::string_view first_line, std::string_view file_name)
{
    // The `false` turns exceptions off, so a malformed line yields a discarded value to test for.
    Json header = Json::parse(first_line, nullptr, false);
    if (header.is_discarded()) return std::nullopt;

    CrashReport report = report_for(file_name, std::string(unknown_bug_type));
    // Gives a pointer into `header`, or null when the key is absent or its value is no string: a
    // numeric 309 is passed over and the default stays. A line holding a JSON value other than an
    // object, such as 42, still produces a report, made of defaults.
    auto text_of = [&](std::string_view key) -> const std::string* {
        if (!header.is_object()) return nullptr;
        auto found = header.find(key);
        return found != header.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    if (auto value = text_of("bug_type")) report.bug_type = *value;
    if (auto value = text_of("timestamp")) report.timestamp = *value;
    if (auto value = text_of("incident_id")) report.incident_id = *value;
    if (auto value = text_of("os_version")) report.os_version = *value;
    // The first key that holds a string wins, even an empty one; with none of them, the name cut
    // from the file name remains.
    for (std::string_view key : { "procName", "app_name", "name" })
        if (auto value = text_of(key)) {
            report.process_name = *value;
            break;
        }
    mark_kind(report);
    return report;
}

CrashReport fallback_crash_report(std::string_view file_name)
{
    CrashReport report = report_for(file_name, std::string(unknown_bug_type));
    mark_kind(report);
    return report;
}

} // namespace quarnel::device::services::crash_reports
