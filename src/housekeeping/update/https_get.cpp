#include "housekeeping/update/https_get.h"

#include "core/handles.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarnel::housekeeping::update {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_header_bytes = 64 << 10;
constexpr int max_redirects = 5;
constexpr std::string_view too_slow = "the update server took too long to answer";
constexpr std::string_view too_large = "the reply of the update server is too large";
constexpr std::string_view not_http = "the reply of the update server is not valid HTTP";

std::string openssl_error_text()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string("unknown error") : text;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when the
// server has reset the connection. The signal is held back on this thread for
// the exchange and one that arrived meanwhile is taken before it is let go.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            timespec now {};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_pipe {};
    sigset_t m_previous {};
    bool m_was_pending = false;
};

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until the socket can be read or written; false at the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd entry { fd, events, 0 };
        int ready = ::poll(&entry, 1, left);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

Result<core::UniqueFd> connect_tcp(const HttpsUrl& url, Clock::time_point deadline)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    auto port = std::to_string(url.port);
    if (int error = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); error != 0)
        return fail(fmt::format("could not connect to {}: {}", url.host, ::gai_strerror(error)));
    std::unique_ptr<addrinfo, core::CFree<::freeaddrinfo>> addresses(found);
    std::string reason = "no address";
    for (auto* address = addresses.get(); address; address = address->ai_next) {
        core::UniqueFd fd(::socket(
            address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
        if (!fd.is_open()) {
            reason = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            reason = std::strerror(errno);
            continue;
        }
        if (!wait_for(fd.get(), POLLOUT, deadline)) return fail(std::string(too_slow));
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return fd;
        reason = std::strerror(error);
    }
    return fail(fmt::format("could not connect to {}: {}", url.host, reason));
}

// One TLS connection on a non-blocking socket; every call waits at most until
// the deadline.
class TlsConnection {
public:
    static Result<TlsConnection> open(
        const HttpsUrl& url, const HttpsOptions& options, Clock::time_point deadline)
    {
        auto fd = QZ_TRY(connect_tcp(url, deadline));
        ERR_clear_error();
        core::SslCtxHandle context(SSL_CTX_new(TLS_client_method()));
        if (!context)
            return fail(fmt::format("TLS handshake with {} failed: {}", url.host, openssl_error_text()));
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        int loaded = options.ca_file
            ? SSL_CTX_load_verify_locations(context.get(), options.ca_file->c_str(), nullptr)
            : SSL_CTX_set_default_verify_paths(context.get());
        if (loaded != 1)
            return fail(fmt::format("TLS handshake with {} failed: {}", url.host, openssl_error_text()));
        core::SslHandle ssl(SSL_new(context.get()));
        if (!ssl)
            return fail(fmt::format("TLS handshake with {} failed: {}", url.host, openssl_error_text()));
        unsigned char ip[16];
        bool is_address = ::inet_pton(AF_INET, url.host.c_str(), ip) == 1
            || ::inet_pton(AF_INET6, url.host.c_str(), ip) == 1;
        bool named = is_address
            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), url.host.c_str()) == 1
            : SSL_set_tlsext_host_name(ssl.get(), url.host.c_str()) == 1
                && SSL_set1_host(ssl.get(), url.host.c_str()) == 1;
        if (!named || SSL_set_fd(ssl.get(), fd.get()) != 1)
            return fail(fmt::format("TLS handshake with {} failed: {}", url.host, openssl_error_text()));
        TlsConnection connection(std::move(fd), std::move(context), std::move(ssl));
        for (;;) {
            int done = SSL_connect(connection.m_ssl.get());
            if (done == 1) break;
            auto waited = connection.wait(done, deadline);
            if (!waited) {
                long verify = SSL_get_verify_result(connection.m_ssl.get());
                std::string reason
                    = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : waited.error().text();
                return fail(fmt::format("TLS handshake with {} failed: {}", url.host, reason));
            }
        }
        return connection;
    }

    Result<void> write_all(std::string_view bytes, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            int wrote = SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
            if (wrote > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(wrote));
                continue;
            }
            QZ_TRY_VOID(wait(wrote, deadline));
        }
        return {};
    }

    // Some bytes, or none at the end of the stream.
    Result<std::size_t> read_some(char* into, std::size_t size, Clock::time_point deadline)
    {
        for (;;) {
            int got = SSL_read(m_ssl.get(), into, static_cast<int>(size));
            if (got > 0) return static_cast<std::size_t>(got);
            int error = SSL_get_error(m_ssl.get(), got);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            QZ_TRY_VOID(wait(got, deadline));
        }
    }

