// A loopback HTTPS server for the updater's tests, with a certificate for
// 127.0.0.1 that the test generates, and minisign signatures made here with
// OpenSSL's Ed25519 (independent of the code under test).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

struct CannedReply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers; // "Name: value"
    bool chunked = false;
    bool stall = false; // accept and send nothing
    std::string raw; // when not empty, sent as it is instead of a reply made of the above
};

struct SeenRequest {
    std::string target;
    std::string headers;
};

class LoopbackHttps {
public:
    // Writes the certificate (its own trust anchor) under `folder`.
    explicit LoopbackHttps(const std::filesystem::path& folder);
    ~LoopbackHttps();

    int port() const { return m_port; }
    const std::filesystem::path& ca_file() const { return m_ca_file; }
    std::string url(const std::string& target) const;
    // Replies by request target (path and query); unknown targets get 404.
    void serve(std::function<CannedReply(const std::string& target)> route);
    std::vector<SeenRequest> requests() const;

private:
    void run();
    void handle(int fd);

    std::filesystem::path m_ca_file;
    void* m_context = nullptr; // SSL_CTX
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::function<CannedReply(const std::string&)> m_route;
    std::vector<SeenRequest> m_requests;
    std::thread m_thread;
};

// An HTTP proxy on loopback that tunnels CONNECT requests to loopback ports
// only and remembers each request line.
class LoopbackConnectProxy {
public:
    LoopbackConnectProxy();
    ~LoopbackConnectProxy();

    int port() const { return m_port; }
    std::vector<std::string> requests() const;

private:
    void run();
    void tunnel(int client);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A minisign key pair made with OpenSSL.
class MinisignSigner {
public:
    MinisignSigner();
    ~MinisignSigner();
    // base64 of the public key file, as the updater's setting holds it.
    std::string public_key_setting() const;
    // base64 of a signature file over `data` (prehashed "ED" or plain "Ed");
    // `comment` is the trusted comment, and `signed_comment` the one the
    // global signature covers (the same unless a test tampers with it).
    std::string sign(const std::string& data, const std::string& comment, bool prehashed = true,
        const std::string* signed_comment = nullptr) const;

private:
    void* m_key = nullptr; // EVP_PKEY
    unsigned char m_key_id[8] {};
};

std::string base64(const std::string& bytes);

} // namespace update_test
