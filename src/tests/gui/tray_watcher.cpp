/*
 * Plays the desktop's tray for the tests: it owns the StatusNotifierWatcher name on the session
 * bus, remembers the item that registers, and then acts as the user by reading and clicking the
 * item's menu over D-Bus. The constructor needs a bus address in the environment, so a private bus
 * has to be started first. Registration arrives in on_method, which stores the bus name and path
 * that every later call is sent to. All waiting runs the default main context, because the item
 * may live on the same thread.
 */
#include "src/tests/gui/tray_watcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tray_testing {
namespace {

// GDBus checks incoming calls against this description before the handlers run, so on_method can
// unpack a single string and on_property meets only the three names listed here.
constexpr const char* watcher_xml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Runs the main context without blocking and sleeps 5 ms only when nothing was pending. It does
// not say whether the condition was met, so callers check it again.
void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(5000);
}

// Once `done` is set, exactly one of `reply` and `error` is set as well.
struct CallState {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* state = static_cast<CallState*>(data);
    state->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &state->error);
    state->done = true;
}

} // namespace

void start_private_session_bus()
{
    // A static initialiser runs once, so later calls find the bus already up.
    static GTestDBus* bus = [] {
        // Bringing the bus up clears DISPLAY (against X11 autolaunch); the tests still need their X display.
        const char* display = g_getenv("DISPLAY");
        // Copied, because the pointer from g_getenv may not outlast a change to the environment.
        const std::string kept = display != nullptr ? display : "";
        GTestDBus* made = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(made);
        if (!kept.empty())
            g_setenv("DISPLAY", kept.c_str(), TRUE);
        return made;
    }();
    (void)bus;
}

// The object is registered before the name is requested, so a program that reacts to the name's
// appearance finds the object in place. Each step that fails throws with its reason.
TrayWatcher::TrayWatcher()
{
    GError* error = nullptr;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr)
        throw std::runtime_error("no session bus");
    // A connection of its own, so the watcher is a peer apart from the application under test.
    m_connection = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr)
        throw std::runtime_error(error->message);
    m_node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    // The empty slot is the property setter: every property in the description is read-only.
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    m_registration = g_dbus_connection_register_object(
        m_connection, "/StatusNotifierWatcher", m_node->interfaces[0], &vtable, this, nullptr, &error);
    if (m_registration == 0)
        throw std::runtime_error(error->message);
    // The name is granted asynchronously; the callback sets this flag while run_until runs the
    // main context, for at most 10 seconds.
    bool owned = false;
    m_name = g_bus_own_name_on_connection(
        m_connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    run_until([&] { return owned; }, std::chrono::seconds(10));
    if (!owned)
        throw std::runtime_error("cannot own org.kde.StatusNotifierWatcher");
}

// The name is given up while the connection still exists, then the object goes, and the connection
// last.
TrayWatcher::~TrayWatcher()
{
    stop();
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_connection, m_registration);
    if (m_node != nullptr)
        g_dbus_node_info_unref(m_node);
    if (m_connection != nullptr)
        g_object_unref(m_connection);
}

