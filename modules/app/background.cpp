/*
 * Carries the integration preferences over to the desktop and turns tray clicks, shortcut presses
 * and launch facts into window, capture and quit actions. A preference change is stored in the
 * PrefsState held by the application state, then applied to the tray icon and the global shortcut,
 * and rolled back if a changed shortcut cannot be taken. Menu clicks arrive as the ids listed in
 * the tray table and are matched against the same ids in the handler. Showing or hiding the main
 * window ends with an event to the pages, so they can follow its state.
 */
#include "modules/app/background.hpp"

#include <array>
#include <cstdio>

#include "modules/app/launch_reason.hpp"
#include "modules/capture/background_capture.hpp"
#include "modules/capture/quick_note.hpp"
#include "modules/ui_strings/ui_strings.hpp"

namespace background {
namespace {

struct TrayItem {
    std::string_view id;
    std::string_view key;
};

// The ids must match those compared in handle_menu, or a click does nothing. A pair of empty
// strings is a separator, and the order here is the order on screen.
constexpr std::array<TrayItem, 7> tray_items{{
    {"tray_quick_note", "tray.quickNote"},
    {"tray_paste", "tray.pasteAsNote"},
    {"", ""},
    {"tray_open", "tray.open"},
    {"tray_settings", "tray.settings"},
    {"", ""},
    {"tray_quit", "tray.quit"},
}};

// Reads what the user copied (files taken) and captures it in the background.
void paste_as_note(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    if (!capture_selection(app, desktop, host::ClipboardAccess::Selection::clipboard, true))
        std::fprintf(stderr, "[background] Paste as Note: this desktop has no clipboard to read\n");
}

// Translates one key code: "KeyN" gives "n", "Digit7" gives "7", and "F12" stays as it is.
// Matching is case-sensitive, and a code outside the supported set gives nothing.
std::optional<std::string> gtk_key(std::string_view code)
{
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return std::string(1, code[5]);
    if (code == "Space")
        return std::string("space");
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        const std::string_view digits = code.substr(1);
        // Rejects "F0" and padded forms such as "F01", which would otherwise pass the range check
        // below as 1.
        if (digits[0] == '0')
            return std::nullopt;
        int number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 12)
            return std::string(code);
    }
    return std::nullopt;
}

nlohmann::ordered_json settings_of(const prefs::IntegrationPrefs& prefs, bool open_at_login)
{
    auto settings = prefs.to_json();
    settings["openAtLogin"] = open_at_login;
    return settings;
}

// Tells a shortcut that could not be taken from other errors of apply by its text, so both
// functions must keep using the same two constants. Other errors, such as a tray that cannot be
// created, do not lead to a rollback.
bool is_shortcut_failure(const std::string& text)
{
    return text == shortcut_in_use_text || text.starts_with(unknown_shortcut_prefix);
}

} // namespace

void show_quick_note(const shell::AppHandle& app, std::uint32_t event_time)
{
    quick_note::show(app, event_time);
}

bool capture_selection(const shell::AppHandle& app, host::DesktopIntegration& desktop,
    host::ClipboardAccess::Selection selection, bool files_allowed)
{
    host::ClipboardAccess* clipboard = desktop.clipboard();
    if (clipboard == nullptr)
        return false;
    // The callback holds its own copy of the application handle but only a plain pointer to the
    // clipboard, so the desktop's clipboard object must live until the read has been answered. The
    // same pointer serves to convert images to PNG.
    clipboard->read(selection, [app, clipboard, files_allowed](rich_clip::Snapshot snapshot) {
        const rich_clip::ImageToPng to_png = [clipboard](std::string_view mime, const rich_clip::Bytes& data) {
            return clipboard->image_to_png(mime, data);
        };
        capture::capture_clip(app, rich_clip::read(snapshot, files_allowed, to_png));
    });
    // True means that the read was requested, not that something was captured.
    return true;
}

