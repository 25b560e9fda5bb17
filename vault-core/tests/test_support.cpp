#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>

namespace vault_core {

void PrintTo(VaultError error, std::ostream* out)
{
    *out << to_text(error);
}

} // namespace vault_core

namespace vault_core::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vault-core-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

FakeSecretStore::FakeSecretStore(std::shared_ptr<FakeKeyring> keyring)
    : m_keyring(std::move(keyring))
{
}

VaultResult<std::optional<SecretBytes>> FakeSecretStore::load()
{
    ++m_keyring->loads;
    if (m_keyring->load_failure)
        return shell::fail(*m_keyring->load_failure);
    if (!m_keyring->key)
        return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>{SecretBytes::copy_of(*m_keyring->key)};
}

VaultResult<void> FakeSecretStore::create(const SecretBytes& key)
{
    ++m_keyring->creates;
    if (m_keyring->create_failure)
        return shell::fail(*m_keyring->create_failure);
    m_keyring->key = std::string(key.text());
    return {};
}

VaultResult<void> FakeSecretStore::clear()
{
    m_keyring->key.reset();
    return {};
}

VaultFixture::VaultFixture(const std::filesystem::path& root)
    : dir(root / "offline-vault")
    , keyring(std::make_shared<FakeKeyring>())
    , vault(dir, std::make_unique<FakeSecretStore>(keyring))
{
}

std::string read_text_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text_file(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

::mode_t permission_bits(const std::filesystem::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

Connection open_raw(const std::filesystem::path& file, const std::string& key)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Connection db(raw);
    const std::string pragma = "PRAGMA key = '" + key + "';";
    if (sqlite3_exec(db.get(), pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    return db;
}

std::optional<std::string> raw_text(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    Statement statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

} // namespace vault_core::testing
