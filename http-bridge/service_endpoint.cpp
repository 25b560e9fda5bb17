/*
 * Settles which service origin and which extra certificate file the bridge uses, starting from the
 * configured origin and consulting the environment through a passed-in lookup when overrides are
 * accepted.
 */
#include "http-bridge/service_endpoint.hpp"

#include <cstdlib>

#include "http-bridge/url.hpp"

namespace http_bridge {
namespace {

shell::Result<void> check_origin(const std::string& text)
{
    auto url = ParsedUrl::parse(text);
    if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() ||
        !url->query().empty() || !url->fragment().empty() || url->origin() != text)
        return shell::fail(
            std::string(dev_origin_variable) + " must be an https origin such as https://127.0.0.1:8443");
    return {};
}

} // namespace

std::optional<std::string> process_environment(std::string_view name)
{
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable set to nothing counts as unset.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

shell::Result<ServiceEndpoint> resolve_service_endpoint(
    std::string_view configured_origin, DevOverrides overrides, const EnvironmentLookup& environment)
{
    ServiceEndpoint endpoint{std::string(configured_origin), std::nullopt};
    // Returning here means the lookup is not even called when overrides are refused.
    if (overrides == DevOverrides::refused)
        return endpoint;
    if (auto origin = environment(dev_origin_variable)) {
        if (auto checked = check_origin(*origin); !checked)
            return tl::unexpected(checked.error());
        endpoint.origin = std::move(*origin);
    }
    if (auto ca = environment(dev_extra_ca_variable))
        endpoint.extra_ca_file = std::filesystem::path(*ca);
    return endpoint;
}

} // namespace http_bridge