std::vector<TrayMenuEntry> tray_menu(const shell::AppHandle& app)
{
    std::vector<TrayMenuEntry> entries;
    for (const auto& item : tray_items)
        entries.push_back({std::string(item.id), item.key.empty() ? std::string() : ui_strings::text(app, item.key)});
    return entries;
}

std::optional<std::string> gtk_accelerator(std::string_view shortcut)
{
    constexpr std::array<std::string_view, 4> modifiers{"Control", "Alt", "Shift", "Super"};
    std::array<bool, 4> seen{};
    std::string accelerator;
    std::size_t start = 0;
    // Each part followed by a plus must be a modifier, and the part after the last plus must be
    // the key. "Control+Alt+KeyN" adds "<Control>", then "<Alt>", then returns with "n" appended.
    // "KeyN+Control" fails because KeyN is no modifier, and "Control+" fails on its empty key. The
    // modifiers keep the order in which they were written.
    for (;;) {
        const std::size_t plus = shortcut.find('+', start);
        const std::string_view part = shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (plus == std::string_view::npos) {
            auto key = gtk_key(part);
            if (!key)
                return std::nullopt;
            return accelerator + *key;
        }
        std::size_t which = 0;
        while (which < modifiers.size() && modifiers[which] != part)
            ++which;
        // An unknown name leaves the index at the array's size, which must be tested before it is
        // used on the seen flags.
        if (which == modifiers.size() || seen[which])
            return std::nullopt;
        seen[which] = true;
        accelerator += "<" + std::string(part) + ">";
        start = plus + 1;
    }
}

shell::Result<void> apply(host::DesktopIntegration& desktop, const prefs::IntegrationPrefs& prefs)
{
    host::TrayIcon& tray = desktop.tray();
    if (prefs.keep_in_menu_bar) {
        if (!tray.exists()) {
            // A tray that cannot be created ends the call here, before the registered shortcuts
            // are touched.
            if (auto created = tray.create(); !created)
                return created;
        }
    } else if (tray.exists()) {
        tray.remove();
    }

    host::GlobalShortcuts& shortcuts = desktop.shortcuts();
    // Clearing first lets the function run again after any change: the old combination is released
    // before the new one is requested, and a switched-off preference leaves none registered.
    if (auto cleared = shortcuts.unregister_all(); !cleared)
        return cleared;
    if (!prefs.keep_in_menu_bar || !prefs.quick_note_shortcut)
        return {};
    auto accelerator = gtk_accelerator(*prefs.quick_note_shortcut);
    if (!accelerator)
        return shell::fail(std::string(unknown_shortcut_prefix) + *prefs.quick_note_shortcut);
    if (!shortcuts.register_accelerator(*accelerator))
        return shell::fail(std::string(shortcut_in_use_text));
    return {};
}

void on_shortcut_pressed(shell::AppHandle& app, std::uint32_t event_time)
{
    show_quick_note(app, event_time);
}

bool handle_menu(shell::AppHandle& app, host::HostServices& host, std::string_view id)
{
    if (id == "tray_open") {
        show_main_window(app, host.desktop);
    } else if (id == "tray_quit") {
        host.quit.request();
    } else if (id == "tray_paste") {
        paste_as_note(app, host.desktop);
    } else if (id == "tray_settings") {
        // The window is brought up before the pages are told to open the settings.
        show_main_window(app, host.desktop);
        (void)app.events.emit(shell::events::menu_action, "settings", shell::EventTarget::all_webviews());
    } else if (id == "tray_quick_note") {
        show_quick_note(app);
    } else {
        return false;
    }
    return true;
}

void hide_main_window(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    if (desktop.window_exists(main_window)) {
        // A hidden window with no tray icon on screen could only come back by launching the application again.
        host::TrayIcon& tray = desktop.tray();
        if (tray.exists() && tray.shown_by_host())
            (void)desktop.post_hide(main_window);
        else
            (void)desktop.post_minimise(main_window);
    }
    (void)app.events.emit(shell::events::window_hidden, nullptr, shell::EventTarget::all_webviews());
}

