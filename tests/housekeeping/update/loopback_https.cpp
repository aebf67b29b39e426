#include "loopback_https.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace update_test {

namespace {

void require(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(what);
}

std::string raw_sign(EVP_PKEY* key, const std::string& message)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 hashes internally, so the digest argument is null and the whole message must go
    // through one EVP_DigestSign call; it cannot be fed in pieces.
    require(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1, "sign init");
    require(EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                message.size())
            == 1,
        "sign");
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(signature), length);
}

std::string blake2b(const std::string& data)
{
    unsigned char digest[64];
    unsigned int length = 0;
    require(EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) == 1, "blake2b");
    return std::string(reinterpret_cast<char*>(digest), length);
}

int listen_on_loopback(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0 here, which makes bind choose a free port, so several servers can run at
    // once. getsockname below reads back the port chosen.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(fd, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Takes one connection at a time until `stop`, closing each after `handle`.
void serve_each(int listener, const std::atomic<bool>& stop, const std::function<void(int)>& handle)
{
    while (!stop) {
        pollfd entry { listener, POLLIN, 0 };
        // A timeout returns 0 and leads back to the check of `stop`, so an idle server ends within
        // about 50 ms. During `handle` the flag is not looked at here, so a handler needs its own
        // limits.
        if (::poll(&entry, 1, 50) <= 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The descriptor stays owned by this loop: handlers may return at any point but must not
        // close it.
        handle(fd);
        ::close(fd);
    }
}

} // namespace

std::string base64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes. Five bytes give 4 * 2 + 1 = 9, and the returned length of 8 then cuts the NUL off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

LoopbackHttps::LoopbackHttps(const std::filesystem::path& folder)
{
    // A client that gives up early resets the connection under a write.
    std::signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    require(key, "key");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting a minute in the past keeps the certificate valid at once, even when clock readings
    // differ slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which together with CA:TRUE below lets a client use
    // this one certificate as its trust anchor.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : { std::pair { NID_subject_alt_name, "IP:127.0.0.1" },
             std::pair { NID_basic_constraints, "critical,CA:TRUE" } }) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        require(extension, "extension");
        // X509_add_ext stores a copy, so the extension is still ours to free.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // The signature covers the fields and extensions, so this must follow the last change to the
    // certificate. X509_sign returns the signature's size, hence the test for more than 0.
    require(X509_sign(cert, key, EVP_sha256()) > 0, "self-sign");
    m_ca_file = folder / "loopback-ca.pem";
    FILE* out = std::fopen(m_ca_file.c_str(), "w");
    require(out && PEM_write_X509(out, cert) == 1, "write cert");
    std::fclose(out);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(
        context && SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1,
        "server context");
    m_context = context;
    // The context holds its own references to the certificate and the key, so these can be
    // dropped.
    X509_free(cert);
    EVP_PKEY_free(key);

    m_listen = listen_on_loopback(m_port);
    // Started last, because the thread uses m_listen and m_context straight away.
    m_thread = std::thread([this] { run(); });
}

LoopbackHttps::~LoopbackHttps()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string LoopbackHttps::url(const std::string& target) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + target;
}

void LoopbackHttps::serve(std::function<CannedReply(const std::string&)> route)
{
    // The route may be replaced while the server runs; the next request to be looked up gets the
    // new one. Recorded requests are kept.
    std::lock_guard lock(m_mutex);
    m_route = std::move(route);
}

std::vector<SeenRequest> LoopbackHttps::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttps::run()
{
    serve_each(m_listen, m_stop, [this](int fd) { handle(fd); });
}

