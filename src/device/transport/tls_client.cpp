#include "device/transport/tls_client.h"

#include "core/handles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace quarnel::device::transport {

namespace {

constexpr const char* device_host_name = "localhost";

// Drains the error queue into one text, so no stale entry outlives the call
// that failed.
std::string openssl_error_text()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string("unknown OpenSSL error") : text;
}

// Never prompt for a pass phrase: an encrypted key simply does not parse.
int no_passphrase(char*, int, int, void*)
{
    return 0;
}

core::BioHandle memory_bio(std::span<const std::byte> bytes)
{
    return core::BioHandle(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

core::X509Handle parse_certificate(std::span<const std::byte> bytes)
{
    if (bytes.empty() || bytes.size() > INT_MAX) return nullptr;
    if (core::BioHandle bio = memory_bio(bytes)) {
        if (X509* pem = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr))
            return core::X509Handle(pem);
    }
    ERR_clear_error();
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return core::X509Handle(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
}

// DER PKCS#8 first, then any PEM key, then the traditional DER forms.
core::PkeyHandle parse_private_key(std::span<const unsigned char> bytes)
{
    if (bytes.empty() || bytes.size() > INT_MAX) return nullptr;
    auto length = static_cast<long>(bytes.size());
    const unsigned char* cursor = bytes.data();
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length)) {
        core::PkeyHandle key(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
        if (key) return key;
    }
    ERR_clear_error();
    if (core::BioHandle bio = memory_bio(std::as_bytes(bytes))) {
        if (EVP_PKEY* pem = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr))
            return core::PkeyHandle(pem);
    }
    ERR_clear_error();
    cursor = bytes.data();
    return core::PkeyHandle(d2i_AutoPrivateKey(nullptr, &cursor, length));
}

std::vector<unsigned char> der_of(X509* certificate)
{
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_X509(certificate, &cursor) != length) return {};
    return der;
}

// The system's default verification paths in `store`, as
// SSL_CTX_set_default_verify_paths gives them, with the default CA file
// parsed once per process: parsing its hundred-odd certificates again for
// every connection cost most of a session's CPU. The hashed folder and the
// default store are looked up lazily, as OpenSSL does. False only when a
// lookup cannot be made.
bool add_default_verify_paths(X509_STORE* store)
{
    static X509_STORE* const default_file = [] {
        X509_STORE* loaded = X509_STORE_new();
        if (X509_LOOKUP* file = loaded ? X509_STORE_add_lookup(loaded, X509_LOOKUP_file()) : nullptr)
            (void)X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT); // a missing file is no error
        ERR_clear_error();
        return loaded; // kept for the process; never changed after this
    }();
    if (!default_file) return false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(default_file);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509* certificate = X509_OBJECT_get0_X509(object)) (void)X509_STORE_add_cert(store, certificate);
        if (X509_CRL* list = X509_OBJECT_get0_X509_CRL(object)) (void)X509_STORE_add_crl(store, list);
    }
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (!folder || !uri) return false;
    (void)X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    (void)X509_LOOKUP_add_store(uri, nullptr);
    ERR_clear_error();
    return true;
}

// TLS over the device socket. OpenSSL reaches the socket through a BIO
// whose read and write go through the socket's deadlines; the transport
// owns the socket, and the SSL object and its BIO go before it.
class TlsTransport final : public detail::StreamTransport {
public:
    explicit TlsTransport(UnixSocket socket)
        : m_socket(std::move(socket))
    {
    }

    Result<void> handshake(const PairRecord& record);

    bool is_tls() const override { return true; }
    UnixSocket& socket() override { return m_socket; }
    Result<std::size_t> read_some(std::span<std::byte> buffer, Deadline deadline) override;
    Result<std::size_t> write_some(std::span<const std::byte> bytes, Deadline deadline) override;
    Result<std::optional<std::size_t>> read_within(std::span<std::byte> buffer, Deadline deadline) override;

private:
    static int bio_write(BIO* bio, const char* data, int length);
    static int bio_read(BIO* bio, char* data, int length);
    static long bio_ctrl(BIO* bio, int command, long number, void* pointer);
    static int bio_create(BIO* bio);
    static int verify_peer(int preverified, X509_STORE_CTX* store);

    Result<void> build_context(const PairRecord& record);
    // The text of a failed SSL call: the socket's error when the BIO failed,
    // else OpenSSL's queue.
    std::string failure_text(int ssl_error);

    UnixSocket m_socket;
    Deadline m_deadline {};
    std::string m_io_error;
    bool m_timed_out = false; // the socket's deadline passed inside the last SSL call
    bool m_peer_closed = false;
    std::vector<unsigned char> m_pinned_device_der;
    core::BioMethodHandle m_bio_method;
    core::SslCtxHandle m_context;
    core::SslHandle m_ssl;
};

