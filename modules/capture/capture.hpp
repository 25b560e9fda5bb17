#pragma once

#include <filesystem>
#include <memory>

#include "modules/capture/capture_store.hpp"

namespace capture {

// Managed state of the capture queue: the one store over the "incoming-share" directory in the local data
// directory, shared by the capture commands and the background captures.
class CaptureState {
public:
    // The program's store: the queue's key in the system keyring, the system's random source and clock.
    explicit CaptureState(std::filesystem::path directory);
    explicit CaptureState(std::shared_ptr<capture_store::CaptureStore> store)
        : m_store(std::move(store))
    {
    }

    [[nodiscard]] const std::filesystem::path& directory() const { return m_store->directory(); }
    [[nodiscard]] const std::shared_ptr<capture_store::CaptureStore>& store() const { return m_store; }

private:
    std::shared_ptr<capture_store::CaptureStore> m_store;
};

} // namespace capture
