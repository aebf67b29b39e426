// Texts from a backup's calendar as the ICS writer receives them: the
// input's NUL-separated pieces are an event's title, notes, place, address
// and the device's name, and every line of the file must stay within 75
// octets and end in CR LF, timed or all-day.
#include "fuzz_input.h"
#include "readers/calendar/ics_export.h"

#include <cstring>

using namespace quarnel::readers::calendar;

namespace {

void check_lines(std::string_view file)
{
    while (!file.empty()) {
        std::size_t end = file.find("\r\n");
        if (end == std::string_view::npos || end > 75) __builtin_trap();
        std::string_view line = file.substr(0, end);
        if (line.find_first_of("\r\n") != std::string_view::npos) __builtin_trap();
        file.remove_prefix(end + 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quarnel::fuzz::Pieces pieces(quarnel::fuzz::text_of(data, size));
    CalendarEvent event;
    event.id = static_cast<std::int64_t>(size);
    event.summary = std::string(pieces.next());
    event.description = std::string(pieces.next());
    event.location_title = std::string(pieces.next());
    event.url = std::string(pieces.next());
    auto device = pieces.next();
    event.all_day = size % 2 == 1;
    if (size >= 8) {
        std::int64_t stamp = 0;
        std::memcpy(&stamp, data, sizeof stamp);
        event.start_date = stamp;
        event.end_date = stamp / 2;
    }
    check_lines(calendar_ics({ event }, device, event.start_date.value_or(0)).text);
    check_lines(folded_ics_line(ics_text_value(event.summary)));
    return 0;
}
