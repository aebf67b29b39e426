// A request as a browser sends it to the browser-test server, written into
// a real socket pair and read back by the server's reader: the head, the
// body by its Content-Length, then the query, header and cookie lookups.
#include "../../tools/quarnel-testserver/http.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarnel::testserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // More than a socket's buffer takes would block the write.
    if (size > 64 * 1024) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int buffer = 256 * 1024;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::send(fds[0], data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    HttpLimits limits;
    limits.max_body_bytes = 32 * 1024;
    limits.read_time = std::chrono::milliseconds(200);
    ReadOutcome outcome = read_request(fds[1], limits);
    if (outcome.request) {
        const HttpRequest& request = *outcome.request;
        if (request.body.size() > limits.max_body_bytes) std::abort();
        (void)request.header("host");
        (void)request.header("content-type");
        (void)request.query_value("token");
        (void)request.query_value("path");
        (void)request.cookie("quarnel_token");
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
