/*
 * Encrypts the list of pending reminders into the bytes of a file and back, and adapts the system
 * keyring to the KeyStore interface. A decrypted list goes through read_reminders, so it meets the
 * same field checks as a command's argument. The caller supplies the key and does the reading and
 * writing of the file. Sealing and unsealing must agree on the layout and on the associated data.
 */
#include "modules/reminders/reminder_seal.hpp"

#include <algorithm>
#include <array>

#include "modules/crypto/aes_gcm.hpp"
#include "modules/crypto/secrets.hpp"
#include "modules/secure_store/secure_store.hpp"
#include "shell/core/hex.hpp"

namespace reminders {
namespace {

using nlohmann::json;

constexpr std::string_view file_magic = "QMR1";
// Covered by the tag but not stored in the file. Changing this text makes every file sealed before
// the change fail to open.
constexpr std::string_view file_associated_data = "qm-due-reminders-v1";
constexpr std::size_t key_bytes = file_key_bytes;
constexpr std::size_t nonce_bytes = 12; // a fresh random GCM nonce for each write, stored after the magic
constexpr std::size_t tag_bytes = crypto::aes_gcm_tag_bytes;
static_assert(key_bytes == crypto::aes_gcm_key_bytes);

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The key as the keyring holds it: exactly 64 lower-case digits.
std::optional<SecretBytes> key_from_hex(std::string_view text)
{
    // The digits are decoded straight into the SecretBytes, so no second copy of the raw key is
    // made here.
    SecretBytes key(key_bytes);
    if (!shell::hex_decode_into(text, std::span(key.data(), key.size()), shell::HexLetters::LowerCase))
        return std::nullopt;
    return key;
}

class KeyringKeys final : public KeyStore {
public:
    // An empty optional means that nothing is stored, and an error means that the keyring or its
    // entry cannot be used. A malformed entry must be an error: reported as empty, it would let
    // file_key_locked create a new key and save it over the old one.
    shell::Result<std::optional<SecretBytes>> load() override
    {
        auto loaded = secure_store::load(keyring_account);
        if (!loaded)
            return tl::unexpected(loaded.error());
        if (!*loaded)
            return std::optional<SecretBytes>();
        auto key = key_from_hex((*loaded)->text());
        if (!key)
            return shell::fail("the stored key is not 64 hexadecimal digits");
        return std::optional<SecretBytes>(std::move(*key));
    }

    shell::Result<void> save(const SecretBytes& key) override
    {
        // The 32 bytes become 64 digits in an ordinary string, which is therefore wiped below
        // whether or not the save succeeded.
        std::string text = shell::hex_encode(key.bytes());
        auto saved = secure_store::save(
            keyring_account, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        crypto::wipe(text);
        return saved;
    }
};

} // namespace

shell::Result<std::string> seal(const std::vector<Reminder>& pending, const SecretBytes& key)
{
    json list = json::array();
    for (const auto& reminder : pending)
        list.push_back(to_json(reminder));
    // Holds titles and bodies unencrypted, so both ways out of the function from here on wipe it.
    std::string plain = list.dump();
    std::array<std::uint8_t, nonce_bytes> nonce{};
    if (auto failed = crypto::random_bytes(nonce); failed) {
        crypto::wipe(plain);
        return shell::fail("no random bytes: " + *failed);
    }
    // GCM ciphertext is as long as its plaintext. An empty list is the text [] and gives 4 + 12 +
    // 2 bytes plus the tag.
    std::string file(file_magic.size() + nonce_bytes + plain.size() + tag_bytes, '\0');
    std::copy(file_magic.begin(), file_magic.end(), file.begin());
    std::copy(nonce.begin(), nonce.end(), file.begin() + static_cast<std::ptrdiff_t>(file_magic.size()));
    auto* out = reinterpret_cast<std::uint8_t*>(file.data()) + file_magic.size() + nonce_bytes;
    const auto sealed = crypto::aes_256_gcm_seal(
        key.bytes(), nonce, bytes_of(file_associated_data), bytes_of(plain), std::span(out, plain.size() + tag_bytes));
    crypto::wipe(plain);
    if (sealed != crypto::AesGcmStatus::ok)
        return shell::fail("the schedule could not be encrypted");
    return file;
}

shell::Result<std::vector<Reminder>> unseal(std::string_view file, const SecretBytes& key)
{
    // The length test also protects the subtraction that sizes the plaintext buffer below, which
    // would wrap round for a shorter file.
    if (file.size() < file_magic.size() + nonce_bytes + tag_bytes || !file.starts_with(file_magic))
        return shell::fail("not a schedule file");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    std::array<std::uint8_t, nonce_bytes> nonce{};
    std::copy_n(bytes + file_magic.size(), nonce_bytes, nonce.begin());
    const std::size_t head = file_magic.size() + nonce_bytes;
    // The plaintext exists before the tag is checked; it lives only in this wiped buffer until then.
    SecretBytes plain(file.size() - head - tag_bytes);
    if (crypto::aes_256_gcm_open(key.bytes(), nonce, bytes_of(file_associated_data),
            std::span(bytes + head, file.size() - head),
            std::span(plain.data(), plain.size())) != crypto::AesGcmStatus::ok)
        return shell::fail("the schedule file does not authenticate");
    // With exceptions turned off, bad JSON comes back as a discarded value and not as a throw.
    const json list = json::parse(plain.text(), nullptr, false);
    if (list.is_discarded())
        return shell::fail("the schedule file does not hold JSON");
    // Authentic JSON can still fail here, for example an object where an array is expected. The
    // message is then worded as an argument error, since the reader is shared with the command.
    return read_reminders(list);
}

std::shared_ptr<KeyStore> keyring_keys()
{
    return std::make_shared<KeyringKeys>();
}

} // namespace reminders
