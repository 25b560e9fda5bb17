#pragma once

#include <filesystem>

// Managed state of the offline vault: the directory it lives in. Created by the setup hook; nothing is created
// on disk until the vault opens.
class DesktopVaultState {
public:
    explicit DesktopVaultState(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
    }

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }

    // Closes the open vault, if any, rolling back an open transaction. Called on page load, update restart and
    // termination. Until the vault commands exist no vault can be open, so there is nothing to close.
    void close() { }

private:
    std::filesystem::path m_directory;
};
