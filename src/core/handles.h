// Owners of C handles: one unique_ptr alias per C type, and a few small classes.
// A raw handle enters its owner on the line that creates it, before any check.
//
// The C types are only declared here (as their libraries declare them) and
// freed in handles.cpp, so that a header naming an owner pulls none of
// OpenSSL's, SQLite's or libplist's headers into the files that include it; a
// source file that calls those libraries includes their headers itself.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quarnel::core {

// A deleter that calls `free_fn` (for a C library's other allocations).
template<auto free_fn> struct CFree {
    template<typename T> void operator()(T* p) const noexcept { free_fn(p); }
};

// Frees each C type above with its library's own function.
struct CHandleFree {
    void operator()(sqlite3* p) const noexcept;
    void operator()(sqlite3_stmt* p) const noexcept;
    void operator()(SSL_CTX* p) const noexcept;
    void operator()(SSL* p) const noexcept;
    void operator()(BIO* p) const noexcept; // the whole chain
    void operator()(BIO_METHOD* p) const noexcept;
    void operator()(X509* p) const noexcept;
    void operator()(EVP_PKEY* p) const noexcept;
    void operator()(EVP_CIPHER_CTX* p) const noexcept;
    void operator()(EVP_MD_CTX* p) const noexcept;
};

using SqliteDb = std::unique_ptr<sqlite3, CHandleFree>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, CHandleFree>;
using SslCtxHandle = std::unique_ptr<SSL_CTX, CHandleFree>;
using SslHandle = std::unique_ptr<SSL, CHandleFree>;
using BioHandle = std::unique_ptr<BIO, CHandleFree>;
using BioMethodHandle = std::unique_ptr<BIO_METHOD, CHandleFree>;
using X509Handle = std::unique_ptr<X509, CHandleFree>;
using PkeyHandle = std::unique_ptr<EVP_PKEY, CHandleFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CHandleFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CHandleFree>;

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
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Owns a root plist node (libplist's plist_t).
class Plist {
public:
    Plist() = default;
    explicit Plist(void* node)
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

    void* get() const { return m_node; }
    void* release() { return std::exchange(m_node, nullptr); }
    explicit operator bool() const { return m_node != nullptr; }
    void reset();

private:
    void* m_node = nullptr;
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
    void wipe();
    std::vector<unsigned char> m_bytes;
};

} // namespace quarnel::core
