/*
 * Builds the capture store over the given directory, with its keys coming from
 * capture_store::keychain_keys.
 */
#include "modules/capture/capture.hpp"

#include "modules/capture/capture_keyring.hpp"

namespace capture {

CaptureState::CaptureState(std::filesystem::path directory)
    : m_store(std::make_shared<capture_store::CaptureStore>(std::move(directory), capture_store::keychain_keys()))
{
}

} // namespace capture
