/*
 * Escapes text with GLib's markup escaping, passing the length because a string_view need not be
 * null-terminated.
 */
#include "desktop/notification_text.hpp"

#include <glib.h>

namespace desktop {

std::string notification_body(std::string_view text)
{
    g_autofree gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    return escaped != nullptr ? std::string(escaped) : std::string();
}

} // namespace desktop
