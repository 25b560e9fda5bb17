#include "modules/reminders/reminder_seal.hpp"

#include <algorithm>
#include <array>

#include "modules/capture/capture_crypto.hpp"
#include "modules/secure_store/secure_store.hpp"

namespace reminders {
namespace {

using nlohmann::json;

constexpr std::string_view file_magic = "QMR1";
constexpr std::string_view file_associated_data = "qm-due-reminders-v1";
constexpr std::size_t key_bytes = file_key_bytes;
constexpr std::size_t nonce_bytes = capture_store::nonce_bytes;
constexpr std::size_t tag_bytes = capture_store::tag_bytes;
static_assert(key_bytes == capture_store::capture_key_bytes);

std::string hex_of(std::span<const std::uint8_t> bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

std::optional<SecretBytes> key_from_hex(std::string_view text)
{
    if (text.size() != key_bytes * 2)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    SecretBytes key(key_bytes);
    for (std::size_t i = 0; i < key_bytes; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key.data()[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

class KeyringKeys final : public KeyStore {
public:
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
        std::string text = hex_of(key.bytes());
        auto saved = secure_store::save(
            keyring_account, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        capture_store::wipe(text);
        return saved;
    }
};

} // namespace

shell::Result<std::string> seal(const std::vector<Reminder>& pending, const SecretBytes& key)
{
    json list = json::array();
    for (const auto& reminder : pending)
        list.push_back(to_json(reminder));
    std::string plain = list.dump();
    std::array<std::uint8_t, nonce_bytes> nonce{};
    if (auto failed = capture_store::random_bytes(nonce); failed) {
        capture_store::wipe(plain);
        return shell::fail("no random bytes: " + *failed);
    }
    std::string file(file_magic.size() + nonce_bytes + plain.size() + tag_bytes, '\0');
    std::copy(file_magic.begin(), file_magic.end(), file.begin());
    std::copy(nonce.begin(), nonce.end(), file.begin() + static_cast<std::ptrdiff_t>(file_magic.size()));
    SecretBytes cipher_key(key_bytes);
    std::copy(key.bytes().begin(), key.bytes().end(), cipher_key.data());
    const capture_store::CaptureCipher cipher(std::move(cipher_key));
    auto* out = reinterpret_cast<std::uint8_t*>(file.data()) + file_magic.size() + nonce_bytes;
    const bool sealed =
        cipher.encrypt(nonce, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
            file_associated_data, std::span(out, plain.size() + tag_bytes));
    capture_store::wipe(plain);
    if (!sealed)
        return shell::fail("the schedule could not be encrypted");
    return file;
}

shell::Result<std::vector<Reminder>> unseal(std::string_view file, const SecretBytes& key)
{
    if (file.size() < file_magic.size() + nonce_bytes + tag_bytes || !file.starts_with(file_magic))
        return shell::fail("not a schedule file");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    std::array<std::uint8_t, nonce_bytes> nonce{};
    std::copy_n(bytes + file_magic.size(), nonce_bytes, nonce.begin());
    SecretBytes cipher_key(key_bytes);
    std::copy(key.bytes().begin(), key.bytes().end(), cipher_key.data());
    const capture_store::CaptureCipher cipher(std::move(cipher_key));
    const std::size_t head = file_magic.size() + nonce_bytes;
    auto plain = cipher.decrypt(nonce, std::span(bytes + head, file.size() - head), file_associated_data);
    if (!plain)
        return shell::fail("the schedule file does not authenticate");
    const json list = json::parse(plain->text(), nullptr, false);
    if (list.is_discarded())
        return shell::fail("the schedule file does not hold JSON");
    return read_reminders(list);
}

std::shared_ptr<KeyStore> keyring_keys()
{
    return std::make_shared<KeyringKeys>();
}

} // namespace reminders
