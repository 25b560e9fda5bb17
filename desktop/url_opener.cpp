/*
 * Hands an address to the desktop's default handler once the scope check has passed; a refusal or
 * a failed launch comes back as an error.
 */
#include "desktop/url_opener.hpp"

#include <gio/gio.h>

#include "desktop/web_policy.hpp"

namespace desktop {

shell::Result<void> open_with_system(std::string_view url, const std::optional<std::string>& open_with)
{
    if (auto allowed = check_openable_url(url, open_with); !allowed)
        return allowed;
    // GIO needs a terminating zero, which a string_view may lack.
    const std::string address(url);
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return shell::fail(std::string("Failed to open url: ") + error->message);
    return {};
}

} // namespace desktop