void LoopbackHttps::handle(int fd)
{
    // A client silent for two seconds makes the read fail, so neither the handshake, the request
    // loop nor a stalled reply can hold the thread for good.
    timeval limit { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate ends here, so its attempt never shows up in
    // requests().
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4. Without any space, npos + 1 wraps to 0 and the whole text is taken.
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    std::string target = request.substr(first_space + 1, second_space - first_space - 1);
    CannedReply reply { 404, "", {} };
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({ target, request.substr(0, request.find("\r\n\r\n")) });
        // The route runs with m_mutex held, so it must not call serve() or requests() on this
        // server, which would lock the same mutex again.
        if (m_route) reply = m_route(target);
    }
    if (reply.stall) {
        // Hold the connection without answering until the client gives up.
        while (!m_stop && SSL_read(ssl, buffer, sizeof buffer) > 0) { }
        SSL_free(ssl);
        return;
    }
    if (!reply.raw.empty()) {
        SSL_write(ssl, reply.raw.data(), static_cast<int>(reply.raw.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\nConnection: close\r\n";
    for (const auto& header : reply.headers)
        out += header + "\r\n";
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // A body of 2500 bytes goes out as chunks sized 3e8, 3e8 and 1f4 in hexadecimal. An empty
        // body skips the loop and sends just the closing zero chunk.
        for (std::size_t at = 0; at < reply.body.size(); at += 1000) {
            auto part = reply.body.substr(at, 1000);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            out += size + part + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        // A 204 reply has no body and carries no length; other replies state it, even when it is
        // 0.
        if (reply.status != 204) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "\r\n" + reply.body;
    }
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

LoopbackConnectProxy::LoopbackConnectProxy()
{
    m_listen = listen_on_loopback(m_port);
    m_thread = std::thread([this] { run(); });
}

LoopbackConnectProxy::~LoopbackConnectProxy()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::vector<std::string> LoopbackConnectProxy::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackConnectProxy::run()
{
    serve_each(m_listen, m_stop, [this](int fd) { tunnel(fd); });
}

void LoopbackConnectProxy::tunnel(int client)
{
    timeval limit { 2, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    auto line = head.substr(0, head.find("\r\n"));
    {
        // Recorded before the target is examined, so refused requests are listed too.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(line);
    }
    // "CONNECT 127.0.0.1:port HTTP/1.1": nowhere but loopback.
    constexpr std::string_view prefix = "CONNECT 127.0.0.1:";
    int port = 0;
    // atoi stops at the space after the port. Another host leaves 0, which is answered with 502
    // below.
    if (line.starts_with(prefix)) port = std::atoi(line.c_str() + prefix.size());
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::string refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        ::send(client, refused.data(), refused.size(), MSG_NOSIGNAL);
        ::close(server);
        return;
    }
    std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    // Bytes the client sent after its request head belong to the tunnel.
    auto rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) ::send(server, rest.data(), rest.size(), MSG_NOSIGNAL);
    pollfd ends[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
    while (!m_stop) {
        if (::poll(ends, 2, 50) < 0) break;
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error may come without POLLIN; going on to recv turns it into a result
            // of 0 or less, which ends the tunnel.
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
            // Index 1 - i is the opposite end. A short send counts as closed too, since the bytes
            // left over would otherwise be lost from the stream.
            if (got <= 0
                || ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got)
                closed = true;
        }
        if (closed) break;
    }
    ::close(server);
}

MinisignSigner::MinisignSigner()
{
    m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    require(m_key, "ed25519 key");
    // The id goes into both the public key and the signatures, which ties them together and tells
    // two signers apart.
    RAND_bytes(m_key_id, sizeof m_key_id);
}

MinisignSigner::~MinisignSigner()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

std::string MinisignSigner::public_key_setting() const
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    require(EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key), raw, &length) == 1, "raw key");
    // Two letters, 8 bytes of id and 32 of key make 42 bytes, or 56 base64 characters. The
    // finished two-line text is then encoded once more as a whole.
    std::string line = "Ed" + std::string(reinterpret_cast<const char*>(m_key_id), 8)
        + std::string(reinterpret_cast<char*>(raw), 32);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
}

std::string MinisignSigner::sign(const std::string& data, const std::string& comment, bool prehashed,
    const std::string* signed_comment) const
{
    auto* key = static_cast<EVP_PKEY*>(m_key);
    std::string signature = raw_sign(key, prehashed ? blake2b(data) : data);
    std::string first
        = (prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(m_key_id), 8) + signature;
    // The global signature covers the raw 64 signature bytes followed by the comment text, without
    // base64 or the "trusted comment: " label. Passing a different signed_comment leaves the first
    // signature valid and breaks just this one.
    std::string global = raw_sign(key, signature + (signed_comment ? *signed_comment : comment));
    return base64("untrusted comment: signature from minisign secret key\n" + base64(first)
        + "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
}

} // namespace update_test
