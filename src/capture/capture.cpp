/*
 * Opens the shared capture store over the given directory, with keys from keychain_keys().
 */
#include "src/capture/capture.hpp"

#include "src/capture/capture_keyring.hpp"

CaptureState::CaptureState(std::filesystem::path directory)
    : m_store(std::make_shared<capture_store::CaptureStore>(std::move(directory), capture_store::keychain_keys()))
{
}