int TlsTransport::bio_write(BIO* bio, const char* data, int length)
{
    auto* self = static_cast<TlsTransport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto bytes = std::as_bytes(std::span<const char>(data, static_cast<std::size_t>(length)));
    auto written = self->m_socket.write_within(bytes, self->m_deadline);
    if (!written) {
        self->m_io_error = written.error().text();
        return -1;
    }
    if (!*written) {
        self->m_timed_out = true;
        self->m_io_error = timed_out(self->m_socket.timeout()).text();
        return -1;
    }
    return static_cast<int>(**written);
}

int TlsTransport::bio_read(BIO* bio, char* data, int length)
{
    auto* self = static_cast<TlsTransport*>(BIO_get_data(bio));
    // No retry flag, ever: a read that runs out of time is a failure, so the
    // TLS layer reports it instead of asking to be called again.
    BIO_clear_retry_flags(bio);
    auto buffer = std::as_writable_bytes(std::span<char>(data, static_cast<std::size_t>(length)));
    auto read = self->m_socket.read_within(buffer, self->m_deadline);
    if (!read) {
        self->m_io_error = read.error().text();
        return -1;
    }
    if (!*read) {
        self->m_timed_out = true;
        self->m_io_error = timed_out(self->m_socket.timeout()).text();
        return -1;
    }
    if (**read == 0) self->m_peer_closed = true;
    return static_cast<int>(**read);
}

// OpenSSL asks BIO_CTRL_EOF after a read of 0 to tell a closed peer from a
// failed read; only then does it take the close as the end of the stream.
long TlsTransport::bio_ctrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<TlsTransport*>(BIO_get_data(bio))->m_peer_closed ? 1 : 0;
    default:
        return 0;
    }
}

int TlsTransport::bio_create(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

// The peer's own certificate is accepted only when it is the pinned device
// certificate; what lies above it in the chain is not looked at, and
// OpenSSL's chain and host-name verdicts do not count.
int TlsTransport::verify_peer(int, X509_STORE_CTX* store)
{
    if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TlsTransport*>(SSL_get_app_data(ssl)) : nullptr;
    X509* presented = X509_STORE_CTX_get_current_cert(store);
    if (self && presented && !self->m_pinned_device_der.empty()
        && der_of(presented) == self->m_pinned_device_der) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

Result<void> TlsTransport::build_context(const PairRecord& record)
{
    ERR_clear_error();
    m_context.reset(SSL_CTX_new(TLS_client_method()));
    if (!m_context) return fail(fmt::format("OpenSSL builder error: {}", openssl_error_text()));
    SSL_CTX* context = m_context.get();
    // OpenSSL's workarounds, except the one that stops empty fragments
    // (they guard CBC suites of TLS 1.0); no compression; tolerate a device
    // that closes without close-notify.
    SSL_CTX_set_options(context,
        (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) | SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv3
            | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context,
        SSL_MODE_AUTO_RETRY | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
            | SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_min_proto_version(context, TLS1_VERSION) != 1
        || !add_default_verify_paths(SSL_CTX_get_cert_store(context))
        || SSL_CTX_set_cipher_list(context, device_cipher_list) != 1)
        return fail(fmt::format("OpenSSL builder error: {}", openssl_error_text()));

    // The pairing's own certificates join the store; one that does not parse
    // is skipped, since the pin below decides anyway.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const auto* bytes : { &record.root_certificate, &record.device_certificate }) {
        if (!*bytes) continue;
        if (core::X509Handle certificate = parse_certificate(**bytes))
            (void)X509_STORE_add_cert(store, certificate.get());
        ERR_clear_error();
    }
    if (record.device_certificate) {
        if (core::X509Handle device = parse_certificate(*record.device_certificate))
            m_pinned_device_der = der_of(device.get());
        ERR_clear_error();
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify_peer);
    SSL_CTX_set_security_level(context, 0);

    core::X509Handle host_certificate = parse_certificate(record.host_certificate);
    if (!host_certificate)
        return fail(fmt::format("Failed to parse host X509 certificate: {}", openssl_error_text()));
    if (SSL_CTX_use_certificate(context, host_certificate.get()) != 1)
        return fail(fmt::format("Failed to load client certificate: {}", openssl_error_text()));
    core::PkeyHandle key = parse_private_key(record.host_private_key.span());
    if (!key) return fail(fmt::format("Failed to parse client private key: {}", openssl_error_text()));
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1)
        return fail(fmt::format("Failed to set private key: {}", openssl_error_text()));
    return {};
}

