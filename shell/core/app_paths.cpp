/*
 * Works out the application's data, config and cache directories from the environment and an
 * identifier. xdg_base picks each base directory, and resolve_app_paths appends the identifier or
 * passes on the first error.
 */
#include "shell/core/app_paths.hpp"

#include <cstdlib>

namespace shell {
namespace {

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
Result<std::filesystem::path> xdg_base(const char* variable, std::string_view home_fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    // HOME is consulted only when the variable is unset or relative, so it may be missing if all
    // three XDG variables are absolute.
    if (!home || home[0] != '/')
        return fail(std::string("cannot resolve ") + variable + ": HOME is not set to an absolute path");
    return std::filesystem::path(home) / home_fallback;
}

} // namespace

Result<AppPaths> resolve_app_paths(std::string_view identifier)
{
    // The identifier must be a single directory name; a slash or ".." would lead out of the base
    // directory.
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..")
        return fail("invalid application identifier for directories");
    auto data = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!data)
        return tl::unexpected(data.error());
    auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!config)
        return tl::unexpected(config.error());
    auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!cache)
        return tl::unexpected(cache.error());
    const std::filesystem::path id{std::string(identifier)};
    return AppPaths{*data / id, *data / id, *config / id, *cache / id};
}

} // namespace shell
