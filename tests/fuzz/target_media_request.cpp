// A request head as a local client sends it to the media server: the request
// line, the Host and Range fields, and the byte range of a file whose size
// the first eight bytes give. A range served lies inside the file.
#include "core/bytes.h"
#include "fuzz_input.h"
#include "platform/media_request.h"

#include <cstdlib>

using namespace quarnel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    std::uint64_t file_size = quarnel::core::load_be64(reinterpret_cast<const char*>(data));
    auto head = quarnel::fuzz::text_of(data + 8, size - 8);
    auto request = parse_media_request(head);
    if (!request) return 0;
    if (request->range) {
        auto range = parse_byte_range(*request->range, file_size);
        if (range && (range->first > range->last || range->last >= file_size)) std::abort();
    }
    return 0;
}
