// The media server as the page's player reaches it: one request over a real
// connection to 127.0.0.1, its head and whatever follows it, with the texts
// "@SECRET@", "@HOST@" and "@FILE@" of the input standing for the run's
// secret, the server's address and the path of a file it serves. The reply
// is an HTTP reply; one that serves bytes (200, 206) answers a request that
// carried the secret, and never holds more of the file than the file has.
#include "fuzz_input.h"
#include "platform/media_server.h"
#include "temporary_folder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

struct Served {
    std::unique_ptr<platform::MediaServer> server;
    std::string secret;
    fs::path file;
    std::size_t file_size = 0;
};

const Served& served()
{
    static quarnel::testing::TemporaryFolder folder("fuzz-media");
    static Served made = [] {
        Served s;
        const fs::path& root = folder.path();
        s.file = root / "clip.mov";
        std::string content(3000, 'v');
        std::ofstream(s.file, std::ios::binary) << content;
        s.file_size = content.size();
        platform::MediaServerOptions options;
        options.io_timeout = std::chrono::milliseconds(200);
        auto started = platform::MediaServer::start(options);
        if (!started || !(*started)->admit_root(root)) std::abort();
        s.server = std::move(*started);
        auto url = s.server->url_for(s.file);
        if (!url) std::abort();
        auto after_origin = url->substr(s.server->origin().size() + 1);
        s.secret = after_origin.substr(0, after_origin.find('/'));
        return s;
    }();
    return made;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& s = served();
    std::string request(fuzz::text_of(data, size));
    bool has_secret = request.find("@SECRET@") != std::string::npos;
    replace_all(request, "@SECRET@", s.secret);
    replace_all(request, "@HOST@", fmt::format("127.0.0.1:{}", s.server->port()));
    replace_all(request, "@FILE@", s.file.native());
    has_secret = has_secret || request.find(s.secret) != std::string::npos;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // libFuzzer's alarm for its time-out interrupts the calls below (EINTR).
    for (std::size_t at = 0; at < request.size();) {
        auto sent = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break; // the server closed early: it answered already
        at += static_cast<std::size_t>(sent);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd wait { fd, POLLIN, 0 };
        // The server must answer or close; libFuzzer's own time-out (10 s) tells a hang.
        int ready = ::poll(&wait, 1, 30000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) std::abort();
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (reply.empty()) return 0; // closed without a word (too many at once, a reset)
    if (!reply.starts_with("HTTP/1.1 ")) std::abort();
    bool serves = reply.starts_with("HTTP/1.1 200") || reply.starts_with("HTTP/1.1 206");
    if (serves && !has_secret) std::abort();
    auto body = reply.find("\r\n\r\n");
    if (serves && body != std::string::npos && reply.size() - body - 4 > s.file_size) std::abort();
    return 0;
}
