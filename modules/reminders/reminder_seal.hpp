#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/reminders/reminder_record.hpp"
#include "shell/core/result.hpp"
#include "vault-core/secret_bytes.hpp"

// The pending reminders' sealed file and where its key is kept.
namespace reminders {

using SecretBytes = vault_core::SecretBytes;

inline constexpr std::string_view keyring_account = "due-reminders-file-key";
// The schedule file's key: AES-256.
inline constexpr std::size_t file_key_bytes = 32;

// The sealed schedule file: "QMR1", a 12-byte nonce, the AES-256-GCM ciphertext of the JSON list and its tag.
[[nodiscard]] shell::Result<std::string> seal(const std::vector<Reminder>& pending, const SecretBytes& key);
// Fails for a file that does not authenticate or does not hold a list of reminders.
[[nodiscard]] shell::Result<std::vector<Reminder>> unseal(std::string_view file, const SecretBytes& key);

// Where the schedule file's key is kept.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // None when no key was ever stored; a locked keyring is a failure.
    [[nodiscard]] virtual shell::Result<std::optional<SecretBytes>> load() = 0;
    [[nodiscard]] virtual shell::Result<void> save(const SecretBytes& key) = 0;
};

// The key in the system keyring, as hexadecimal text.
[[nodiscard]] std::shared_ptr<KeyStore> keyring_keys();

} // namespace reminders
