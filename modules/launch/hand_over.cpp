/*
 * Turns command-line arguments into a request and sends it over D-Bus to the process that owns the
 * application's name. read_request chooses the kind of request; send asks the bus whether the name
 * has an owner, then makes the matching call and waits for the reply. The outcome separates a
 * request that was answered from one that found no instance and one that failed.
 */
#include "modules/launch/hand_over.hpp"

#include "modules/app/services_names.hpp"

namespace hand_over {
namespace {

constexpr const char* application_interface = "org.freedesktop.Application";

// The launch facts GtkApplication adds to a remote call, so that the instance can finish the desktop's start-up
// notice and take the focus.
GVariant* platform_data()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
             std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
        const char* value = g_getenv(variable);
        // Unset, empty and non-UTF-8 values are left out, since a D-Bus string must be valid
        // UTF-8. If neither variable is usable, the result is an empty dictionary.
        if (value != nullptr && value[0] != '\0' && g_utf8_validate(value, -1, nullptr))
            g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    }
    return g_variant_builder_end(&builder);
}

// Chooses the method name together with its arguments, so the two always match. The variant is
// returned floating and the D-Bus call in send takes it over, so nobody has to unref it.
GVariant* call_arguments(const Request& request, const char*& method)
{
    switch (request.kind) {
    case Request::Kind::activate:
        method = "Activate";
        return g_variant_new("(@a{sv})", platform_data());
    case Request::Kind::open: {
        method = "Open";
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& uri : request.uris)
            g_variant_builder_add(&uris, "s", uri.c_str());
        return g_variant_new("(as@a{sv})", &uris, platform_data());
    }
    case Request::Kind::action: {
        method = "ActivateAction";
        const std::string action(services::action_name);
        // An empty array has no element to take its type from, so the variant type is given
        // explicitly.
        return g_variant_new(
            "(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), platform_data());
    }
    }
    return nullptr;
}

// Returns false both when nobody owns the name and when the question itself failed; the caller
// must look at error to tell them apart.
bool name_has_owner(GDBusConnection* bus, const std::string& name, GError** error)
{
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    gboolean owned = FALSE;
    if (reply != nullptr)
        g_variant_get(reply, "(b)", &owned);
    return owned == TRUE;
}

} // namespace

std::optional<Request> read_request(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return Request{};
    if (arguments.size() == 1 && arguments.front() == services::command_line_option)
        return Request{Request::Kind::action, {}};
    Request request{Request::Kind::open, {}};
    for (const auto& argument : arguments) {
        // One such argument gives up the whole command line, so a request is never handed over in
        // part.
        if (argument.empty() || argument.front() == '-')
            return std::nullopt;
        // As GApplication makes them from its command line: a URI stays one, a path is taken from the current
        // folder.
        g_autoptr(GFile) file = g_file_new_for_commandline_arg(argument.c_str());
        g_autofree char* uri = g_file_get_uri(file);
        request.uris.emplace_back(uri);
    }
    return request;
}

std::string object_path(std::string_view identifier)
{
    std::string path = "/";
    // D-Bus paths allow no hyphen, so "org.my-app" becomes "/org/my_app".
    for (const char c : identifier)
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

Sent send(GDBusConnection* bus, std::string_view identifier, const Request& request)
{
    const std::string name(identifier);
    g_autoptr(GError) error = nullptr;
    if (!name_has_owner(bus, name, &error))
        return error == nullptr ? Sent{Outcome::no_instance, {}} : Sent{Outcome::failed, error->message};
    const char* method = nullptr;
    GVariant* arguments = call_arguments(request, method);
    // Without the no-auto-start flag the bus could launch a service for a name whose owner has
    // just gone, instead of reporting that there is none.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, name.c_str(), object_path(identifier).c_str(),
        application_interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (reply != nullptr)
        return {Outcome::handed_over, {}};
    // The instance ended between the two calls: the request never reached it, so the full program may take it.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return {Outcome::no_instance, {}};
    return {Outcome::failed, error->message};
}

} // namespace hand_over
