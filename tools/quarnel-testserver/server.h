// The browser-test server: the embedded page, its content security policy and
// the real dispatcher over HTTP, on 127.0.0.1 only, for the browser tests.
//
// Every request must carry the run's token (the X-Quarnel-Token header, the
// quarnel_token cookie, or for a GET the token query parameter, which also
// sets the cookie); anything else is answered 403. Routes are those of
// docs/bridge.md. One thread per connection (at most max_connections), one
// request per connection; the event stream holds its connection open.
#pragma once

#include "app/app_context.h"
#include "app/page_calls.h"
#include "http.h"
#include "platform/media_server.h"
#include "shell/headless/headless_application.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::testserver {

// Fans events out to every open event stream.
class EventStreams {
public:
    struct Stream {
        std::mutex mutex; // guards messages and closed
        std::condition_variable changed;
        std::deque<std::string> messages;
        bool closed = false;
    };
    std::shared_ptr<Stream> open();
    void close(const std::shared_ptr<Stream>& stream);
    void publish(const std::string& message);
    void close_all();

private:
    static constexpr std::size_t max_queued = 10'000;
    std::mutex m_mutex; // guards m_streams
    std::vector<std::shared_ptr<Stream>> m_streams;
};

// What the shell's own commands act on here: the recording opener of the
// headless application, and a record of restart and exit requests.
class RecordingHost final : public commands::ShellHost {
public:
    explicit RecordingHost(std::shared_ptr<shell::headless::HeadlessApplication> app)
        : m_app(std::move(app))
    {
    }
    platform::Opener& opener() override { return m_app->opener(); }
    void request_restart() override;
    void request_exit(int code) override;
    std::vector<std::string> requests() const;

private:
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
    mutable std::mutex m_mutex; // guards m_requests
    std::vector<std::string> m_requests;
};

class TestServer {
public:
    struct Options {
        std::string token;
        std::vector<std::string> dialog_answers;
        int port = 0; // 0: a free port chosen by the system
        // The page's videos come from it, as in the window; none when not given.
        std::shared_ptr<platform::MediaServer> media_server;
    };

    TestServer(const app::AppContext& context, Options options);
    ~TestServer();

    // Binds 127.0.0.1 and listens; fails with the system's reason.
    Result<void> listen();
    int port() const { return m_port; }
    // Accepts connections until stop(); joins every connection thread.
    void run();
    // Any thread: ends run().
    void stop();
    // Writing a byte here ends run() too: what a signal handler may do.
    int stop_fd() const { return m_wake[1]; }

private:
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> finished { false };
    };

    void serve(Connection& connection);
    HttpResponse answer(const HttpRequest& request, int fd, bool& streamed);
    bool has_token(const HttpRequest& request) const;
    HttpResponse invoke(const HttpRequest& request);
    HttpResponse emit(const HttpRequest& request);
    HttpResponse state() const;
    HttpResponse page(const HttpRequest& request);
    void stream_events(int fd);
    void reap(bool all);

    static constexpr std::size_t max_connections = 64;

    const app::AppContext& m_context;
    Options m_options;
    HttpLimits m_limits;
    EventStreams m_streams;
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
    std::shared_ptr<RecordingHost> m_host;
    int m_listen_fd = -1;
    int m_wake[2] = { -1, -1 }; // stop() writes, run() polls
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::mutex m_connections_mutex; // guards m_connections
    std::list<Connection> m_connections;
};

} // namespace quarnel::testserver
