#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault-core/secret_bytes.hpp"

namespace vault_core::base64_bytes {

// Standard Base64 (RFC 4648 section 4: A-Z, a-z, 0-9, "+", "/") with "=" padding.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// Decodes only the canonical form: length a multiple of four, padding present and only at the end, and
// no set bits left over in the last character. So each byte string has exactly one accepted text.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_canonical(std::string_view text);
// The same, into memory that is wiped on release, for text that carries a key.
[[nodiscard]] std::optional<SecretBytes> decode_canonical_secret(std::string_view text);

} // namespace vault_core::base64_bytes
