#pragma once

#include <memory>

#include "modules/capture/capture_store.hpp"

namespace capture_store {

// The queue's key store in the program: the system keyring through secure_store, under the application's bundle
// identifier. A failed read becomes CAPTURE_KEY_MISSING (the keyring's text is dropped); a failed save or clear
// becomes CAPTURE_IO with the keyring's text.
[[nodiscard]] std::shared_ptr<KeyStore> keychain_keys();

} // namespace capture_store
