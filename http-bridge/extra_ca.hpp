#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "shell/core/result.hpp"

namespace http_bridge {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Certificate authorities trusted in addition to the system's, for the local stand-in service of development
// builds. Release builds never make one.
class ExtraCertificates {
public:
    // Reads every certificate of a PEM file; a file without one is an error.
    [[nodiscard]] static shell::Result<std::shared_ptr<const ExtraCertificates>> load(const std::filesystem::path& pem);

    // Makes a transfer trust these authorities on top of the system's set. The object must outlive the transfer.
    void apply(CURL* easy) const;

private:
    static CURLcode add_to_context(CURL* easy, void* ssl_context, void* self);

    std::vector<std::unique_ptr<X509, X509Free>> m_certificates;
};

} // namespace http_bridge
