/*
 * Serves local files over loopback HTTP, one thread for each connection beside one accepting
 * thread. A caller admits folders, gets a URL from url_for, and the page's request for it comes
 * back through accept_loop to serve_connection, which checks the host, the secret and the folder
 * before it opens the file. m_mutex guards the roots and the set of open connections, which the
 * accepting thread, the connection threads and callers share. Shutdown relies on that set: the
 * destructor wakes the acceptor, shuts the sockets down and waits until the set is empty.
 */
#include "platform/media_server.h"

#include "core/ascii_text.h"
#include "core/handles.h"
#include "core/http_request.h"
#include "core/http_text.h"
#include "core/log.h"
#include "core/percent_decoding.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/media_request.h"
#include "platform/random_bytes.h"
#include "platform/volumes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::media";
// Counts the bytes before the blank line that ends the head.
constexpr std::size_t max_request_head = 8192;
constexpr std::size_t chunk_bytes = 64 * 1024;

// Gathers the differences of all bytes rather than stopping at the first, so the time taken does
// not tell how much of a guess was right. Only a wrong length returns early.
bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Loops because send may take only part of the bytes. False means that the peer is gone or the
// send time-out passed, and the caller should give the connection up.
bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a socket the peer has closed would raise SIGPIPE, which
        // by default ends the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Each line in extra_headers must end in "\r\n" itself, since the format adds only the blank line
// that closes the head. A failed send is ignored because the connection closes after it anyway.
void send_status(int fd, int status, std::string_view extra_headers = {})
{
    send_all(fd,
        fmt::format(
            "HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n{}\r\n",
            status, core::http_reason_phrase(status), extra_headers));
}

} // namespace

