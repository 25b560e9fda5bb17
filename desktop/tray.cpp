/*
 * Puts an icon with a menu into the desktop's tray and reports whether a tray host shows it.
 * Creating it writes the embedded PNG to a private directory, points the indicator at that
 * directory, listens for its connection signal, and then sets title, menu and active status. The
 * signal feeds two flags, which answer the question of visibility; until it has fired, the session
 * bus is asked instead. Removing the icon clears the flags but keeps the written image's directory
 * for the next creation.
 */
#include "desktop/tray.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <libayatana-appindicator/app-indicator.h>

#include "shell/core/atomic_file.hpp"

namespace desktop {
namespace {

// Serves as the file's name without ".png" and as the icon name the indicator looks up in that
// directory, so both uses have to stay the same.
constexpr const char* image_name = "quillmark-tray";

// Data of one menu item's signal. The callback is borrowed from the tray, which must outlive the
// connection; the id is a copy, because the entries it comes from are gone once the menu is built.
struct ItemClick {
    std::function<void(std::string_view)>* clicked;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* click = static_cast<ItemClick*>(data);
    // Calling an empty std::function would throw, here through GTK's C code.
    if (*click->clicked)
        (*click->clicked)(click->id);
}

// GLib runs this when the signal connection goes away, for instance with its menu item, so the
// click data lives exactly as long as the handler.
void delete_click(gpointer data, GClosure*)
{
    delete static_cast<ItemClick*>(data);
}

} // namespace

GdkPixbuf* application_icon(int size)
{
    const auto png = tray_image_png();
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader, nullptr))
        return nullptr;
    // The loader owns this image and is released on return; the scaled image is a separate one
    // that the caller has to unref.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    return image == nullptr ? nullptr : gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR);
}

shell::Result<std::filesystem::path> write_tray_image(
    const std::filesystem::path& runtime_directory, std::string_view identifier, std::string_view name)
{
    const std::filesystem::path directory = runtime_directory / std::string(identifier);
    // A directory left by an earlier run is fine here, as the checks below apply to it just as to
    // a new one.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return shell::fail(directory.string() + ": " + std::strerror(errno));
    struct stat info { };
    // lstat describes a link itself and not what it points to, so a link fails the directory test
    // below.
    if (::lstat(directory.c_str(), &info) != 0)
        return shell::fail(directory.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return shell::fail(directory.string() + " is not a directory of this user");
    // An existing directory may have a wider mode such as 0755, and the umask may have narrowed a
    // new one.
    if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)
        return shell::fail(directory.string() + ": " + std::strerror(errno));
    const auto image = tray_image_png();
    auto written = shell::write_file_atomically(directory / (std::string(name) + ".png"),
        std::as_bytes(std::span(image.data(), image.size())), 0600, shell::SyncToDisk::no);
    if (!written)
        return tl::unexpected(written.error());
    // The directory and not the file, since the indicator takes the directory and the image name
    // separately.
    return directory;
}

GtkTray::GtkTray(std::string identifier, std::function<std::vector<background::TrayMenuEntry>()> menu_entries,
    std::function<void(std::string_view id)> clicked)
    : m_identifier(std::move(identifier))
    , m_menu_entries(std::move(menu_entries))
    , m_clicked(std::move(clicked))
{
}

GtkTray::~GtkTray()
{
    remove();
}

GtkWidget* GtkTray::build_menu()
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : m_menu_entries()) {
        // An empty id stands for a separator, so an entry with a label but no id shows no text.
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemClick{&m_clicked, entry.id},
            delete_click, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

shell::Result<void> GtkTray::create()
{
    if (m_indicator != nullptr)
        return {};
    // Filled after a successful write only, so a failed attempt is repeated on the next call and a
    // second icon reuses the first one's image.
    if (m_image_directory.empty()) {
        auto directory = write_tray_image(g_get_user_runtime_dir(), m_identifier, image_name);
        if (!directory)
            return shell::fail("cannot write the tray image: " + directory.error().message);
        m_image_directory = *directory;
    }
    m_connected = false;
    m_connection_known = false;
    m_indicator = app_indicator_new_with_path(std::string(background::tray_id).c_str(), image_name,
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_image_directory.c_str());
    if (m_indicator == nullptr)
        return shell::fail("the tray icon cannot be created");
    // Connected before the icon becomes active, so that its first registration report is not
    // missed.
    g_signal_connect(m_indicator, "connection-changed", G_CALLBACK(on_connection_changed), this);
    app_indicator_set_title(m_indicator, std::string(background::tray_title).c_str());
    app_indicator_set_menu(m_indicator, GTK_MENU(build_menu()));
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void GtkTray::remove()
{
    if (m_indicator == nullptr)
        return;
    // Comes first, so that neither the status change nor the release can call back into a tray
    // that may be in its destructor.
    g_signal_handlers_disconnect_by_data(m_indicator, this);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
    m_indicator = nullptr;
    m_connected = false;
    m_connection_known = false;
}

shell::Result<void> GtkTray::rebuild_menu()
{
    if (m_indicator == nullptr)
        return shell::fail("there is no tray icon");
    app_indicator_set_menu(m_indicator, GTK_MENU(build_menu()));
    return {};
}

bool GtkTray::shown_by_host()
{
    if (m_indicator == nullptr)
        return false;
    // Without the second flag, "not connected" and "not heard yet" would look the same.
    if (m_connected || m_connection_known)
        return m_connected;
    // Not heard from the icon's registration yet (the application has just started): ask whether a tray host is there.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    // Blocks for at most 1000 milliseconds; an error or timeout gives no answer and counts as no
    // host.
    g_autoptr(GVariant) answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean present = FALSE;
    if (answer != nullptr)
        g_variant_get(answer, "(b)", &present);
    return present != FALSE;
}

void GtkTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self)
{
    auto* tray = static_cast<GtkTray*>(self);
    tray->m_connected = connected != FALSE;
    tray->m_connection_known = true;
}

} // namespace desktop
