#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "modules/updater/signature.hpp"

namespace updater::testing {

// An Ed25519 key pair made for one test, writing minisign's files.
class TestSigner {
public:
    TestSigner();
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    [[nodiscard]] const PublicKey& public_key() const { return m_public; }
    // The public-key file, and the update key setting (its Base64).
    [[nodiscard]] std::string public_key_file() const;
    [[nodiscard]] std::string setting() const;

    enum class Algorithm { prehashed, legacy };
    // A signature file of `data`; `key_id` replaces the key's id in it when given.
    [[nodiscard]] std::string sign(std::span<const std::uint8_t> data, std::string_view trusted_comment,
        Algorithm algorithm = Algorithm::prehashed, const KeyId* key_id = nullptr) const;
    [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
    PublicKey m_public;
};

[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view text);

} // namespace updater::testing