Result<void> TlsTransport::handshake(const PairRecord& record)
{
    QZ_TRY_VOID(build_context(record));
    m_ssl.reset(SSL_new(m_context.get()));
    if (!m_ssl) return fail(fmt::format("OpenSSL configure error: {}", openssl_error_text()));
    SSL_set_app_data(m_ssl.get(), this);
    if (SSL_set_tlsext_host_name(m_ssl.get(), device_host_name) != 1
        || SSL_set1_host(m_ssl.get(), device_host_name) != 1)
        return fail(fmt::format("Failed to set TLS server name: {}", openssl_error_text()));

    // One method per connection: type indices for custom BIOs are a small
    // process-wide pool, and the method must outlive the BIO it makes.
    m_bio_method.reset(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quarnel device socket"));
    if (!m_bio_method || BIO_meth_set_write(m_bio_method.get(), bio_write) != 1
        || BIO_meth_set_read(m_bio_method.get(), bio_read) != 1
        || BIO_meth_set_ctrl(m_bio_method.get(), bio_ctrl) != 1
        || BIO_meth_set_create(m_bio_method.get(), bio_create) != 1)
        return fail(fmt::format("Failed to bind TLS to the device socket: {}", openssl_error_text()));
    BIO* bio = BIO_new(m_bio_method.get());
    if (!bio) return fail(fmt::format("Failed to bind TLS to the device socket: {}", openssl_error_text()));
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl.get(), bio, bio); // the SSL object owns the BIO from here

    m_deadline = m_socket.next_deadline();
    m_io_error.clear();
    for (;;) {
        int result = SSL_connect(m_ssl.get());
        if (result == 1) return {};
        int error = SSL_get_error(m_ssl.get(), result);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            && SteadyClock::now() < m_deadline)
            continue;
        return fail(fmt::format("TLS handshake failed: {}", failure_text(error)));
    }
}

std::string TlsTransport::failure_text(int ssl_error)
{
    if (!m_io_error.empty()) {
        ERR_clear_error();
        return std::exchange(m_io_error, std::string());
    }
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return timed_out(m_socket.timeout()).text();
    }
    if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return std::string(end_of_stream_text);
    return openssl_error_text();
}

Result<std::optional<std::size_t>> TlsTransport::read_within(std::span<std::byte> buffer, Deadline deadline)
{
    if (buffer.empty()) return std::optional<std::size_t>(0);
    m_deadline = deadline;
    m_io_error.clear();
    m_timed_out = false;
    ERR_clear_error();
    for (;;) {
        std::size_t count = 0;
        int result
            = SSL_read_ex(m_ssl.get(), buffer.data(), std::min<std::size_t>(buffer.size(), INT_MAX), &count);
        if (result == 1) return std::optional(count);
        int error = SSL_get_error(m_ssl.get(), result);
        if (error == SSL_ERROR_ZERO_RETURN) return std::optional<std::size_t>(0);
        bool wants_more = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        if (wants_more && SteadyClock::now() < deadline) continue;
        // The deadline passed, in the socket or between OpenSSL's retries.
        if (m_timed_out || (wants_more && m_io_error.empty())) {
            ERR_clear_error();
            m_io_error.clear();
            return std::optional<std::size_t>();
        }
        return fail(failure_text(error));
    }
}

Result<std::size_t> TlsTransport::read_some(std::span<std::byte> buffer, Deadline deadline)
{
    std::optional<std::size_t> count = QZ_TRY(read_within(buffer, deadline));
    if (!count) return fail(timed_out(m_socket.timeout()));
    return *count;
}

Result<std::size_t> TlsTransport::write_some(std::span<const std::byte> bytes, Deadline deadline)
{
    if (bytes.empty()) return std::size_t { 0 };
    m_deadline = deadline;
    m_io_error.clear();
    ERR_clear_error();
    for (;;) {
        std::size_t count = 0;
        int result
            = SSL_write_ex(m_ssl.get(), bytes.data(), std::min<std::size_t>(bytes.size(), INT_MAX), &count);
        if (result == 1) return count;
        int error = SSL_get_error(m_ssl.get(), result);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && SteadyClock::now() < deadline)
            continue;
        return fail(failure_text(error));
    }
}

} // namespace

Result<DeviceStream> tls_connect(UnixSocket socket, const PairRecord& pair_record)
{
    auto transport = std::make_unique<TlsTransport>(std::move(socket));
    QZ_TRY_VOID(transport->handshake(pair_record));
    return DeviceStream(std::move(transport));
}

} // namespace quarnel::device::transport
