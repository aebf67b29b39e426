// The first line of a crash report copied from the device, and its file name
// (the input's second NUL-separated piece), up to the JSON the page receives.
#include "device/services/crash_reports/crash_report.h"
#include "fuzz_input.h"

using namespace quarnel::device::services::crash_reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quarnel::fuzz::Pieces pieces(quarnel::fuzz::text_of(data, size));
    std::string_view line = pieces.next();
    std::string_view name = pieces.next();
    if (auto report = parse_ips_header(line, name))
        (void)to_json(*report).dump(-1, ' ', false, quarnel::Json::error_handler_t::replace);
    (void)to_json(fallback_crash_report(name)).dump(-1, ' ', false, quarnel::Json::error_handler_t::replace);
    (void)is_crash_report_name(name);
    (void)validate_device_udid(line);
    return 0;
}
