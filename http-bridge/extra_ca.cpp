/*
 * Reads extra certificate authorities from a PEM file and adds them to the trust store of a curl
 * transfer. The PEM text is parsed once, in `load`; `apply` only registers a callback, which
 * libcurl runs while it sets up the TLS context of a connection.
 */
#include "http-bridge/extra_ca.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "shell/core/atomic_file.hpp"

namespace http_bridge {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

} // namespace

shell::Result<std::shared_ptr<const ExtraCertificates>> ExtraCertificates::load(const std::filesystem::path& pem)
{
    auto text = shell::read_file(pem);
    if (!text)
        return tl::unexpected(text.error());
    // The BIO reads straight from the buffer of `text` without copying it, so `text` must stay
    // alive and unchanged until the loop below is done.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio)
        return shell::fail("out of memory");
    auto certificates = std::make_shared<ExtraCertificates>();
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates->m_certificates.emplace_back(certificate);
    // The loop ends on the PEM reader's "no more data" error; it is not a failure.
    ERR_clear_error();
    if (certificates->m_certificates.empty())
        return shell::fail(pem.string() + " holds no PEM certificate");
    return std::shared_ptr<const ExtraCertificates>(std::move(certificates));
}

void ExtraCertificates::apply(CURL* easy) const
{
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ExtraCertificates::add_to_context);
    // libcurl keeps the bare pointer and takes no ownership; the callback casts it back to const.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraCertificates*>(this));
}

CURLcode ExtraCertificates::add_to_context(CURL*, void* ssl_context, void* self)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    // The store takes its own reference to each certificate, so this object keeps its ownership.
    for (const auto& certificate : static_cast<const ExtraCertificates*>(self)->m_certificates)
        X509_STORE_add_cert(store, certificate.get()); // an authority already in the store is not an error
    ERR_clear_error();
    return CURLE_OK;
}

} // namespace http_bridge
