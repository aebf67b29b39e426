/*
 * Releases C handles through their own libraries, and closes, frees or wipes what the small owner
 * classes hold. The pointer's type selects the deleter, which unique_ptr calls only for a non-null
 * handle.
 */
#include "core/handles.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <unistd.h>

namespace quarnel::core {

void CHandleFree::operator()(sqlite3* p) const noexcept
{
    // The v2 call accepts a connection that still has statements and releases it after the last is
    // finalized, so a SqliteDb may go before its SqliteStmt.
    sqlite3_close_v2(p);
}
void CHandleFree::operator()(sqlite3_stmt* p) const noexcept
{
    sqlite3_finalize(p);
}
void CHandleFree::operator()(SSL_CTX* p) const noexcept
{
    SSL_CTX_free(p);
}
void CHandleFree::operator()(SSL* p) const noexcept
{
    SSL_free(p);
}
void CHandleFree::operator()(BIO* p) const noexcept
{
    BIO_free_all(p);
}
void CHandleFree::operator()(BIO_METHOD* p) const noexcept
{
    BIO_meth_free(p);
}
void CHandleFree::operator()(X509* p) const noexcept
{
    X509_free(p);
}
void CHandleFree::operator()(EVP_PKEY* p) const noexcept
{
    EVP_PKEY_free(p);
}
void CHandleFree::operator()(EVP_CIPHER_CTX* p) const noexcept
{
    EVP_CIPHER_CTX_free(p);
}
void CHandleFree::operator()(EVP_MD_CTX* p) const noexcept
{
    EVP_MD_CTX_free(p);
}

void UniqueFd::reset(int fd)
{
    // 0 is a valid descriptor, so only negative values mean none.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

void Plist::reset()
{
    if (m_node) plist_free(static_cast<plist_t>(m_node));
    // Cleared so that a later reset or the destructor does not free the node again.
    m_node = nullptr;
}

void SecretBytes::wipe()
{
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

} // namespace quarnel::core
