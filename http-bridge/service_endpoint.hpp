#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace http_bridge {

// Whether this build lets the environment point the bridge at another service. Only development builds do,
// for the local stand-in service; a release build reaches the configured origin and trusts the system's
// authorities, whatever its environment says.
enum class DevOverrides { refused, accepted };

inline constexpr std::string_view dev_origin_variable = "QUILLMARK_DEV_SERVICE_ORIGIN";
inline constexpr std::string_view dev_extra_ca_variable = "QUILLMARK_DEV_EXTRA_CA_FILE";

struct ServiceEndpoint {
    std::string origin; // "https://host[:port]"
    std::optional<std::filesystem::path> extra_ca_file; // PEM authorities trusted on top of the system's
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

[[nodiscard]] std::optional<std::string> process_environment(std::string_view name);

// The configured origin, or with overrides accepted the development variables. An override that is not an
// https origin is an error, so a typo never sends the session somewhere unintended.
[[nodiscard]] shell::Result<ServiceEndpoint> resolve_service_endpoint(
    std::string_view configured_origin, DevOverrides overrides, const EnvironmentLookup& environment);

} // namespace http_bridge
