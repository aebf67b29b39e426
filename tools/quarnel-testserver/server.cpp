/*
 * Serves the embedded page and the command bridge over loopback HTTP, with one thread and one
 * request for each connection. run polls the listening socket and a wake pipe; serve reads the
 * request, and answer checks the token and routes it to a command, an asset, a test route or the
 * event stream. Events of the headless application go into a bounded queue for each open stream,
 * which that connection's thread writes out. Once woken to stop, run closes the streams, shuts the
 * sockets down and joins the threads. listen must succeed before run.
 */
#include "server.h"

#include "app/app_services.h"
#include "app/asset_service.h"
#include "commands/bridge_protocol.h"
#include "commands/dispatcher.h"
#include "core/http_text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarnel::commands;
using namespace quarnel::shell::headless;

namespace quarnel::testserver {

namespace {

constexpr std::string_view token_header = "x-quarnel-token";
constexpr std::string_view token_cookie = "quarnel_token";
constexpr std::string_view token_query = "token";
constexpr auto invoke_limit = std::chrono::minutes(10);
// A quiet stream writes a comment line after this long, which also shows whether the peer has
// gone.
constexpr auto stream_ping = std::chrono::seconds(15);

// Compares without stopping at the first difference, so the time taken tells
// nothing about how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // XOR gives 0 for equal bytes and OR keeps a bit once it differed: 'a' against 'c' leaves 2,
    // which later equal bytes do not clear.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

HttpResponse json_response(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse text_response(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
}

// Reads and drops what the peer still sends, for at most a second and a megabyte.
void drain(int fd)
{
    auto deadline = Clock::now() + std::chrono::seconds(1);
    char buffer[8192];
    std::size_t total = 0;
    // Checked before the read, so the total may pass the megabyte by less than one buffer.
    while (total < (1u << 20)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        total += static_cast<std::size_t>(n);
    }
}

} // namespace

// The list and the connection's thread share the stream, so a copy that publish has taken stays
// valid after close removes it from the list.
std::shared_ptr<EventStreams::Stream> EventStreams::open()
{
    auto stream = std::make_shared<Stream>();
    std::lock_guard lock(m_mutex);
    m_streams.push_back(stream);
    return stream;
}

// The list's lock is released before the stream's is taken. publish and close_all do the same, so
// the two are not nested and cannot deadlock against each other.
void EventStreams::close(const std::shared_ptr<Stream>& stream)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_streams, stream);
    }
    std::lock_guard lock(stream->mutex);
    stream->closed = true;
    stream->changed.notify_all();
}

void EventStreams::publish(const std::string& message)
{
    // Works on a copy of the list, so that opening or closing a stream need not wait while the
    // messages are handed out.
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(m_mutex);
        streams = m_streams;
    }
    for (const auto& stream : streams) {
        std::lock_guard lock(stream->mutex);
        // A reader that stopped reading is cut off rather than queued for ever.
        if (stream->messages.size() >= max_queued)
            stream->closed = true;
        else
            stream->messages.push_back(message);
        // Needed in both cases: the reader must wake to see that it was closed as well as to fetch
        // a message.
        stream->changed.notify_all();
    }
}

void EventStreams::close_all()
{
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the list keeps later events away from these streams. The close that each reader
        // still makes then finds nothing to erase, which does no harm.
        streams.swap(m_streams);
    }
    for (const auto& stream : streams) {
        std::lock_guard lock(stream->mutex);
        stream->closed = true;
        stream->changed.notify_all();
    }
}

// Nothing restarts: the request is logged and kept for the state route, where a test can read it
// while the server goes on. request_exit does the same with its code, so 3 is kept as "exit:3".
void RecordingHost::request_restart()
{
    std::fputs("quarnel-testserver: the page asked for a restart\n", stderr);
    std::lock_guard lock(m_mutex);
    m_requests.push_back("restart");
}

void RecordingHost::request_exit(int code)
{
    std::fprintf(stderr, "quarnel-testserver: the page asked to exit with %d\n", code);
    std::lock_guard lock(m_mutex);
    m_requests.push_back(fmt::format("exit:{}", code));
}

std::vector<std::string> RecordingHost::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

TestServer::TestServer(const app::AppContext& context, Options options)
    : m_context(context)
    , m_options(std::move(options))
{
    // The callback holds a plain pointer to this server, so no event may be emitted once the
    // server is destroyed.
    m_app = std::make_shared<HeadlessApplication>(
        m_options.dialog_answers,
        [this](std::string_view event, const Json& payload) {
            m_streams.publish(commands::bridge_event_text(event, payload));
        },
        app::make_app_services(m_options.media_server));
    m_host = std::make_shared<RecordingHost>(m_app);
}

