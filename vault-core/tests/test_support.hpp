#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <sys/types.h>

#include "vault-core/secret_store.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/vault.hpp"

namespace vault_core {

// Lets GoogleTest print codes by name.
void PrintTo(VaultError error, std::ostream* out);

} // namespace vault_core

namespace vault_core::testing {

// The error of a result, or none when it succeeded; compares and prints well in assertions.
template <class T> [[nodiscard]] std::optional<VaultError> error_of(const VaultResult<T>& result)
{
    if (result)
        return std::nullopt;
    return result.error();
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What the fake store holds and how it misbehaves; shared so a test can look after the vault used it.
struct FakeKeyring {
    std::optional<std::string> key; // the stored key text
    std::optional<VaultError> load_failure; // when set, load() fails with it
    std::optional<VaultError> create_failure;
    int loads = 0; // calls of load()
    int creates = 0; // calls of create()
};

// The key store of the tests: the system keyring's stand-in, holding the key in memory.
class FakeSecretStore final : public SecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeKeyring> keyring);

    VaultResult<std::optional<SecretBytes>> load() override;
    VaultResult<void> create(const SecretBytes& key) override;
    VaultResult<void> clear() override;

private:
    std::shared_ptr<FakeKeyring> m_keyring;
};

// A vault over a fake keyring in <root>/offline-vault.
struct VaultFixture {
    explicit VaultFixture(const std::filesystem::path& root);

    std::filesystem::path dir;
    std::shared_ptr<FakeKeyring> keyring;
    Vault vault;
};

[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] ::mode_t permission_bits(const std::filesystem::path& path);

// Opens a database with the engine directly, keyed the documented way: "PRAGMA key = '<text>'".
[[nodiscard]] Connection open_raw(const std::filesystem::path& file, const std::string& key);
// The first column of the first row as text, through the raw engine; none when the statement fails.
[[nodiscard]] std::optional<std::string> raw_text(sqlite3* db, const std::string& sql);

} // namespace vault_core::testing
