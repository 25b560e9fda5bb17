/*
 * Exercises the desktop integration from the outside: keys go in through XTest, menus are walked
 * as GTK widgets, and the tray is read by a watcher on the session bus. In the menu and tray tests
 * a Harness window holds a page, Desktop adds the integration, and a click passes through a hook
 * that records its id before handing it to composition::on_menu_event. The page answers with
 * reports to a test command. The shortcut test uses stubs for all but the shortcuts. Input takes
 * effect while the main loop runs, so a wait follows each press before its result is checked.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "desktop/global_shortcuts.hpp"
#include "modules/app/background.hpp"
#include "modules/menu/menu.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "src/composition.hpp"
#include "src/tests/gui/gui_harness.hpp"
#include "src/tests/gui/tray_watcher.hpp"

// Last: Xlib's macros (None, Bool, ...) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// The desktop under Xvfb: the menu bar above a real page (its accelerators against the page's editing keys, and
// relabelling), the global quick-note shortcut against real X key grabs, and the tray icon as a tray host on a
// private bus sees it.
namespace {

using gui_testing::grant;
using gui_testing::Harness;
using nlohmann::json;
using namespace std::chrono_literals;

// Borrowed from GDK, so it must not be closed, and usable only after GTK has started on the X11
// backend.
Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Presses a GTK accelerator through XTest, as the keyboard would.
void press(const char* accelerator)
{
    // Stays 0 when the text cannot be parsed. The assertion then leaves this function but not the
    // calling test.
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator, &key, &modifiers);
    ASSERT_NE(key, 0u) << accelerator;
    Display* display = x_display();
    // Modifiers go down in this order and come up in reverse, around the key itself. For
    // "<Control><Shift>n" that is Ctrl down, Shift down, n down, n up, Shift up, Ctrl up.
    std::vector<KeySym> held;
    if (modifiers & GDK_CONTROL_MASK)
        held.push_back(XK_Control_L);
    if (modifiers & GDK_SHIFT_MASK)
        held.push_back(XK_Shift_L);
    if (modifiers & GDK_MOD1_MASK)
        held.push_back(XK_Alt_L);
    for (KeySym sym : held)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    // XTest takes keycodes, not symbols, so a capital letter comes from the held Shift and not
    // from the key name.
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    // Makes sure the server has handled the fake events on return. The application still sees them
    // only when its main loop next runs.
    XSync(display, False);
}

// Lets the main loop run for a while, for "nothing happens" checks.
void settle(Harness& harness, std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    harness.run_until([&] { return std::chrono::steady_clock::now() >= until; });
}

// Every label in a menu shell, titles and items, depth first.
void collect_labels(GtkWidget* shell, std::vector<std::string>& labels)
{
    // The list belongs to the caller and the widgets in it do not, so only the list is freed at
    // the end.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* it = children; it != nullptr; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        // A separator is a menu item by type as well, so it has to be left out by name or the
        // count of labels would be wrong.
        if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item))
            continue;
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
            collect_labels(submenu, labels);
    }
    g_list_free(children);
}

// Searches depth first and returns the first exact match, or null. An item is compared before its
// submenu is entered, so a title wins over an entry below it with the same text. The result is
// borrowed from the menu.
GtkMenuItem* find_item(GtkWidget* shell, const std::string& label)
{
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
        if (!GTK_IS_MENU_ITEM(it->data) || GTK_IS_SEPARATOR_MENU_ITEM(it->data))
            continue;
        auto* item = GTK_MENU_ITEM(it->data);
        if (label == gtk_menu_item_get_label(item))
            found = item;
        else if (GtkWidget* submenu = gtk_menu_item_get_submenu(item))
            found = find_item(submenu, label);
    }
    g_list_free(children);
    return found;
}

// The accelerator text beside an item, as its accelerator label draws it: the item's key through GTK's label
// formatter, whose modifier names the menu sets.
std::string accelerator_text(GtkMenuItem* item)
{
    // Stays empty when the item has no accelerator; otherwise the first one found is used.
    std::string text;
    GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item));
    for (GList* it = closures; it != nullptr && text.empty(); it = it->next) {
        auto* closure = static_cast<GClosure*>(it->data);
        // An accelerator group can be searched only through a predicate, so this one compares
        // closure addresses to get back the key that belongs to this closure.
        GtkAccelKey* key = gtk_accel_group_find(
            gtk_accel_group_from_accel_closure(closure),
            [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; }, closure);
        if (key != nullptr) {
            gchar* label = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
            text = label;
            g_free(label);
        }
    }
    g_list_free(closures);
    return text;
}

// The width the item's accelerator label takes for the text it draws at the moment.
guint accelerator_width(GtkMenuItem* item)
{
    // The casts expect the item's child to be an accelerator label, as it is for an item made with
    // a plain label.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    int minimum = 0;
    int natural = 0;
    // GTK works out the accelerator's width during a size request, so asking for one first keeps
    // the value below from being stale. The two sizes themselves are not used.
    gtk_widget_get_preferred_width(label, &minimum, &natural);
    return gtk_accel_label_get_accel_width(GTK_ACCEL_LABEL(label));
}

// Looks at the first child alone and does not search, so the result is null when the box is empty
// or starts with another widget.
GtkWidget* menu_bar_of(GtkWindow* window)
{
    GtkBox* box = desktop::main_window_box(window);
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = children != nullptr && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return bar;
}

// The main window as the application builds it: the page in a box that takes the menu bar.
GtkWindow* open_main_window(Harness& harness, const std::string& page)
{
    GtkWindow* window = harness.open_window("main", page);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    // Taking the view out drops the window's reference, which could destroy it. The extra one
    // keeps it alive until the box holds its own.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window), view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed at the end and set to expand, so the page fills whatever height the menu bar leaves.
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(GTK_WIDGET(window));
    return window;
}

// The real desktop over the harness's windows and web views, with the application's own hooks.
struct Desktop {
    // The body runs after all members are built, which is why it can already ask desktop for its
    // text surfaces.
    explicit Desktop(Harness& gui)
        : harness(gui)
    {
        harness.state.manage(std::make_shared<ui_strings::UiStrings>());
        harness.state.manage(desktop.text_surfaces());
    }

    // Held by reference, so the harness must be declared before this object and outlive it.
    Harness& harness;
    host_testing::FakeQuit quit;
    host_testing::FakeUrls urls;
    std::vector<std::string> clicked;
    // The hook uses services, which is declared further down because it is built from desktop.
    // That works as long as the hook runs on a menu event and not during construction.
    desktop::GtkDesktop desktop{
        shell::generated_app_config(), harness.handle, harness.web, harness.windows, [this](std::string_view id) {
            // Recorded before it is passed on, so a test can tell the application's own items from
            // the stock editing ones, which do not come through here.
            clicked.emplace_back(id);
            composition::on_menu_event(harness.handle, services, id);
        }};
    host::HostServices services{desktop, quit, urls};
};

// The texts the front end pushes in a language: its "native" group and its key names.
std::map<std::string, std::string> native_texts(const std::string& language)
{
    // A missing file leaves the stream unreadable, and the parser then throws, so the test fails
    // here instead of going on with no texts.
    std::ifstream file(std::filesystem::path(QM_SOURCE_DIR) / "web/i18n/locales" / language / "mac.json");
    const auto resources = json::parse(file);
    std::map<std::string, std::string> texts;
    // Two levels are flattened into one dotted key: "quit" in the group "menu" becomes
    // "menu.quit". Entries that are not strings are passed over.
    for (const auto& [group, entries] : resources.at("native").items())
        for (const auto& [key, text] : entries.items())
            if (text.is_string())
                texts[group + "." + key] = text.get<std::string>();
    // This group has one level, so the prefix is added by hand: "ctrl" becomes "keys.ctrl". An
    // entry that is not a string would throw here.
    for (const auto& [key, text] : resources.at("keys").items())
        texts["keys." + key] = text.get<std::string>();
    return texts;
}

std::map<std::string, std::string> german_native_texts()
{
    return native_texts("de");
}

// Collects what the page reports, in order of arrival. The command's callback keeps this, so the
// object must stay in place once define has run.
struct EditingPage {
    std::vector<json> reports;

    void define(Harness& harness)
    {
        // The name has to match the one granted to the "main" window when the harness is built, or
        // the page's calls would not reach the callback.
        ASSERT_TRUE(harness.registry.define_plugin("plugin:test|report", shell::CommandMode::sync,
            shell::ReplyKind::json, shell::returning([this](shell::CommandContext& context) -> shell::CommandResponse {
                reports.push_back(context.call().args);
                return nullptr;
            })));
    }
    [[nodiscard]] std::string value() const
    {
        // Goes from newest to oldest and stops at the first report that carries a value, so a
        // later menu report does not hide the field's text. The result is also empty when no value
        // has been reported yet.
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->contains("value"))
                return it->at("value").get<std::string>();
        return {};
    }
    [[nodiscard]] std::size_t menu_actions(const std::string& id) const
    {
        std::size_t count = 0;
        // A report without a "menu" entry counts as the empty id, so it does not match a real one.
        for (const auto& report : reports)
            count += report.value("menu", "") == id ? 1 : 0;
        return count;
    }
};

// Follows one page through disabled and enabled Save, cut and paste, and relabelling. The steps
// build on each other: the paste needs the text that the cut put on the clipboard.
TEST(DesktopMenuBar, KeepsTheEditingKeysForThePageAndTakesCtrlSOnlyWhenEnabled)
{
    Harness harness({grant("plugin:test|report", "main")});
    EditingPage page;
    page.define(harness);
    Desktop desktop(harness);
    GtkWindow* window = open_main_window(harness, "editing.html");
    ASSERT_TRUE(desktop.desktop.install_menu_bar());
    // Keys pressed before the page has loaded would be lost, so its first report is awaited.
    ASSERT_TRUE(harness.run_until([&] { return !page.reports.empty(); })) << "the page reports ready";
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(harness.web.view("main")));
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    // Without a window manager the X server sends keys to the window under the pointer by default,
    // so the pointer is moved onto the page. The -1 means the current screen.
    XTestFakeMotionEvent(x_display(), -1, x + 200, y + 300, CurrentTime);
    settle(harness, 300ms);

    press("<Control>s");
    // That something does not happen cannot be polled for, so the test gives a wrong delivery 700
    // ms to show up.
    settle(harness, 700ms);
    EXPECT_EQ(page.menu_actions("save"), 0u) << "a disabled Save leaves Ctrl+S alone";

    ASSERT_TRUE(menu::menu_set_enabled(harness.handle, "save", true));
    press("<Control>s");
    ASSERT_TRUE(harness.run_until([&] { return page.menu_actions("save") > 0; }, 10s));
    // Polling stops at the first report; this pause gives a second one time to arrive, as when
    // both the accelerator and the page acted on one key press.
    settle(harness, 300ms);
    EXPECT_EQ(page.menu_actions("save"), 1u);

    press("<Control>a");
    press("<Control>x");
    ASSERT_TRUE(harness.run_until([&] { return page.value().empty(); }, 10s)) << "Ctrl+A and Ctrl+X cut the text";
    press("<Control>v");
    ASSERT_TRUE(harness.run_until([&] { return page.value() == "hello world"; }, 10s)) << "Ctrl+V pastes";

    GtkWidget* bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);
    GtkMenuItem* paste = find_item(bar, "Paste");
    ASSERT_NE(paste, nullptr);
    // The caret stands after the text just pasted, so pasting again from the menu doubles it.
    gtk_menu_item_activate(paste);
    ASSERT_TRUE(harness.run_until([&] { return page.value() == "hello worldhello world"; }, 10s))
        << "Edit, Paste pastes into the focused field: " << page.value();
    EXPECT_EQ(desktop.clicked, std::vector<std::string>{"save"}) << "the editing items are not our own";

    // Every label follows a German push, but the application menu keeps its name.
    const auto german = german_native_texts();
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {german.begin(), german.end()}));
    std::vector<std::string> labels;
    collect_labels(bar, labels);
    // The set serves the lookups; the vector keeps the order and the duplicates that the checks on
    // the first label and the count need.
    const std::set<std::string> shown(labels.begin(), labels.end());
    for (const auto& [key, text] : german) {
        // The push also holds texts for other places, such as "tray.open", which do not appear in
        // this bar.
        if (key.starts_with("menu.")) {
            EXPECT_TRUE(shown.contains(text)) << key << " " << text;
        }
    }
    EXPECT_EQ(labels.front(), "Quillmark");
    EXPECT_EQ(labels.size(), 31u) << "the application title and thirty relabelled elements";

    // A pushed text comes from a page: it is shown as written, never read as markup or a mnemonic.
    const std::string odd = "_Datei <b>&amp;</b>";
    // find_item compares the raw label, while the last check reads the text on display. A mnemonic
    // would lose the underscore there, and markup would lose the tags and turn the entity into a
    // plain ampersand.
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {{"menu.file", odd}}));
    GtkMenuItem* file = find_item(bar, odd);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(file)))), odd.c_str());
}

// Checks both sides of an accelerator: the name written beside the item, which follows the pushed
// texts, and the key itself, which must stay the same.
TEST(DesktopMenuBar, NamesTheAcceleratorKeysInTheInterfaceLanguageAndKeepsThemWorking)
{
    Harness harness({grant("plugin:test|report", "main")});
    EditingPage page;
    page.define(harness);
    Desktop desktop(harness);
    GtkWindow* window = open_main_window(harness, "editing.html");
    ASSERT_TRUE(desktop.desktop.install_menu_bar());
    ASSERT_TRUE(harness.run_until([&] { return !page.reports.empty(); })) << "the page reports ready";
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(harness.web.view("main")));
    GtkWidget* bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);

    // Before any push, and after the English one, the names are the English ones whatever the desktop's language.
    GtkMenuItem* quit = find_item(bar, "Quit Quillmark");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(accelerator_text(quit), "Ctrl+Q");
    const auto english = native_texts("en");
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {english.begin(), english.end()}));
    EXPECT_EQ(accelerator_text(quit), "Ctrl+Q");
    // Measured while the English names are set, as the baseline for the longer name below.
    const guint english_width = accelerator_width(quit);

    const auto german = german_native_texts();
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {german.begin(), german.end()}));
    // Items are looked up by label, so after the push the German text has to be used.
    quit = find_item(bar, german.at("menu.quit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(accelerator_text(quit), "Strg+Q");
    GtkMenuItem* new_folder = find_item(bar, german.at("menu.newFolder"));
    ASSERT_NE(new_folder, nullptr);
    // GTK's formatter puts Shift before Ctrl, hence this order, although the test presses Ctrl
    // first.
    EXPECT_EQ(accelerator_text(new_folder), "Umschalt+Strg+N");
    GtkMenuItem* reveal = find_item(bar, german.at("menu.revealNote"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(accelerator_text(reveal), "Strg+Alt+R");

    // The drawn labels follow a push: a longer name widens the accelerator beside the item.
    auto longer = german;
    // Only the key name changes, so the menu's own labels stay as they are and the pointer to the
    // quit item can be used again.
    longer["keys.ctrl"] = "Steuerungstaste";
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {longer.begin(), longer.end()}));
    EXPECT_EQ(accelerator_text(quit), "Steuerungstaste+Q");
    // Comparing the text is not enough, because accelerator_text formats it afresh. The width
    // shows that the label on screen was renewed too.
    EXPECT_GT(accelerator_width(quit), english_width);
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {german.begin(), german.end()}));

    // The renamed keys still do their work: Ctrl+Shift+N reaches the enabled item.
    ASSERT_TRUE(menu::menu_set_enabled(harness.handle, "new_folder", true));
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    XTestFakeMotionEvent(x_display(), -1, x + 200, y + 300, CurrentTime);
    // Waiting for the window to become active makes sure that the key press goes to it.
    ASSERT_TRUE(harness.run_until([&] { return gtk_window_is_active(window); }, 10s)) << "the window has the keyboard";
    press("<Control><Shift>n");
    ASSERT_TRUE(harness.run_until([&] { return !desktop.clicked.empty(); }, 10s));
    EXPECT_EQ(desktop.clicked, std::vector<std::string>{"new_folder"});
}

// Registers a shortcut, presses it, then tries to change to a combination that another client
// holds. The change must fail and leave both the stored preference and the working shortcut as
// they were.
TEST(DesktopShortcut, CallsTheHandlerOncePerPressAndKeepsTheOldOneWhenTakenElsewhere)
{
    // The directory is new, so no file is there to load and the preferences start from their
    // defaults, here Control+Alt+KeyN.
    shell::testing::TempDir dir;
    shell::testing::TestApp app;
    auto prefs = prefs::PrefsState::load(dir.path() / "integration.json");
    app.state.manage(prefs);
    int pressed = 0;
    // Counts calls through a reference, so a press that was handled twice would show as 2.
    desktop::KeybinderShortcuts shortcuts([&](std::uint32_t) { ++pressed; });

    // A desktop whose only real part is the shortcut service.
    struct ShortcutDesktop final : host::DesktopIntegration {
        // Keeps a reference to the service under test, which is declared earlier in the test and
        // so outlives this object. The other members are fakes or do nothing and report success.
        explicit ShortcutDesktop(host::GlobalShortcuts& real)
            : shortcuts_(real)
        {
        }
        host::TrayIcon& tray() override { return tray_; }
        host::GlobalShortcuts& shortcuts() override { return shortcuts_; }
        host::LaunchAtLogin& launch_at_login() override { return launch_; }
        shell::Result<void> install_menu_bar() override { return {}; }
        void register_privacy_overlay() override { }
        void register_services_provider() override { }
        void register_reminders() override { }
        bool window_exists(std::string_view) override { return false; }
        shell::Result<void> post_hide(std::string_view) override { return {}; }
        shell::Result<void> post_minimise(std::string_view) override { return {}; }
        shell::Result<void> post_show(std::string_view) override { return {}; }
        shell::Result<void> post_unminimise(std::string_view) override { return {}; }
        shell::Result<void> post_focus(std::string_view) override { return {}; }
        // Declared before the fake tray, which is built from it; members are initialised in the
        // order of declaration.
        std::vector<std::string> calls;
        host_testing::FakeTray tray_{calls};
        host::GlobalShortcuts& shortcuts_;
        host_testing::FakeLaunchAtLogin launch_;
    } desktop(shortcuts);

    // There is no harness here, so this runs the default context itself. It sleeps 5 ms when
    // nothing was dispatched and so keeps to the time given.
    auto run = [&](std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until)
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(5000);
    };

    ASSERT_TRUE(background::apply(desktop, prefs->get()));
    press("<Control><Alt>n");
    run(500ms);
    EXPECT_EQ(pressed, 1) << "a press calls the handler; the release does nothing";

    // Another X client holds Ctrl+Shift+N.
    Display* other = XOpenDisplay(nullptr);
    // It has to be a connection of its own: X refuses a grab when a different client holds the
    // same key and modifiers, not when the same client asks again.
    ASSERT_NE(other, nullptr);
    const KeyCode n = XKeysymToKeycode(other, XK_n);
    XGrabKey(other, n, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Makes sure the grab is in place before the application asks for the same keys over its own
    // connection.
    XSync(other, False);

    // A copy, so the change does not touch the stored preferences unless integration_prefs_set
    // accepts it.
    prefs::IntegrationPrefs next = prefs->get();
    next.quick_note_shortcut = "Control+Shift+KeyN";
    auto set = background::integration_prefs_set(app.handle, desktop, next);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "SHORTCUT_IN_USE");
    // The refused value must not have been stored, or the settings would name a shortcut that does
    // not work.
    EXPECT_EQ(prefs->get().quick_note_shortcut, "Control+Alt+KeyN");

    // Pressed again because the stored text alone does not show that the old key grab survived the
    // failed change.
    press("<Control><Alt>n");
    run(500ms);
    EXPECT_EQ(pressed, 2) << "the old shortcut still works";
    // Closing the connection also releases its key grab.
    XCloseDisplay(other);
}

// Goes through the life of the icon in order: no host, a host that arrives late, a change of
// language, hiding and reopening the window, and removal. The close request is made twice because
// its effect depends on whether a host shows the icon.
TEST(DesktopTray, ShowsItsMenuToATrayHostAndFollowsTheLanguage)
{
    Harness harness({});
    Desktop desktop(harness);
    GtkWindow* window = open_main_window(harness, "index.html");
    const auto prefs_dir = std::filesystem::path(harness.directory.path()) / "config";
    auto prefs = prefs::PrefsState::load(prefs_dir / "integration.json");
    harness.state.manage(prefs);

    // No tray host yet: the icon exists but nobody shows it, so closing the window only minimises it.
    ASSERT_TRUE(background::apply(desktop.desktop, prefs->get()));
    // The icon's existence and its being shown are separate states, and it is the second that
    // decides whether the window may be hidden.
    ASSERT_TRUE(desktop.desktop.tray().exists());
    settle(harness, 300ms);
    EXPECT_FALSE(desktop.desktop.tray().shown_by_host());
    composition::on_close_requested(harness.handle, desktop.services, "main");
    settle(harness, 300ms);
    // GTK still counts a minimised window as visible, so this tells minimising from hiding.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "the window stays reachable";

    // Created only now, so the icon has to notice a host that appears after it.
    tray_testing::TrayWatcher watcher;
    ASSERT_TRUE(watcher.wait_for_item(10s)) << "the icon registers with the tray host";
    // The watcher learns of the icon first and the application hears of the host separately, so
    // each side gets its own wait.
    ASSERT_TRUE(harness.run_until([&] { return desktop.desktop.tray().shown_by_host(); }, 10s));
    // Compares the whole list, so the order counts as well as the texts.
    EXPECT_EQ(watcher.menu_labels(),
        (std::vector<std::string>{
            "Quick Note\u2026", "Paste as Note", "Open Quillmark", "Settings\u2026", "Quit Quillmark"}));

    const auto german = german_native_texts();
    ASSERT_TRUE(ui_strings::set_ui_strings(harness.handle, {german.begin(), german.end()}));
    // Read again through the same watcher, so the new texts must reach a host that has already
    // seen the old menu.
    EXPECT_EQ(watcher.menu_labels(),
        (std::vector<std::string>{german.at("tray.quickNote"), german.at("tray.pasteAsNote"), german.at("tray.open"),
            german.at("tray.settings"), german.at("tray.quit")}));

    // With the host there, closing hides the window, and the tray's Open brings it back.
    composition::on_close_requested(harness.handle, desktop.services, "main");
    ASSERT_TRUE(harness.run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 10s));
    // The watcher finds the entry by its label, which is German by now.
    ASSERT_TRUE(watcher.click(german.at("tray.open")));
    ASSERT_TRUE(harness.run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)) == TRUE; }, 10s));
    // Neither close request went through the menu hook, so the click in the tray is the one entry.
    EXPECT_EQ(desktop.clicked, std::vector<std::string>{"tray_open"});

    // Turning the preference off removes the icon.
    prefs::IntegrationPrefs off = prefs->get();
    off.keep_in_menu_bar = false;
    ASSERT_TRUE(background::apply(desktop.desktop, off));
    EXPECT_FALSE(desktop.desktop.tray().exists());
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs neither a bus nor a display, so it works on a machine without them.
    // Otherwise the bus comes first, so that whatever GTK or the application connects to later is
    // the private one.
    if (!::testing::GTEST_FLAG(list_tests)) {
        // The tray host and the application under test meet on a bus of their own.
        tray_testing::start_private_session_bus();
        // Has to come before GTK starts. The tests cast GDK's display to an X11 one, which would
        // be wrong on another backend.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "these tests need an X display (run them under xvfb-run)\n");
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
