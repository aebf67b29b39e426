// Owners of C handles: one unique_ptr alias per C type, and a few small classes.
// A raw handle enters its owner on the line that creates it, before any check.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <unistd.h>

namespace quarnel::core {

template<auto free_fn> struct CFree {
    template<typename T> void operator()(T* p) const noexcept { free_fn(p); }
};

using SqliteDb = std::unique_ptr<sqlite3, CFree<sqlite3_close_v2>>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, CFree<sqlite3_finalize>>;
using SslCtxHandle = std::unique_ptr<SSL_CTX, CFree<SSL_CTX_free>>;
using SslHandle = std::unique_ptr<SSL, CFree<SSL_free>>;
using BioHandle = std::unique_ptr<BIO, CFree<BIO_free_all>>;
using BioMethodHandle = std::unique_ptr<BIO_METHOD, CFree<BIO_meth_free>>;
using X509Handle = std::unique_ptr<X509, CFree<X509_free>>;
using PkeyHandle = std::unique_ptr<EVP_PKEY, CFree<EVP_PKEY_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CFree<EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CFree<EVP_MD_CTX_free>>;

// A file descriptor closed once; close is not retried on EINTR (Linux has
// already released the descriptor by then).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Owns a root plist node.
class Plist {
public:
    Plist() = default;
    explicit Plist(plist_t node)
        : m_node(node)
    {
    }
    Plist(Plist&& other) noexcept
        : m_node(std::exchange(other.m_node, nullptr))
    {
    }
    Plist& operator=(Plist&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_node = std::exchange(other.m_node, nullptr);
        }
        return *this;
    }
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;
    ~Plist() { reset(); }

    plist_t get() const { return m_node; }
    plist_t release() { return std::exchange(m_node, nullptr); }
    explicit operator bool() const { return m_node != nullptr; }
    void reset()
    {
        if (m_node) plist_free(m_node);
        m_node = nullptr;
    }

private:
    plist_t m_node = nullptr;
};

// Bytes of a key or a password, wiped when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size)
        : m_bytes(size)
    {
    }
    explicit SecretBytes(std::span<const unsigned char> bytes)
        : m_bytes(bytes.begin(), bytes.end())
    {
    }
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_bytes = std::move(other.m_bytes);
        }
        return *this;
    }
    SecretBytes(const SecretBytes& other)
        : m_bytes(other.m_bytes)
    {
    }
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    std::span<const unsigned char> span() const { return m_bytes; }
    std::span<unsigned char> span() { return m_bytes; }
    void resize(std::size_t size) { m_bytes.resize(size); }

private:
    void wipe()
    {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    std::vector<unsigned char> m_bytes;
};

} // namespace quarnel::core
