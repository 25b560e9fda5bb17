/*
 * Adapts the secure_store functions to the KeyStore interface the capture queue works against. The
 * object holds no state, and each failure of the keyring is turned into a capture error here.
 */
#include "modules/capture/capture_keyring.hpp"

#include "modules/secure_store/secure_store.hpp"

namespace capture_store {
namespace {

class KeychainKeys final : public KeyStore {
public:
    CaptureResult<std::optional<SecretBytes>> load(std::string_view account) override
    {
        auto loaded = secure_store::load(account);
        if (!loaded)
            return fail_with(CaptureCode::CAPTURE_KEY_MISSING);
        // Moved out, so the secret is handed over instead of duplicated.
        return std::move(*loaded);
    }

    CaptureResult<void> save(std::string_view account, std::string_view value) override
    {
        // The text is viewed as bytes in place, so it must outlive the call.
        auto saved =
            secure_store::save(account, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
        if (!saved)
            return fail_io(saved.error().message);
        return {};
    }

    CaptureResult<void> clear(std::string_view account) override
    {
        auto cleared = secure_store::clear(account);
        if (!cleared)
            return fail_io(cleared.error().message);
        return {};
    }
};

} // namespace

std::shared_ptr<KeyStore> keychain_keys()
{
    return std::make_shared<KeychainKeys>();
}

} // namespace capture_store