// Expects run to have returned, if it was called: the connection threads use this object and are
// joined there.
TestServer::~TestServer()
{
    if (m_listen_fd >= 0) ::close(m_listen_fd);
    for (int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

// Call it once. After a failure the descriptors opened so far stay in the members, and the
// destructor closes them; a second call would overwrite them.
Result<void> TestServer::listen()
{
    // Non-blocking, so that a stop request meeting a full pipe returns at once instead of hanging.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(fmt::format("pipe: {}", std::strerror(errno)));
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never any other interface
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    // A server started again on the port of one that just ended (a test of a
    // restart) binds it while that one's closed connections wait out their
    // time; Linux lets it only when both sockets asked for it.
    int reuse = 1;
    if (::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail(fmt::format("setsockopt: {}", std::strerror(errno)));
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(fmt::format("bind 127.0.0.1:{}: {}", m_options.port, std::strerror(errno)));
    if (::listen(m_listen_fd, 64) != 0) return fail(fmt::format("listen: {}", std::strerror(errno)));
    // With port 0 the system chose a free port at bind; this reads back which one, for m_port.
    socklen_t length = sizeof address;
    if (::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(fmt::format("getsockname: {}", std::strerror(errno)));
    m_port = ntohs(address.sin_port);
    return {};
}

void TestServer::stop()
{
    // Set before the byte is written, so whoever the pipe wakes already finds the flag set.
    m_stopping = true;
    if (m_wake[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    }
}

void TestServer::reap(bool all)
{
    std::list<Connection> done;
    {
        std::lock_guard lock(m_connections_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // Taken before the splice, which moves the node into the other list; stepping on from
            // it afterwards would walk that list instead.
            auto next = std::next(it);
            // Splicing moves the node without copying it, so the reference its thread holds stays
            // good.
            if (all || it->finished) done.splice(done.end(), m_connections, it);
            it = next;
        }
    }
    // Joined outside the lock, as a thread may take a while to end.
    for (auto& connection : done) {
        if (all) ::shutdown(connection.fd, SHUT_RDWR);
        // The join comes before the close: otherwise the number could be given to a new connection
        // while the old thread still uses it.
        connection.thread.join();
        ::close(connection.fd);
    }
}

void TestServer::run()
{
    while (!m_stopping) {
        pollfd fds[2] = { { m_listen_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        // The timeout lets finished connections be collected and the flag be checked even when
        // nobody connects.
        int ready = ::poll(fds, 2, 1000);
        // Runs ahead of the limit check below, so connections already finished do not take up
        // places.
        reap(false);
        // After an interrupted poll both revents are still 0, so the loop simply goes round again.
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_connections_mutex);
        if (m_connections.size() >= max_connections) {
            (void)write_response(fd, text_response(503, "too many connections"));
            ::close(fd);
            continue;
        }
        // A list keeps its elements in place as others come and go, which lets the thread hold a
        // reference to this one.
        auto& connection = m_connections.emplace_back();
        // Must be set before the thread starts, as serve reads from it at once.
        connection.fd = fd;
        connection.thread = std::thread([this, &connection] { serve(connection); });
    }
    // Set here too, because the pipe can be written without a call of stop. Threads waiting in
    // invoke watch this flag, and the join below waits for them.
    m_stopping = true;
    // Stream threads sleep on a condition variable, which shutting down their sockets would not
    // wake.
    m_streams.close_all();
    {
        // Wake the connections blocked in a read or write.
        std::lock_guard lock(m_connections_mutex);
        for (auto& connection : m_connections)
            ::shutdown(connection.fd, SHUT_RDWR);
    }
    reap(true);
}

void TestServer::serve(Connection& connection)
{
    auto outcome = read_request(connection.fd, m_limits);
    if (!outcome.request) {
        // Status 0 means that the peer is gone or silent, so nothing is sent.
        if (outcome.status)
            (void)write_response(connection.fd,
                text_response(outcome.status, std::string(core::http_reason_phrase(outcome.status))));
    } else {
        // Set when stream_events has written to the socket itself; a second response must not
        // follow on it.
        bool streamed = false;
        auto response = answer(*outcome.request, connection.fd, streamed);
        if (!streamed) (void)write_response(connection.fd, response, outcome.request->method == "HEAD");
    }
    // One request a connection: end it now, so the peer need not wait for the
    // accept loop to close the socket, and drain what the peer still sends so
    // that closing does not reset the connection under the answer.
    ::shutdown(connection.fd, SHUT_WR);
    drain(connection.fd);
    // The last use of the connection here: from now on reap may join this thread, close the socket
    // and destroy the element.
    connection.finished = true;
}

bool TestServer::has_token(const HttpRequest& request) const
{
    const std::string& token = m_options.token;
    // A header, if present, decides alone: a wrong one is refused even beside a right cookie. A
    // wrong cookie still falls through to the query, so a browser that kept the cookie of an
    // earlier run gets in with the new token in the URL.
    if (auto value = request.header(token_header)) return same_secret(*value, token);
    if (auto value = request.cookie(token_cookie); value && same_secret(*value, token)) return true;
    if (request.method == "GET" || request.method == "HEAD")
        if (auto value = request.query_value(token_query); value && same_secret(*value, token)) return true;
    return false;
}

HttpResponse TestServer::answer(const HttpRequest& request, int fd, bool& streamed)
{
    // Comes before the routing, so without the token even an unknown route answers 403, not 404.
    if (!has_token(request)) return text_response(403, "Forbidden: this server needs the token of its run");
    const std::string& path = request.path;
    const std::string& method = request.method;
    auto only = [&](std::string_view wanted) { return method == wanted; };
    if (path == "/__quarnel/hello")
        return only("GET") ? json_response(200, R"({"transport":"testserver"})")
                           : text_response(405, "GET only");
    if (path == "/__quarnel/invoke") return only("POST") ? invoke(request) : text_response(405, "POST only");
    if (path == "/__quarnel/events") {
        if (!only("GET")) return text_response(405, "GET only");
        streamed = true;
        stream_events(fd);
        return {};
    }
    if (path == "/__quarnel/test/emit") return only("POST") ? emit(request) : text_response(405, "POST only");
    if (path == "/__quarnel/test/state") return only("GET") ? state() : text_response(405, "GET only");
    // Keeps unknown names under the prefix from being looked up as assets.
    if (path.starts_with("/__quarnel/")) return text_response(404, "no such route");
    if (method == "GET" || method == "HEAD") return page(request);
    return text_response(405, "GET or HEAD only");
}

HttpResponse TestServer::invoke(const HttpRequest& request)
{
    auto call = commands::parse_bridge_call(request.body);
    // Still status 200: a call that cannot be read is answered in the same envelope as a failed
    // command. Other statuses tell of the server itself, such as 503 while it stops.
    if (!call) return json_response(200, commands::bridge_reply_text({ false, call.error().text() }));
    // Shared with the responder, as this method may give up before the command answers; a late
    // answer then still finds a live promise.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<CommandResponder>(
        call->cmd, [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    // The page of this server is the application's own content, in the window "main".
    app::CallOrigin origin { m_context.grant.window_label, true };
    app::route_page_call(m_context, origin, std::move(*call), m_app, m_host, &dispatch_command, responder);
    auto deadline = Clock::now() + invoke_limit;
    // Waits in short steps so that a stop is noticed within about 200 ms instead of at the
    // ten-minute limit.
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (m_stopping) return text_response(503, "the server is stopping");
        if (Clock::now() >= deadline) return text_response(504, "the command did not answer in time");
    }
    return json_response(200, commands::bridge_reply_text(future.get()));
}

HttpResponse TestServer::emit(const HttpRequest& request)
{
    // Without exceptions, bad JSON comes back as a discarded value, which the check below turns
    // into a 400.
    auto message = Json::parse(request.body, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("event")
        || !message["event"].is_string())
        return text_response(400, R"(the body must be {"event": NAME, "payload": VALUE})");
    // A missing payload becomes null, so {"event":"x"} is a valid body.
    Json payload = message.contains("payload") ? message["payload"] : Json(nullptr);
    m_app->emit(message["event"].get<std::string>(), payload);
    return json_response(200, R"({"ok":null})");
}

HttpResponse TestServer::state() const
{
    Json body;
    body["opened"] = m_app->recording_opener().opened();
    body["dialogs"] = m_app->scripted_dialogs().opened();
    body["dialogButtons"] = m_app->scripted_dialogs().buttons();
    body["process"] = m_host->requests();
    return json_response(200, encode_json(body));
}

// The query is checked again for the cookie, since has_token may have let the request in by header
// or cookie. Without the right token in its query, a request gets its asset but no Set-Cookie.
HttpResponse TestServer::page(const HttpRequest& request)
{
    auto served = app::serve_asset(
        m_context.assets, request.target, m_context.config.security.content_security_policy);
    if (!served) return text_response(404, served.error().text());
    HttpResponse response;
    response.content_type = served->content_type;
    response.body = std::move(served->body);
    if (served->content_security_policy)
        response.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
    // A page opened with the token keeps it as a cookie for its later requests
    // (the event stream cannot send a header).
    if (auto value = request.query_value(token_query); value && same_secret(*value, m_options.token))
        response.headers.emplace_back("Set-Cookie",
            fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", token_cookie, m_options.token));
    return response;
}

void TestServer::stream_events(int fd)
{
    // Opened before the head is written, so events published meanwhile are queued and not lost.
    auto stream = m_streams.open();
    // There is no Content-Length: the stream lasts until the connection ends. Lines that begin
    // with a colon are comments, which an event stream's reader ignores.
    bool alive = write_all(fd,
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n: connected\n\n");
    while (alive) {
        std::deque<std::string> messages;
        {
            std::unique_lock lock(stream->mutex);
            bool woke = stream->changed.wait_for(
                lock, stream_ping, [&] { return stream->closed || !stream->messages.empty(); });
            // Looked at before the queue, so messages still waiting are dropped when the stream is
            // closed.
            if (stream->closed) break;
            // Takes the whole queue under the lock and writes after releasing it, so a slow socket
            // does not hold up publish.
            if (woke) messages.swap(stream->messages);
        }
        if (messages.empty()) {
            alive = write_all(fd, ": ping\n\n");
            continue;
        }
        for (const auto& message : messages) {
            // A message must be a single line, as a line break would end its data field.
            alive = write_all(fd, "data: " + message + "\n\n");
            if (!alive) break;
        }
    }
    // Also reached when the stream was closed from outside; closing it twice is harmless.
    m_streams.close(stream);
}

} // namespace quarnel::testserver
