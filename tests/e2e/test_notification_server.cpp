// A recording desktop notification server for tests: it owns org.freedesktop.Notifications on the session bus,
// answers like a real server and appends every notification it is given to the record file, one JSON object a
// line: {"id", "appName", "summary", "body", "actions": [...], "hints": {"desktop-entry", "suppress-sound",
// "category", "image": true when an image came}}.
//
// A test plays the user through the interface app.quillmark.test.NotificationRecorder on the object
// /org/freedesktop/Notifications: Invoke(u id, s action) emits ActionInvoked for the notification, then closes it
// as the user would ("dismissed").
//
//   qm_test_notification_server <record file> [--silent]
//
// With --silent it owns the name but never answers a call. Prints "ready" once the name is owned and serves until
// it is terminated.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Serves two D-Bus interfaces on one object, driven by a GLib main loop. Once the bus connection
// exists, this XML is parsed and both interfaces are registered with one handler, which tells them
// apart by name. A Notify call takes the next id, is written to the record file and only then gets
// its answer; close requests and played user actions go out as signals. The Server in main is the
// shared state, and it keeps no list of open notifications, so ids in later calls are not checked.
// The argument types here must match the GVariant format strings in the handlers.
constexpr const char* server_xml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="app.quillmark.test.NotificationRecorder">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

struct Server {
    std::string record_file;
    bool silent = false;
    // Starts at 1 because the notification protocol reserves 0 for "replaces nothing".
    guint32 next_id = 1;
};

// The null destination broadcasts the signal to every subscriber. The emit call consumes the
// floating `parameters`, so callers pass a fresh g_variant_new and do not free it.
void emit(GDBusConnection* connection, const char* signal, GVariant* parameters)
{
    g_dbus_connection_emit_signal(connection, nullptr, object_path, server_interface, signal, parameters, nullptr);
}

void record(const Server& server, GVariant* parameters, guint32 id)
{
    const gchar* app_name = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_autoptr(GVariantIter) actions = nullptr;
    g_autoptr(GVariantIter) hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings are borrowed from `parameters` and must not be freed or outlive it; the two
    // iterators are new and are freed by g_autoptr. The replaced id and the timeout are unpacked
    // only to match the signature and are not recorded.
    g_variant_get(
        parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    nlohmann::json line{{"id", id}, {"appName", app_name}, {"summary", summary}, {"body", body}, {"icon", icon}};
    line["actions"] = nlohmann::json::array();
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action))
        line["actions"].push_back(action);
    nlohmann::json hint_record = nlohmann::json::object();
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Strings and booleans are kept under their own key, so a string "image-path" stays as it is,
    // while an "image-data" structure becomes "image": true. Hints of other types, such as a byte
    // "urgency", are dropped.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            hint_record[key] = g_variant_get_string(value, nullptr);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            hint_record[key] = g_variant_get_boolean(value) != FALSE;
        else if (std::strstr(key, "image") != nullptr || std::strcmp(key, "icon_data") == 0)
            hint_record["image"] = true;
        // g_variant_iter_next hands out a new reference to each value, unlike the borrowed key.
        g_variant_unref(value);
    }
    line["hints"] = hint_record;
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // Notify is answered: a client that has its id can already be found in the record.
    std::ofstream(server.record_file, std::ios::app) << line.dump() << "\n";
}

void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar* interface, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* server = static_cast<Server*>(data);
    // Tested before any dispatch, so a silent server leaves Invoke unanswered too and records
    // nothing.
    if (server->silent) {
        g_object_ref(invocation); // never answered
        return;
    }
    if (std::strcmp(interface, "app.quillmark.test.NotificationRecorder") == 0) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        emit(connection, "ActionInvoked", g_variant_new("(us)", id, action));
        // Reason 2 here and 3 in CloseNotification let a client tell the user's dismissal from its
        // own close request.
        emit(connection, "NotificationClosed", g_variant_new("(uu)", id, 2u));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (std::strcmp(method, "GetCapabilities") == 0) {
        // The "^as" format reads up to the terminating null, which must stay last.
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "recording server", "tests", "1.0", "1.2"));
    } else if (std::strcmp(method, "Notify") == 0) {
        const guint32 id = server->next_id++;
        record(*server, parameters, id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (std::strcmp(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        emit(connection, "NotificationClosed", g_variant_new("(uu)", id, 3u));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // GDBus itself rejects methods absent from the XML, so this catches one declared there
        // without a branch here.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// Runs before the name is requested, so the object already takes calls when clients first see the
// name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer data)
{
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(server_xml, nullptr);
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface != nullptr; ++interface)
        g_dbus_connection_register_object(connection, object_path, *interface, &vtable, data, nullptr, nullptr);
    // Each registration holds its own reference to its interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer)
{
    std::printf("ready\n");
    // Stdout to a pipe is buffered; without the flush a waiting test would not see the line.
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer)
{
    std::fprintf(stderr, "the notification server name is taken\n");
    // Exiting makes a test fail at once instead of waiting for "ready".
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <record file> [--silent]\n", argv[0]);
        return 2;
    }
    // Lives on main's stack while callbacks hold its address, which works because the loop below
    // is never quit.
    Server server{argv[1], argc > 2 && std::strcmp(argv[2], "--silent") == 0};
    // Without DO_NOT_QUEUE a second server would wait in line for the name instead of reaching
    // on_name_lost.
    g_bus_own_name(G_BUS_TYPE_SESSION, server_interface, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name,
        on_name_lost, &server, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
