#include "core/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quarnel::core {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant)
{
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(instant);
    auto nanos = duration_cast<nanoseconds>(instant - seconds).count();
    std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(system_clock::to_time_t(seconds)));
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            text += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            text += fmt::format(".{:06}", nanos / 1000);
        else
            text += fmt::format(".{:09}", nanos);
    }
    return text + "+00:00";
}

std::string rfc3339_utc_now()
{
    return format_rfc3339_utc(std::chrono::system_clock::now());
}

} // namespace quarnel::core