void show_main_window(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    if (desktop.window_exists(main_window)) {
        (void)desktop.post_unminimise(main_window);
        (void)desktop.post_show(main_window);
        (void)desktop.post_focus(main_window);
    }
    (void)app.events.emit(shell::events::window_shown, nullptr, shell::EventTarget::all_webviews());
}

LaunchFacts current_launch()
{
    LaunchFacts facts;
    // Without a recorded start the duration stays empty, which later rules out hiding the window.
    // The steady clock keeps the age independent of changes to the system time.
    if (auto started = launch_reason::started())
        facts.since_start = std::chrono::steady_clock::now() - *started;
    facts.kind = launch_reason::KIND.load();
    facts.used = &launch_reason::USED;
    return facts;
}

void stay_in_menu_bar_if_launched_for_capture(
    shell::AppHandle& app, host::DesktopIntegration& desktop, const LaunchFacts& launch)
{
    if (!launch.since_start || launch.kind != launch_reason::kind_other || launch.used == nullptr)
        return;
    // The cast drops fractions: 7.9 seconds count as 7 and still qualify, while exactly 8 do not.
    if (std::chrono::duration_cast<std::chrono::seconds>(*launch.since_start).count() >= 8)
        return;
    // The exchange returns the old value, so a single caller sees false and goes on, even if two
    // arrive together. The tests above leave the flag untouched.
    if (launch.used->exchange(true))
        return;
    auto prefs = app.state.try_get<prefs::PrefsState>();
    if (prefs && prefs->get().keep_in_menu_bar)
        hide_main_window(app, desktop);
}

nlohmann::ordered_json integration_prefs_get(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    auto state = app.state.try_get<prefs::PrefsState>();
    const prefs::IntegrationPrefs prefs = state ? state->get() : prefs::IntegrationPrefs{};
    auto enabled = desktop.launch_at_login().enabled();
    // A login entry that cannot be read is shown as off rather than failing the whole call.
    return settings_of(prefs, enabled && *enabled);
}

shell::Result<nlohmann::ordered_json> integration_prefs_set(
    shell::AppHandle& app, host::DesktopIntegration& desktop, const prefs::IntegrationPrefs& next)
{
    auto state = app.state.try_get<prefs::PrefsState>();
    if (!state)
        return shell::fail("the integration preferences are not loaded");
    // Copied before the new record replaces it, because the rollback below needs it.
    const prefs::IntegrationPrefs previous = state->get();
    auto stored = state->set(next);
    if (!stored)
        return tl::unexpected(stored.error());
    if (auto applied = apply(desktop, *stored); !applied) {
        // Turning the tray on counts as a shortcut change too, since the stored combination is
        // registered only then. If it is already in use, the preference goes back to off and the
        // icon is removed again.
        const bool shortcut_changed = previous.keep_in_menu_bar != stored->keep_in_menu_bar ||
            previous.quick_note_shortcut != stored->quick_note_shortcut;
        if (is_shortcut_failure(applied.error().message) && shortcut_changed) {
            // The combination that failed must not stay stored while the one that worked is gone: the previous
            // record goes back into the file and memory and is applied again. A shortcut this change did not touch
            // (one that cannot be grabbed at all, as under Wayland) keeps the rest of the change.
            (void)state->set(previous);
            (void)apply(desktop, previous);
        }
        return tl::unexpected(applied.error());
    }
    return integration_prefs_get(app, desktop);
}

shell::Result<bool> integration_set_open_at_login(host::DesktopIntegration& desktop, bool enabled)
{
    host::LaunchAtLogin& service = desktop.launch_at_login();
    if (auto changed = service.set_enabled(enabled); !changed)
        return tl::unexpected(changed.error());
    // Read back from the service, so the caller gets the state really in force instead of an echo
    // of its request.
    return service.enabled();
}

} // namespace background
