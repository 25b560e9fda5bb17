#pragma once

#include <optional>
#include <span>
#include <string>

// Key material's two needs beside sealing: fresh bytes from the system's random source (keys, nonces) and wiping
// key text that passed through a std::string.
namespace crypto {

// Fills the buffer from the system's random source; on failure gives OpenSSL's error text.
[[nodiscard]] std::optional<std::string> random_bytes(std::span<std::uint8_t> out);

// Overwrites the text's characters, then empties it.
void wipe(std::string& text);

} // namespace crypto
