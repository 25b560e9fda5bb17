#pragma once

#include <filesystem>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

// The application's directories, derived from the bundle identifier.
struct AppPaths {
    std::filesystem::path data; // cookie jar
    std::filesystem::path local_data; // offline vault, capture queue
    std::filesystem::path config; // integration preferences, device preferences
    std::filesystem::path cache; // legacy cookie jar
};

// Resolves the XDG base directories for an identifier: $XDG_DATA_HOME/<id> (data and local data),
// $XDG_CONFIG_HOME/<id>, $XDG_CACHE_HOME/<id>, each falling back to the XDG defaults under $HOME.
// Fails when neither the XDG variable nor an absolute HOME is set. Nothing is created on disk.
[[nodiscard]] Result<AppPaths> resolve_app_paths(std::string_view identifier);

} // namespace shell