// Gives up the watcher's name, as if the tray had gone away. Clearing m_name makes a second call
// do nothing, so the destructor may follow an explicit stop().
void TrayWatcher::stop()
{
    if (m_name != 0) {
        g_bus_unown_name(m_name);
        m_name = 0;
        // Whatever is still queued is written to the bus before stop() returns.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }
}

// Only the registration of an item has an effect; a host's registration is just acknowledged. A
// later item replaces the earlier one, as a single item is kept.
void TrayWatcher::on_method(GDBusConnection* connection, const char* sender, const char*, const char*,
    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* watcher = static_cast<TrayWatcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's own connection) or a bus name.
        if (service[0] == '/') {
            // From sender ":1.7", the service "/demo/item" gives the name ":1.7" and the path
            // "/demo/item". The service "org.demo.Item" instead gives that name with the path
            // "/StatusNotifierItem".
            watcher->m_item_bus_name = sender;
            watcher->m_item_path = service;
        } else {
            watcher->m_item_bus_name = service;
            watcher->m_item_path = "/StatusNotifierItem";
        }
        const std::string registered = watcher->m_item_bus_name + watcher->m_item_path;
        // A null destination broadcasts the signal to everyone listening on the bus. Its argument
        // is name and path joined, such as ":1.7/demo/item".
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", registered.c_str()), nullptr);
    }
    // Neither method declares a result, so an empty reply is right for both.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A host is reported as present from the start, so an application that asks first sees a tray
// ready to show its item.
GVariant* TrayWatcher::on_property(
    GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer self)
{
    auto* watcher = static_cast<TrayWatcher*>(self);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // What remains is the list of items: empty before a registration, one joined name and path
    // after it.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!watcher->m_item_bus_name.empty())
        g_variant_builder_add(&items, "s", (watcher->m_item_bus_name + watcher->m_item_path).c_str());
    return g_variant_builder_end(&items);
}

// Returns at once if an item has registered before. The stored name is not cleared when an item
// leaves, so this tells that one came, not that it is still there.
bool TrayWatcher::wait_for_item(std::chrono::milliseconds limit)
{
    run_until([this] { return !m_item_bus_name.empty(); }, limit);
    return !m_item_bus_name.empty();
}

// Sends one method call and gives its reply, which the caller must unref. A blocking call would
// hang when the item is on this thread, as it could never answer. An error reply, or one that does
// not fit reply_type, becomes an exception.
GVariant* TrayWatcher::call(const char* destination, const char* path, const char* interface, const char* method,
    GVariant* parameters, const GVariantType* reply_type)
{
    // Asynchronous, with the main context running: the item answers from this same thread.
    CallState state;
    g_dbus_connection_call(m_connection, destination, path, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_call_done, &state);
    // The call itself times out after 10 seconds, so within these 15 a silent item normally shows
    // up as a D-Bus error with a message.
    run_until([&] { return state.done; }, std::chrono::seconds(15));
    if (!state.done)
        throw std::runtime_error(std::string("no answer to ") + method);
    if (state.error != nullptr) {
        // Copied before the error that holds the text is freed.
        std::string message = state.error->message;
        g_error_free(state.error);
        throw std::runtime_error(std::string(method) + ": " + message);
    }
    return state.reply;
}

// Asks the item for its "Menu" property, the path of its menu object. Get wraps the value in a
// variant, so there are two layers to unpack and to release.
std::string TrayWatcher::item_menu_path()
{
    GVariant* property = call(m_item_bus_name.c_str(), m_item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"));
    GVariant* boxed = nullptr;
    g_variant_get(property, "(v)", &boxed);
    std::string path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(property);
    return path;
}

// Reads the menu's top level afresh on each call, leaving out hidden entries. Throws if no item
// has registered.
std::vector<TrayMenuItem> TrayWatcher::menu()
{
    if (m_item_bus_name.empty())
        throw std::runtime_error("no tray item has registered");
    const std::string menu_path = item_menu_path();

    // An empty list of names asks for all properties.
    const char* no_properties[] = {nullptr};
    // Asks for the children of entry 0, the root, one level deep, so the contents of submenus are
    // not fetched. The reply holds a revision at index 0 and the root at index 1; the root in turn
    // holds its id, its properties and its children at index 2.
    GVariant* layout = call(m_item_bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, 1, no_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
    std::vector<TrayMenuItem> items;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is boxed in a variant of its own and must be unwrapped before its fields can
        // be read.
        GVariant* wrapped = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(wrapped);
        // A menu may leave out properties that have their default value, so an entry counts as
        // enabled and as no separator unless it says otherwise.
        TrayMenuItem item{0, {}, false, true};
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &item.id);
        properties = g_variant_get_child_value(child, 1);
        GVariantDict dict;
        g_variant_dict_init(&dict, properties);
        // The text is borrowed from the properties, so it is copied into the item before they are
        // released.
        const char* text = nullptr;
        if (g_variant_dict_lookup(&dict, "label", "&s", &text))
            item.label = text;
        if (g_variant_dict_lookup(&dict, "type", "&s", &text))
            item.separator = g_strcmp0(text, "separator") == 0;
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled))
            item.enabled = enabled != FALSE;
        gboolean visible = TRUE;
        // A missing "visible" means shown; only an explicit false hides the entry.
        const bool shown = !g_variant_dict_lookup(&dict, "visible", "b", &visible) || visible != FALSE;
        g_variant_dict_clear(&dict);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(wrapped);
        if (shown)
            items.push_back(item);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return items;
}

// Separators are left out, but disabled entries stay in, in menu order.
std::vector<std::string> TrayWatcher::menu_labels()
{
    std::vector<std::string> labels;
    for (const auto& item : menu())
        if (!item.separator)
            labels.push_back(item.label);
    return labels;
}

// Sends a click to the first entry with exactly this label and returns false if there is none. The
// id comes from a layout read just now, as an id from an older one might no longer fit. The
// enabled flag is not looked at, so a disabled entry gets the event too.
bool TrayWatcher::click(const std::string& label)
{
    for (const auto& item : menu()) {
        if (item.separator || item.label != label)
            continue;
        const std::string menu_path = item_menu_path();
        // The arguments are the entry's id, the event's name, a placeholder for its data and a
        // timestamp of 0. call() waits for the reply, so the item has answered the event when
        // click() returns.
        GVariant* reply = call(m_item_bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
        return true;
    }
    return false;
}

} // namespace tray_testing
