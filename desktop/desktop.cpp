/*
 * Connects the start-up logic to GTK: it finds windows by label and builds or drives the menu bar,
 * tray, shortcut, privacy cover and application action around them. Clicks on our own items in the
 * menu bar and the tray meet in m_menu_clicked, while standard menu items go to run_standard. The
 * post_ methods only queue work on the main loop and look the window up when it runs. The menu
 * bar, the cover and the action need the main window to exist first: without it the menu bar
 * reports a failure and the other two return silently.
 */
#include "desktop/desktop.hpp"

#include <system_error>

#include "desktop/clipboard_reader.hpp"
#include "desktop/glib_main_thread.hpp"
#include "desktop/menu_bar.hpp"
#include "desktop/privacy_cover.hpp"
#include "desktop/reminder_notifier.hpp"
#include "modules/app/background.hpp"
#include "modules/app/services.hpp"
#include "modules/capture/quick_note.hpp"
#include "modules/updater/install.hpp"

namespace desktop {
namespace {

// One message for a window to the event loop; the window may be gone by the time it runs.
shell::Result<void> post_for_window(Windows& windows, std::string_view label, void (*action)(GtkWindow*))
{
    // The label is copied because the caller's view may be gone when the job runs, while `windows`
    // is held by reference and must outlive the queue. The job is queued even when called on the
    // main thread, so success means queued, not done.
    queue_on_main_loop([&windows, label = std::string(label), action] {
        if (GtkWindow* window = windows.find(label))
            action(window);
    });
    return {};
}

// The surfaces outside the menu bar that show the texts the page pushes: the tray menu and the quick-note title.
class DesktopTextSurfaces final : public ui_strings::NativeTextSurfaces {
public:
    DesktopTextSurfaces(std::shared_ptr<GtkTray> tray, const shell::AppHandle& app)
        : m_tray(std::move(tray))
        , m_app(app)
    {
    }
    bool has_tray_item() override { return m_tray->exists(); }
    shell::Result<void> rebuild_tray_menu() override { return m_tray->rebuild_menu(); }
    bool has_quick_note_window() override
    {
        // The quick-note window is looked up in the managed state on each call, so its absence
        // simply counts as having no window.
        auto window = m_app.state.try_get<quick_note::Window>();
        return window && window->exists();
    }
    void post_quick_note_title(std::string title) override
    {
        if (auto window = m_app.state.try_get<quick_note::Window>())
            window->post_title(std::move(title));
    }

private:
    // Shared with GtkDesktop, so the tray stays valid for as long as these surfaces are held.
    std::shared_ptr<GtkTray> m_tray;
    const shell::AppHandle& m_app;
};

std::filesystem::path autostart_entry(const shell::AppHandle& app, std::string_view identifier)
{
    // Without known application paths there is no config folder to build on, and the entry path
    // stays empty.
    if (!app.paths)
        return {};
    return autostart::entry_path(app.paths->config, identifier);
}

} // namespace

std::filesystem::path own_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // From a self-updating install the entries name its launcher, which outlives every version.
    return error ? std::filesystem::path() : updater::entry_executable(path);
}

// Accepts both layouts, window > box and window > overlay > box, so it finds the box with or
// without the privacy cover's overlay. A null window, an empty one or a child of another type
// gives null.
GtkBox* main_window_box(GtkWindow* window)
{
    GtkWidget* child = window == nullptr ? nullptr : gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && GTK_IS_OVERLAY(child))
        child = gtk_bin_get_child(GTK_BIN(child));
    return child != nullptr && GTK_IS_BOX(child) ? GTK_BOX(child) : nullptr;
}

void GtkDesktop::register_privacy_overlay()
{
    GtkWindow* main = m_windows.find(background::main_window);
    if (main == nullptr)
        return;
    auto cover = std::make_shared<GtkPrivacyCover>(main);
    // The web view is optional here: without it the cover is still watched and registered, only
    // without the drag and drop connections.
    if (WebKitWebView* view = m_web.view(background::main_window)) {
        cover->forward_drops_to(GTK_WIDGET(view));
        cover->follow_drags_from(GTK_WIDGET(view));
    }
    cover->watch(gtk_window_get_application(main));
    privacy_overlay::register_cover(m_app, cover, m_app.paths ? m_app.paths->config : std::filesystem::path());
}

// The callbacks for the tray menu and the shortcut hold `app` by reference, and the tray's click
// callback holds `this`, so both must stay at their address while those callbacks can run.
// m_menu_clicked is read at click time, not copied into the tray.
GtkDesktop::GtkDesktop(const shell::AppConfig& config, shell::AppHandle& app, WebShell& web, Windows& windows,
    std::function<void(std::string_view id)> menu_clicked)
    : m_config(config)
    , m_app(app)
    , m_web(web)
    , m_windows(windows)
    , m_menu_clicked(std::move(menu_clicked))
    , m_tray(std::make_shared<GtkTray>(
          std::string(config.identifier), [&app] { return background::tray_menu(app); },
          [this](std::string_view id) { m_menu_clicked(id); }))
    , m_shortcuts([&app](std::uint32_t event_time) { background::on_shortcut_pressed(app, event_time); })
    , m_autostart(autostart_entry(app, config.identifier), std::string(config.product_name), own_executable())
{
}

