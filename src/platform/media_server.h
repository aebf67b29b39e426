// The media server: local files over HTTP on 127.0.0.1, for the page's video
// player. WebKitGTK's media stack does not play from an application-local URL
// scheme, so a video out of a backup is handed to it as an http URL instead.
//
// What keeps it private:
//   1. It listens on 127.0.0.1 only, on a port the system picks.
//   2. Every URL carries the run's secret (32 random bytes as hex) as its first
//      path segment; a request without it is refused before any file is looked at.
//   3. Only files below the admitted roots are served (the backup folders the
//      user opened and the scratch area): the requested path is canonicalised
//      (links resolved) and its components must begin with a root's, so ".."
//      and symbolic links cannot lead out.
//   4. Only regular files, opened without blocking; GET and HEAD only; the
//      Host must be the server's own address (no rebinding from a web page).
// Byte ranges ("bytes=A-B", "bytes=A-", "bytes=-N") are served, as players ask.
// Every connection answers one request and closes; reads and writes time out.
#pragma once

#include "core/result.h"
#include "core/thread_group.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarnel::platform {

struct MediaServerOptions {
    std::chrono::milliseconds io_timeout { 30'000 };
    std::size_t max_connections = 16; // more are closed at once
};

class MediaServer {
public:
    // Binds 127.0.0.1 on a free port and starts the accepting thread.
    // Fails with the OS text of a socket call, or "no random bytes for the media secret".
    static Result<std::unique_ptr<MediaServer>> start(MediaServerOptions options = {});
    ~MediaServer(); // stops accepting, ends open connections, joins
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:PORT", for the content security policy.
    std::string origin() const;
    std::uint16_t port() const { return m_port; }

    // Files below `folder` may be served from now on. Fails with the OS text
    // when the folder cannot be canonicalised, or "not a folder". Any thread.
    Result<void> admit_root(const std::filesystem::path& folder);

    // The URL of a regular file below an admitted root: origin, "/", secret and
    // the canonical path, percent-encoded. Fails with "media file {} not found",
    // "media path {} is outside the served folders", "media path {} is not a
    // regular file" or "media path {} is not absolute". Blocks briefly; any thread.
    Result<std::string> url_for(const std::filesystem::path& file) const;

private:
    MediaServer(int listener, std::uint16_t port, std::string secret, MediaServerOptions options);
    void accept_loop();
    void serve_connection(int fd);
    std::optional<std::filesystem::path> canonical_inside(const std::filesystem::path& path) const;

    int m_listener = -1;
    int m_wake[2] = { -1, -1 };
    std::uint16_t m_port = 0;
    std::string m_secret;
    MediaServerOptions m_options;

    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_roots; // canonical
    std::set<int> m_connections;
    std::condition_variable m_idle;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    core::ThreadGroup m_connection_threads; // one a connection
};

// Percent-encodes every byte of a path except unreserved characters and "/".
std::string percent_encode_path(std::string_view path);

// The content type of a media file from its first bytes (the files of a
// backup's store have no extension), else by extension, else
// "application/octet-stream".
std::string media_content_type(std::string_view file_name, std::string_view first_bytes);

} // namespace quarnel::platform
