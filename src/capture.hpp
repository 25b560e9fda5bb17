#pragma once

#include <filesystem>

// Managed state of the capture queue: the "incoming-share" directory in the local data directory.
class CaptureState {
public:
    explicit CaptureState(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
    }
    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }

private:
    std::filesystem::path m_directory;
};