std::shared_ptr<ui_strings::NativeTextSurfaces> GtkDesktop::text_surfaces()
{
    return std::make_shared<DesktopTextSurfaces>(m_tray, m_app);
}

void GtkDesktop::register_reminders()
{
    start_reminders(m_app, *this, std::string(m_config.identifier), std::string(m_config.product_name));
}

void GtkDesktop::register_services_provider()
{
    GtkWindow* main = m_windows.find(background::main_window);
    GtkApplication* application = main != nullptr ? gtk_window_get_application(main) : nullptr;
    if (application == nullptr)
        return;
    // No parameter: another program can only ask for what the user selected to be captured.
    g_autoptr(GSimpleAction) action = g_simple_action_new(std::string(services::action_name).c_str(), nullptr);
    // The signal keeps a bare `this` and nothing here disconnects it, so this object must outlive
    // the action's activations. The action map takes its own reference, which lets the local one
    // be dropped at the end of the scope.
    g_signal_connect(action, "activate", G_CALLBACK(on_new_note_from_selection), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
}

// Static because GObject calls a plain C function; the object comes back through the user data
// given at connection.
void GtkDesktop::on_new_note_from_selection(GSimpleAction*, GVariant*, gpointer self)
{
    auto* desktop = static_cast<GtkDesktop*>(self);
    services::new_note(desktop->m_app, *desktop);
}

shell::Result<void> GtkDesktop::install_menu_bar()
{
    GtkWindow* window = m_windows.find(background::main_window);
    // A missing window needs no check of its own: main_window_box returns null for it, which ends
    // in the same failure.
    GtkBox* box = main_window_box(window);
    if (box == nullptr)
        return shell::fail("the main window has no place for a menu bar");
    GtkMenuToolkit toolkit(window, box,
        MenuBarActions{
            .item = [this](std::string_view id) { m_menu_clicked(id); },
            .standard = [this](menu::Standard kind) { run_standard(kind); },
        });
    return menu::build_menu(m_app, toolkit);
}

// Editing items only choose a WebKit command and break to the shared call at the end; the other
// items do their work and return. The main window and its view are looked up afresh and may be
// null.
void GtkDesktop::run_standard(menu::Standard kind)
{
    GtkWindow* main = m_windows.find(background::main_window);
    WebKitWebView* view = m_web.view(background::main_window);
    const char* editing = nullptr;
    switch (kind) {
    case menu::Standard::about:
        // The property list is variadic, so it needs the closing null. The temporary strings live
        // until the call returns, by which time GTK has copied them.
        gtk_show_about_dialog(main, "program-name", std::string(m_config.product_name).c_str(), "version",
            std::string(m_config.version).c_str(), nullptr);
        return;
    case menu::Standard::hide:
        background::hide_main_window(m_app, *this);
        return;
    case menu::Standard::cut:
        editing = WEBKIT_EDITING_COMMAND_CUT;
        break;
    case menu::Standard::copy:
        editing = WEBKIT_EDITING_COMMAND_COPY;
        break;
    case menu::Standard::paste:
        editing = WEBKIT_EDITING_COMMAND_PASTE;
        break;
    case menu::Standard::select_all:
        editing = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        break;
    case menu::Standard::minimize:
        if (main != nullptr)
            gtk_window_iconify(main);
        return;
    case menu::Standard::zoom:
        if (main != nullptr) {
            // Zoom is a toggle: a maximized window goes back to its former size.
            if (gtk_window_is_maximized(main))
                gtk_window_unmaximize(main);
            else
                gtk_window_maximize(main);
        }
        return;
    case menu::Standard::bring_all_to_front:
        if (GtkApplication* application = main != nullptr ? gtk_window_get_application(main) : nullptr) {
            // The list belongs to the application and must not be freed here.
            for (GList* it = gtk_application_get_windows(application); it != nullptr; it = it->next)
                gtk_window_present(GTK_WINDOW(it->data));
        }
        return;
    }
    // The command acts on whatever has the focus or selection inside the main window's page, and
    // is dropped when there is no view.
    if (view != nullptr && editing != nullptr)
        webkit_web_view_execute_editing_command(view, editing);
}

bool GtkDesktop::window_exists(std::string_view label)
{
    return m_windows.find(label) != nullptr;
}

shell::Result<void> GtkDesktop::post_hide(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

shell::Result<void> GtkDesktop::post_minimise(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_window_iconify(window); });
}

shell::Result<void> GtkDesktop::post_show(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

shell::Result<void> GtkDesktop::post_unminimise(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_window_deiconify(window); });
}

// Jobs of equal priority run in the order they were queued, so a show, an unminimise and a focus
// posted in turn also take effect in turn.
shell::Result<void> GtkDesktop::post_focus(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_window_present(window); });
}

void GtkClipboardAccess::read(Selection selection, std::function<void(rich_clip::Snapshot)> done)
{
    // Any value other than primary reads CLIPBOARD.
    read_selection(selection == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD, std::move(done));
}

std::optional<rich_clip::Bytes> GtkClipboardAccess::image_to_png(std::string_view mime, const rich_clip::Bytes& data)
{
    // The qualifier is needed: the member's name hides the free function, and an unqualified call
    // would recurse into this method.
    return desktop::image_to_png(mime, data);
}

} // namespace desktop
