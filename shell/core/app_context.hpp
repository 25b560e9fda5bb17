#pragma once

#include <cstdint>
#include <string_view>

#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/permissions.hpp"
#include "shell/core/result.hpp"

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    bool operator==(const SemVer&) const = default;
};

// Semantic version text: MAJOR.MINOR.PATCH with optional -pre-release and +build parts, no leading zeros.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// The start-up record: configuration, version, embedded files and the permission authority. Built once, read
// only afterwards.
struct AppContext {
    const AppConfig* config;
    SemVer version;
    const AssetTable* assets;
    const WindowDefinition* main_window;
    PermissionAuthority authority;
};

// Fails on a version that is not a semantic version, a development address that does not parse, or a window
// list without the main window; the caller then ends the process with status 101.
[[nodiscard]] Result<AppContext> build_context(const AppConfig& config, const AssetTable& assets);

} // namespace shell