private:
    TlsConnection(core::UniqueFd fd, core::SslCtxHandle context, core::SslHandle ssl)
        : m_fd(std::move(fd))
        , m_context(std::move(context))
        , m_ssl(std::move(ssl))
    {
    }

    // After an SSL call returned `result`: waits for the socket when OpenSSL
    // asks to, fails otherwise.
    Result<void> wait(int result, Clock::time_point deadline)
    {
        int error = SSL_get_error(m_ssl.get(), result);
        short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            std::string text
                = error == SSL_ERROR_SYSCALL && errno != 0 ? std::strerror(errno) : openssl_error_text();
            ERR_clear_error();
            return fail(text);
        }
        if (!wait_for(m_fd.get(), events, deadline)) return fail(std::string(too_slow));
        return {};
    }

    core::UniqueFd m_fd;
    core::SslCtxHandle m_context;
    core::SslHandle m_ssl;
};

// Reads the reply through the connection, with what was read past the headers
// kept for the body.
class ReplyReader {
public:
    ReplyReader(TlsConnection& connection, Clock::time_point deadline)
        : m_connection(connection)
        , m_deadline(deadline)
    {
    }

    // More bytes into the buffer; false at the end of the stream.
    Result<bool> fill()
    {
        char chunk[16384];
        auto got = QZ_TRY(m_connection.read_some(chunk, sizeof chunk, m_deadline));
        if (got == 0) return false;
        m_buffer.append(chunk, got);
        return true;
    }

    Result<std::string> read_headers()
    {
        for (;;) {
            if (auto end = m_buffer.find("\r\n\r\n"); end != std::string::npos) {
                std::string headers = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 4);
                return headers;
            }
            if (m_buffer.size() > max_header_bytes) return fail(std::string(too_large));
            if (!QZ_TRY(fill())) return fail(std::string(not_http));
        }
    }

    // A line of the chunked framing, without its CRLF.
    Result<std::string> read_line()
    {
        for (;;) {
            if (auto end = m_buffer.find("\r\n"); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (m_buffer.size() > 1024) return fail(std::string(not_http));
            if (!QZ_TRY(fill())) return fail(std::string(not_http));
        }
    }

    // Up to `limit` bytes of the body (less only at the end of the stream).
    Result<std::string> take(std::size_t limit)
    {
        if (m_buffer.empty() && !QZ_TRY(fill())) return std::string();
        std::size_t count = std::min(limit, m_buffer.size());
        std::string out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return out;
    }

private:
    TlsConnection& m_connection;
    Clock::time_point m_deadline;
    std::string m_buffer;
};

struct ReplyHead {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    std::string location;
};

Result<ReplyHead> parse_head(std::string_view headers)
{
    ReplyHead head;
    auto line_end = headers.find("\r\n");
    auto status_line = headers.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ')
        return fail(std::string(not_http));
    auto code = status_line.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + 3, head.status).ec != std::errc() || head.status < 100)
        return fail(std::string(not_http));
    while (line_end != std::string_view::npos) {
        headers.remove_prefix(line_end + 2);
        line_end = headers.find("\r\n");
        auto line = headers.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = lower(line.substr(0, colon));
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (name == "content-length") {
            std::uint64_t length = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec != std::errc() || end != value.data() + value.size()) return fail(std::string(not_http));
            head.content_length = length;
        } else if (name == "transfer-encoding") {
            head.chunked = lower(value).find("chunked") != std::string::npos;
        } else if (name == "location") {
            head.location = std::string(value);
        }
    }
    return head;
}

