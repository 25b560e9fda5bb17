#include "modules/local_auth/local_auth.hpp"

#include <gio/gio.h>

#include "shell/core/app_config.hpp"

namespace local_auth {
namespace {

constexpr const char* authority_name = "org.freedesktop.PolicyKit1";
constexpr const char* authority_path = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* authority_interface = "org.freedesktop.PolicyKit1.Authority";
constexpr const char* cancelled_error = "org.freedesktop.PolicyKit1.Error.Cancelled";
constexpr const char* dismissed_detail = "polkit.dismissed";
constexpr guint32 allow_user_interaction_flag = 1;
// The user may take as long as they like to answer the prompt.
constexpr gint no_timeout = G_MAXINT;

// Whether an error means the question was asked but its answer never arrived (polkit went away meanwhile),
// as opposed to the question not being possible at all.
bool answer_lost(const GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

Outcome outcome_of_error(const GError* error)
{
    if (answer_lost(error))
        return Outcome::failed;
    g_autofree gchar* remote_name = g_dbus_error_get_remote_error(error);
    if (remote_name && g_str_equal(remote_name, cancelled_error))
        return Outcome::canceled;
    // No polkit on the bus, an action it does not know, a refusal of the question itself.
    return Outcome::unavailable;
}

// The answer (bba{ss}): authorized, challenge, details.
Outcome outcome_of_answer(GVariant* answer)
{
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    g_autoptr(GVariant) details = nullptr;
    g_variant_get(answer, "((bb@a{ss}))", &authorized, &challenge, &details);
    if (authorized)
        return Outcome::authenticated;
    const gchar* dismissed = nullptr;
    if (g_variant_lookup(details, dismissed_detail, "&s", &dismissed))
        return Outcome::canceled;
    // Still a challenge after interaction was allowed: no agent was there to show the prompt.
    if (challenge)
        return Outcome::unavailable;
    return Outcome::failed;
}

GVariant* check_parameters(const gchar* own_bus_name, std::string_view action_id)
{
    // The subject is this connection's own bus name: polkit resolves it to our process and user itself, which,
    // unlike a process id, cannot be reused by another process while the question is pending.
    GVariantBuilder subject;
    g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject, "{sv}", "name", g_variant_new_string(own_bus_name));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    const std::string action(action_id);
    return g_variant_new(
        "((sa{sv})sa{ss}us)", "system-bus-name", &subject, action.c_str(), &details, allow_user_interaction_flag, "");
}

} // namespace

std::string_view rejection_word(Outcome outcome)
{
    switch (outcome) {
    case Outcome::authenticated:
        return "";
    case Outcome::canceled:
        return "canceled";
    case Outcome::failed:
        return "failed";
    case Outcome::unavailable:
        return "unavailable";
    }
    return "failed";
}

std::string unlock_action_id()
{
    return std::string(shell::generated_app_config().identifier) + ".unlock";
}

Outcome authenticate(std::string_view action_id)
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address)
        return Outcome::unavailable;
    // A connection of our own, closed after the answer: the shared system-bus connection would keep a
    // process-wide singleton alive for a question asked once in a while.
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus)
        return Outcome::unavailable;

    g_autoptr(GVariant) answer = g_dbus_connection_call_sync(bus, authority_name, authority_path, authority_interface,
        "CheckAuthorization", check_parameters(g_dbus_connection_get_unique_name(bus), action_id),
        G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, no_timeout, nullptr, &error);
    const Outcome outcome = answer ? outcome_of_answer(answer) : outcome_of_error(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return outcome;
}

} // namespace local_auth
