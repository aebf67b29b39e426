// quarnel-testserver: the embedded UI and the real dispatcher over HTTP, for
// the browser tests. A test tool; never installed.
//
//   quarnel-testserver [--dialogs FILE] [--port N]
//
// Listens on 127.0.0.1 only (a free port unless --port), makes a secret token
// for the run and prints "URL http://127.0.0.1:PORT/?token=TOKEN" as its first
// line. Dialogs are answered from FILE as quarnel-invoke does (a path, "cancel",
// "yes" or "no" a line). Ends on SIGINT or SIGTERM.
#include "app/app_context.h"
#include "app/media_access.h"
#include "platform/dialogs.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <openssl/rand.h>
#include <string>
#include <unistd.h>

using namespace quarnel;

namespace {

// The server's stop pipe, for the signal handler (which may only write).
volatile std::sig_atomic_t g_stop_fd = -1;

void on_signal(int)
{
    char byte = 1;
    if (g_stop_fd >= 0) [[maybe_unused]]
        auto written = ::write(g_stop_fd, &byte, 1);
}

int usage()
{
    std::fputs("usage: quarnel-testserver [--dialogs FILE] [--port N]\n", stderr);
    return 2;
}

std::optional<std::string> make_token()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

} // namespace

int main(int argc, char** argv)
{
    testserver::TestServer::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--dialogs" && i + 1 < argc) {
            auto answers = platform::ScriptedDialogs::read_script(argv[++i]);
            if (!answers) {
                std::fprintf(stderr, "quarnel-testserver: cannot read %s\n", argv[i]);
                return 2;
            }
            options.dialog_answers = std::move(*answers);
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535) return usage();
            options.port = static_cast<int>(port);
        } else {
            return usage();
        }
    }
    auto token = make_token();
    if (!token) {
        std::fputs("quarnel-testserver: no random bytes for the token\n", stderr);
        return 1;
    }
    options.token = *token;

    auto context = app::build_app_context(app::embedded_asset_table());
    // The page plays videos from the media server, as in the window.
    auto media = app::start_media_access(context);
    if (!media) {
        std::fprintf(stderr, "quarnel-testserver: %s\n", media.error().text().c_str());
        return 1;
    }
    options.media_server = *media;
    testserver::TestServer server(context, std::move(options));
    if (auto listening = server.listen(); !listening) {
        std::fprintf(stderr, "quarnel-testserver: %s\n", listening.error().text().c_str());
        return 1;
    }
    g_stop_fd = server.stop_fd();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, &on_signal);
    std::signal(SIGTERM, &on_signal);

    std::printf("URL http://127.0.0.1:%d/?token=%s\n", server.port(), token->c_str());
    std::fflush(stdout);
    server.run();
    return 0;
}