Result<void> read_body(
    ReplyReader& reader, const ReplyHead& head, const HttpsOptions& options, const BodySink& sink)
{
    std::uint64_t received = 0;
    auto deliver = [&](std::string_view chunk) -> Result<void> {
        received += chunk.size();
        if (received > options.max_body_bytes) return fail(std::string(too_large));
        return sink(chunk);
    };
    if (head.chunked) {
        for (;;) {
            auto line = QZ_TRY(reader.read_line());
            std::uint64_t size = 0;
            auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
            if (ec != std::errc() || end == line.data()) return fail(std::string(not_http));
            if (size == 0) return {};
            if (received + size > options.max_body_bytes) return fail(std::string(too_large));
            while (size > 0) {
                auto part
                    = QZ_TRY(reader.take(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 16))));
                if (part.empty()) return fail(std::string(not_http));
                size -= part.size();
                QZ_TRY_VOID(deliver(part));
            }
            if (!QZ_TRY(reader.read_line()).empty()) return fail(std::string(not_http));
        }
    }
    if (head.content_length) {
        if (*head.content_length > options.max_body_bytes) return fail(std::string(too_large));
        std::uint64_t left = *head.content_length;
        while (left > 0) {
            auto part = QZ_TRY(reader.take(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 16))));
            if (part.empty()) return fail("the update server closed the connection early");
            left -= part.size();
            QZ_TRY_VOID(deliver(part));
        }
        return {};
    }
    for (;;) {
        auto part = QZ_TRY(reader.take(1 << 16));
        if (part.empty()) return {};
        QZ_TRY_VOID(deliver(part));
    }
}

// The next URL of a redirect: absolute https, or a path on the same server.
Result<std::string> redirect_target(const HttpsUrl& from, const std::string& location)
{
    if (location.starts_with("/") && !location.starts_with("//"))
        return fmt::format("https://{}:{}{}",
            from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host, from.port,
            location);
    QZ_TRY(parse_https_url(location));
    return location;
}

} // namespace

Result<HttpsUrl> parse_https_url(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
        return fail(fmt::format("the URL {} is not an https URL", url));
    auto invalid = [&] { return fail(fmt::format("the URL {} is not valid", url)); };
    auto rest = url.substr(scheme.size());
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return invalid();
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    auto target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid();
    HttpsUrl out;
    std::string_view port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        out.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid();
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return invalid();
    if (!port.empty() || authority.back() == ':') {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0
            || value > 65535)
            return invalid();
        out.port = static_cast<std::uint16_t>(value);
    }
    out.target = target.empty() ? std::string("/")
        : target.front() == '?' ? "/" + std::string(target)
                                : std::string(target);
    return out;
}

Result<HttpsReply> https_get(
    std::string_view first_url, const HttpsOptions& options, const BodyStart& start, const BodySink& sink)
{
    auto deadline = Clock::now() + options.timeout;
    SigpipeHeld held;
    std::string url(first_url);
    for (int hop = 0; hop <= max_redirects; ++hop) {
        auto target = QZ_TRY(parse_https_url(url));
        auto connection = QZ_TRY(TlsConnection::open(target, options, deadline));
        bool bracket = target.host.find(':') != std::string::npos;
        std::string host = bracket ? "[" + target.host + "]" : target.host;
        if (target.port != 443) host += fmt::format(":{}", target.port);
        std::string request = fmt::format(
            "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\n", target.target, host, options.user_agent);
        if (!options.accept.empty()) request += fmt::format("Accept: {}\r\n", options.accept);
        request += "Connection: close\r\n\r\n";
        QZ_TRY_VOID(connection.write_all(request, deadline));
        ReplyReader reader(connection, deadline);
        auto head = QZ_TRY(parse_head(QZ_TRY(reader.read_headers())));
        bool redirect = head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307
            || head.status == 308;
        if (redirect && !head.location.empty()) {
            url = QZ_TRY(redirect_target(target, head.location));
            continue;
        }
        HttpsReply reply { head.status, head.content_length, {} };
        // Only a success has a body worth reading; a 204 has none.
        if (head.status < 200 || head.status >= 300 || head.status == 204) return reply;
        if (start) start(head.content_length);
        if (sink) {
            QZ_TRY_VOID(read_body(reader, head, options, sink));
        } else {
            QZ_TRY_VOID(read_body(reader, head, options, [&](std::string_view chunk) -> Result<void> {
                reply.body.append(chunk);
                return {};
            }));
        }
        return reply;
    }
    return fail("too many redirects");
}

} // namespace quarnel::housekeeping::update
