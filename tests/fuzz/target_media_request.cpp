// A request head as a local client sends it to the media server, read by the
// request-head reader the media server and the test server share: the
// request line and fields, then the byte range of a file whose size the first
// eight bytes give. A head read has a path target and lower-case field names
// within the bound; a range served lies inside the file.
#include "core/bytes.h"
#include "core/http_request.h"
#include "fuzz_input.h"
#include "platform/media_request.h"

#include <cstdlib>

using namespace quarnel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    std::uint64_t file_size = quarnel::core::load_be64(reinterpret_cast<const char*>(data));
    auto head = quarnel::fuzz::text_of(data + 8, size - 8);
    auto request = quarnel::core::parse_request_head(head, max_media_request_fields);
    if (!request) return 0;
    if (!request->target.starts_with('/') || request->target.find(' ') != std::string::npos) std::abort();
    if (request->headers.size() > max_media_request_fields) std::abort();
    for (const auto& [name, value] : request->headers)
        for (char c : name)
            if (c >= 'A' && c <= 'Z') std::abort();
    if (auto asked = request->header("range")) {
        auto range = parse_byte_range(*asked, file_size);
        if (range && (range->first > range->last || range->last >= file_size)) std::abort();
    }
    return 0;
}
