// The update server's reply heads as the updater's HTTPS client reads them,
// a line at a time as libcurl hands them over: interim replies, redirects
// and the final head, each judged by the status its status line gives (200
// without one). A head never grows past its bound, and a body is wanted only
// from a success whose announced length fits.
#include "fuzz_input.h"
#include "housekeeping/update/https_get.h"

#include <charconv>
#include <cstdlib>

using namespace quarnel::housekeeping::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto rest = quarnel::fuzz::text_of(data, size);
    HttpsOptions options;
    options.max_body_bytes = 1 << 20;
    ReplyHead head;
    long status = 200;
    std::size_t read = 0;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        if (line.starts_with("HTTP/")) {
            read = 0;
            auto space = line.find(' ');
            status = 200;
            if (space != std::string_view::npos)
                std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        read += line.size();
        if (!head.read_line(line)) {
            if (read <= ReplyHead::max_header_bytes) std::abort();
            return 0;
        }
        if (!head.ended()) continue;
        auto verdict = head.judge(status, options);
        if (!verdict) return 0;
        if (*verdict == ReplyHead::Verdict::ReadBody) {
            if (status < 200 || status >= 300 || status == 204) std::abort();
            if (head.content_length() && *head.content_length() > options.max_body_bytes) std::abort();
            if (!head.wants_body()) std::abort();
            return 0;
        }
    }
    return 0;
}
