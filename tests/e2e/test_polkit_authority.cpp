// A stand-in for polkit's authority on a private bus, for end-to-end tests of local unlock: it owns the name
// org.freedesktop.PolicyKit1 on the bus at the given address and answers every CheckAuthorization with what the
// answer file says at that moment ("allow", "dismiss", or anything else for a refusal; "hold" keeps the question
// unanswered until the file says something else). Each question is appended to the answer file's sibling
// "<answer file>.asked" with its action id, so a test can tell that one was asked.
//
//   qm_test_polkit_authority <bus address> <answer file>
//
// Prints "ready" once the name is owned and serves until it is terminated.

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* authority_xml = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="action_id" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="s" name="cancellation_id" direction="in"/>
      <arg type="(bba{ss})" name="result" direction="out"/>
    </method>
  </interface>
</node>)xml";

struct Authority {
    std::string answer_file;
};

std::string current_answer(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::string answer = text.str();
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' '))
        answer.pop_back();
    return answer;
}

// A question waiting for its answer: "hold" in the answer file keeps it unanswered (the person has not yet
// typed the password) until the file says something else.
struct Pending {
    std::string answer_file;
    GDBusMethodInvocation* invocation;
};

gboolean answer_when_decided(gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    const std::string answer = current_answer(pending->answer_file);
    if (answer == "hold") {
        g_timeout_add(100, answer_when_decided, pending);
        return G_SOURCE_REMOVE;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    if (answer == "dismiss")
        g_variant_builder_add(&details, "{ss}", "polkit.dismissed", "true");
    g_dbus_method_invocation_return_value(
        pending->invocation, g_variant_new("((bba{ss}))", answer == "allow", FALSE, &details));
    delete pending;
    return G_SOURCE_REMOVE;
}

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer user_data)
{
    const auto* authority = static_cast<const Authority*>(user_data);
    if (g_strcmp0(method, "CheckAuthorization") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "Only CheckAuthorization is served");
        return;
    }
    const gchar* action_id = nullptr;
    g_variant_get_child(parameters, 1, "&s", &action_id);
    std::ofstream(authority->answer_file + ".asked", std::ios::app) << action_id << '\n';

    answer_when_decided(new Pending{authority->answer_file, invocation});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <bus address> <answer file>\n", argv[0]);
        return 2;
    }
    Authority authority{argv[2]};
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(argv[1],
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "cannot reach the bus: %s\n", error->message);
        return 1;
    }
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(authority_xml, &error);
    static const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};
    if (!node ||
        g_dbus_connection_register_object(bus, "/org/freedesktop/PolicyKit1/Authority", node->interfaces[0], &vtable,
            &authority, nullptr, &error) == 0) {
        std::fprintf(stderr, "cannot serve the authority: %s\n", error->message);
        return 1;
    }
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.PolicyKit1", 0U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "cannot own the name: %s\n", error->message);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
