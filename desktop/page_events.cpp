#include "desktop/page_events.hpp"

#include <cstdio>

namespace desktop {
namespace {

// The page's host object (installed by the bridge's user script) hands the event on to the page's listeners.
constexpr const char* deliver_function = "window.__quillmark.deliver(event, payload, listeners);";

void on_delivered(GObject* view, GAsyncResult* result, gpointer)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // The page may have been reloaded or closed meanwhile; the event is then lost with it.
    if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        std::fprintf(stderr, "[events] a page did not take an event: %s\n", error->message);
}

std::string dump(const nlohmann::json& value)
{
    // GVariant strings must be valid UTF-8; invalid sequences (from file names) become U+FFFD.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void deliver(WebKitWebView* view, const std::string& event, const std::string& payload_json,
    const std::vector<std::uint32_t>& ids)
{
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "listeners", g_variant_new_string(dump(ids).c_str()));
    webkit_web_view_call_async_javascript_function(view, deliver_function, -1, g_variant_builder_end(&arguments),
        nullptr, nullptr, nullptr, on_delivered, nullptr);
}

} // namespace

shell::Result<void> PageEvents::emit(
    std::string_view event, const nlohmann::json& payload, const shell::EventTarget& target)
{
    if (m_views->targets(target).empty())
        return shell::fail("no web view to receive the event " + std::string(event));
    m_main_thread.post(
        [views = m_views, listeners = m_listeners, event = std::string(event), payload = dump(payload), target]() {
            // Looked up again on the main thread: a view may have gone since, and only here may it be touched.
            for (const WebViews::Entry& entry : views->targets(target)) {
                const auto ids = listeners->recipients(entry.label, event, target);
                if (!ids.empty())
                    deliver(entry.view, event, payload, ids);
            }
        });
    return {};
}

} // namespace desktop
