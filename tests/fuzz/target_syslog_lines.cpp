// The system-log relay's bytes, cut into reads at the sizes the first byte
// picks, through the line splitter into the page's bounded buffer.
#include "device/services/syslog/syslog_lines.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel::device::services::syslog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::size_t read_size = std::size_t(data[0]) * 67 + 1;
    auto input = quarnel::fuzz::bytes_of(data + 1, size - 1);
    SyslogLineSplitter splitter;
    SyslogLineBuffer buffer;
    auto generation = buffer.reset();
    if (!generation) std::abort();
    while (!input.empty()) {
        auto read = input.first(std::min(read_size, input.size()));
        input = input.subspan(read.size());
        for (auto& line : splitter.feed(read)) {
            if (line.empty() || line.size() > SyslogLineSplitter::max_line_bytes * 3) std::abort();
            buffer.append(*generation, std::move(line));
        }
    }
    auto lines = buffer.lines();
    if (!lines || lines->size() > SyslogLineBuffer::capacity) std::abort();
    return 0;
}