std::string percent_encode_path(std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15. A space
    // (0x20) becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : path) {
        if (core::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~'
            || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string media_content_type(std::string_view file_name, std::string_view first_bytes)
{
    if (first_bytes.starts_with("\x1A\x45\xDF\xA3")) return "video/webm";
    // Bytes 4 to 7 name the box and bytes 8 to 11 its brand, hence the 12 bytes needed. The
    // QuickTime brand is padded with two spaces.
    if (first_bytes.size() >= 12 && first_bytes.substr(4, 4) == "ftyp")
        return first_bytes.substr(8, 4) == "qt  " ? "video/quicktime" : "video/mp4";
    if (first_bytes.starts_with("OggS")) return "video/ogg";
    if (first_bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (first_bytes.starts_with("\x89PNG")) return "image/png";
    // Only the text after the last dot counts, in lower case: "clip.old.MOV" gives "mov". Without
    // a dot the extension stays empty and matches no entry.
    auto dot = file_name.rfind('.');
    std::string extension
        = dot == std::string_view::npos ? std::string() : core::ascii_lower(file_name.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
        { "mov", "video/quicktime" },
        { "mp4", "video/mp4" },
        { "m4v", "video/mp4" },
        { "webm", "video/webm" },
        { "ogv", "video/ogg" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "png", "image/png" },
        { "heic", "image/heic" },
        { "gif", "image/gif" },
    };
    for (auto [ext, type] : by_extension)
        if (extension == ext) return std::string(type);
    return "application/octet-stream";
}

// Everything that can fail is set up before the thread starts. Until the server object exists, the
// UniqueFd closes the socket on an early return.
Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaServerOptions options)
{
    // 32 bytes give 64 hex digits, which need no percent-encoding in a URL.
    unsigned char bytes[32];
    if (!fill_random(bytes)) return fail("no random bytes for the media secret");
    std::string secret;
    for (unsigned char b : bytes)
        secret += fmt::format("{:02x}", b);

    core::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.is_open()) return fail(os_error_text(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(os_error_text(errno));
    if (::listen(listener.get(), 32) != 0) return fail(os_error_text(errno));
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(os_error_text(errno));
    // The server owns the listener from here on, so if pipe2 fails its destructor closes it. The
    // wake descriptors are still -1 then and are skipped.
    auto server = std::unique_ptr<MediaServer>(
        new MediaServer(listener.release(), ntohs(address.sin_port), std::move(secret), options));
    if (::pipe2(server->m_wake, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    // Started last, as the loop reads the listener and the wake pipe at once. The raw pointer
    // stays valid because the destructor joins this thread before any member goes away.
    server->m_acceptor = std::thread([raw = server.get()] { raw->accept_loop(); });
    return server;
}

MediaServer::MediaServer(int listener, std::uint16_t port, std::string secret, MediaServerOptions options)
    : m_listener(listener)
    , m_port(port)
    , m_secret(std::move(secret))
    , m_options(options)
{
}

// The order matters: first stop the acceptor so that no connection can be added, then end the open
// ones, then close the descriptors those threads were using.
MediaServer::~MediaServer()
{
    m_stopping = true;
    // The acceptor waits in poll without a time limit and would not notice the flag by itself; a
    // byte in the pipe wakes it.
    if (m_wake[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    }
    if (m_acceptor.joinable()) m_acceptor.join();
    {
        // shutdown makes a blocked recv or send return, while closing is left to each connection's
        // own thread. Under the lock, a number in the set still belongs to its connection. The
        // wait releases the lock so that those threads can erase themselves.
        std::unique_lock lock(m_mutex);
        for (int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
        m_idle.wait(lock, [&] { return m_connections.empty(); });
    }
    // Each has let go of the lock before it ends.
    m_connection_threads.join_all();
    for (int fd : { m_listener, m_wake[0], m_wake[1] })
        if (fd >= 0) ::close(fd);
}

std::string MediaServer::origin() const
{
    return fmt::format("http://127.0.0.1:{}", m_port);
}

Result<void> MediaServer::admit_root(const fs::path& folder)
{
    std::error_code error;
    auto canonical = fs::canonical(folder, error);
    if (error) return fail(os_error_text(error));
    if (!fs::is_directory(canonical, error)) return fail("not a folder");
    // Taken only after the file system calls, so a slow disk does not hold up other threads.
    // Admitting the same folder twice keeps one entry.
    std::lock_guard lock(m_mutex);
    if (std::find(m_roots.begin(), m_roots.end(), canonical) == m_roots.end()) m_roots.push_back(canonical);
    return {};
}

// Gives none both for a path that cannot be resolved and for one outside the roots, so callers
// that must tell these apart test for existence first. They go on with the returned path, whose
// links are already resolved, not with the one they passed in.
std::optional<fs::path> MediaServer::canonical_inside(const fs::path& path) const
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error) return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (const auto& root : m_roots)
        if (path_is_within(canonical, root)) return canonical;
    return std::nullopt;
}

Result<std::string> MediaServer::url_for(const fs::path& file) const
{
    auto shown = core::path_to_utf8_lossy(file);
    if (!file.is_absolute()) return fail(fmt::format("media path {} is not absolute", shown));
    std::error_code error;
    if (!fs::exists(file, error)) return fail(fmt::format("media file {} not found", shown));
    auto canonical = canonical_inside(file);
    if (!canonical) return fail(fmt::format("media path {} is outside the served folders", shown));
    if (!fs::is_regular_file(*canonical, error))
        return fail(fmt::format("media path {} is not a regular file", shown));
    // The canonical path begins with "/", which separates it from the secret.
    return fmt::format("{}/{}{}", origin(), m_secret, percent_encode_path(canonical->native()));
}

void MediaServer::accept_loop()
{
    while (!m_stopping) {
        // Waits for a new connection or for the destructor's byte, whichever comes first.
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error(log_target, "the media server stops: {}", os_error_text(errno));
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The peer may have gone between poll and accept; the loop just waits for the next one.
        if (fd < 0) continue;
        {
            std::lock_guard lock(m_mutex);
            // At the limit the socket is closed without an answer: with the default of 16, a
            // seventeenth connection at the same time gets none. The stop flag is read again
            // because it may have been set since poll returned.
            if (m_connections.size() >= m_options.max_connections || m_stopping) {
                ::close(fd);
                continue;
            }
            // Entered before its thread starts, so that the destructor counts the connection even
            // if the thread has not run yet.
            m_connections.insert(fd);
        }
        m_connection_threads.start([this, fd] {
            serve_connection(fd);
            // Closing and erasing share one lock. Otherwise the system could give the number to a
            // new connection in between, and the erase would remove that one's entry.
            std::lock_guard lock(m_mutex);
            ::close(fd);
            m_connections.erase(fd);
            m_idle.notify_all();
        });
    }
}

void MediaServer::serve_connection(int fd)
{
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The limit
    // holds for each single recv or send, not for the whole request, so a long video may take
    // longer.
    timeval timeout {};
    auto ms = m_options.io_timeout.count();
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    std::string head;
    char buffer[2048];
    // The blank line may arrive split over two reads, so the whole text gathered so far is
    // searched each time.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > max_request_head) return send_status(fd, 400);
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // closed, or the time-out passed
        head.append(buffer, static_cast<std::size_t>(n));
    }
    auto head_end = head.find("\r\n\r\n");
    // The check in the loop runs before a read that can add 2048 bytes, so the head may end past
    // the limit: with 8192 bytes held, the blank line may turn up at 9000.
    if (head_end > max_request_head) return send_status(fd, 400);
    auto request
        = core::parse_request_head(std::string_view(head).substr(0, head_end), max_media_request_fields);
    if (!request) return send_status(fd, 400);
    if (request->method != "GET" && request->method != "HEAD")
        return send_status(fd, 405, "Allow: GET, HEAD\r\n");
    // The match is exact, port included, so "localhost" with the right port is refused too.
    if (request->header("host") != fmt::format("127.0.0.1:{}", m_port)) return send_status(fd, 403);

    // "/SECRET/absolute/path": the secret first, compared in constant time.
    std::string_view target = request->target;
    // Cut before decoding, so that a "?" or "#" in a file name, which url_for writes as "%3F" or
    // "%23", stays part of the path.
    if (auto query = target.find_first_of("?#"); query != std::string_view::npos)
        target = target.substr(0, query);
    if (!target.starts_with('/')) return send_status(fd, 400);
    target.remove_prefix(1);
    auto slash = target.find('/');
    if (slash == std::string_view::npos || !equal_in_constant_time(target.substr(0, slash), m_secret))
        return send_status(fd, 403);
    // The part decoded keeps its leading slash and so is an absolute path. A zero byte is refused
    // because system calls would take the path to end there.
    auto decoded = core::percent_decode(target.substr(slash));
    if (!decoded || decoded->find('\0') != std::string::npos) return send_status(fd, 400);

    std::error_code error;
    if (!fs::exists(*decoded, error)) return send_status(fd, 404);
    auto canonical = canonical_inside(*decoded);
    if (!canonical) {
        log::info(log_target, "refused a media request outside the served folders");
        return send_status(fd, 403);
    }
    // Only a regular file is served (a FIFO would hold the connection), and
    // one this user may not read is refused like one outside the folders.
    auto opened = open_regular(*canonical);
    if (!opened) return send_status(fd, 403);
    core::UniqueFd file = std::move(*opened);
    // The size comes from the open descriptor, not the path, so it belongs to the file being sent
    // even if the path is replaced meanwhile.
    auto status_of_file = open_file_status(file.get());
    if (!status_of_file) return send_status(fd, 403);
    auto size = status_of_file->size;

    char first[16] = {};
    // pread leaves the file position alone. If it fails or the file is empty, the view is empty
    // and the type comes from the extension.
    ssize_t first_count = ::pread(file.get(), first, sizeof first, 0);
    auto type = media_content_type(canonical->filename().native(),
        std::string_view(first, first_count > 0 ? static_cast<std::size_t>(first_count) : 0));

    int status = 200;
    // Both ends are inclusive, so an empty file has no true range; its length is set to 0 below. A
    // Range header on an empty file gets 416.
    ByteRange range { 0, size == 0 ? 0 : size - 1 };
    std::string extra;
    if (auto asked_range = request->header("range")) {
        auto asked = parse_byte_range(*asked_range, size);
        if (!asked) return send_status(fd, 416, fmt::format("Content-Range: bytes */{}\r\n", size));
        range = *asked;
        status = 206;
        extra = fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, size);
    }
    // "bytes=100-199" of a 1000-byte file gives a length of 100 and "Content-Range: bytes
    // 100-199/1000".
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    if (!send_all(fd,
            fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
                        "Cache-Control: no-store\r\nConnection: close\r\n{}\r\n",
                status, core::http_reason_phrase(status), type, length, extra)))
        return;
    // HEAD gets the same headers as GET, including the length, but no body.
    if (request->method == "HEAD") return;

    std::string chunk(chunk_bytes, '\0');
    std::uint64_t offset = range.first;
    std::uint64_t remaining = length;
    // The flag is read between chunks so that shutdown need not wait for the rest of a large file.
    // A body of 150000 bytes goes out as 65536, 65536 and 18928 when no read comes back short.
    while (remaining > 0 && !m_stopping) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        ssize_t n = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the file shrank: the peer sees a short body
        if (!send_all(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return;
        offset += static_cast<std::uint64_t>(n);
        remaining -= static_cast<std::uint64_t>(n);
    }
}

} // namespace quarnel::platform
