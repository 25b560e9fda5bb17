#include "desktop/web_shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "desktop/file_drops.hpp"
#include "desktop/glib_main_thread.hpp"
#include "shell/core/app_context.hpp"

namespace desktop {
namespace {

constexpr const char* view_signals_key = "qm-view-signals";

// The page's host object, installed before any of the page's own scripts run: the window label, the note service's
// origin, whether the application runs for automation, and the entry through which PageEvents hands events to the
// receiver the front end's bridge sets. The label is one of our own window labels (lower-case words joined by "-",
// checked when the config is generated); the origin is the configured one or a development override checked to be a
// bare https origin. Both are written as JSON strings, so neither can change the script around them.
std::string host_object_script(std::string_view label, std::string_view service_origin, bool automation)
{
    const nlohmann::json origin = service_origin.empty() ? nlohmann::json(nullptr) : nlohmann::json(service_origin);
    return R"JS((() => {
  'use strict';
  let receiver = null;
  const host = Object.freeze({
    windowLabel: )JS" +
        nlohmann::json(label).dump() + R"JS(,
    serviceOrigin: )JS" +
        origin.dump() + R"JS(,
    automation: )JS" +
        (automation ? "true" : "false") + R"JS(,
    setReceiver(fn) {
      if (receiver === null && typeof fn === 'function') receiver = fn;
    },
    deliver(event, payload, listeners) {
      if (receiver !== null) receiver(event, payload, listeners);
    },
  });
  Object.defineProperty(window, '__quillmark', { value: host, enumerable: false, configurable: false, writable: false });
})();
)JS";
}

// Context-menu entries that would leave the page, reload it (which closes the vault) or open other windows.
constexpr WebKitContextMenuAction navigation_actions[] = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

} // namespace

// The signal handlers of one bridged view. Owned by the view (object data); its handlers are disconnected when
// the shell goes, so `shell` is valid whenever one runs.
struct WebShell::ViewSignals {
    WebShell* shell;
    std::string label;
    PageRestarts restarts; // how soon the page is loaded again when its process dies
    std::string app_page; // the address load_app_page gave the view last; empty before

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event != WEBKIT_LOAD_STARTED)
            return;
        auto* self = static_cast<ViewSignals*>(data);
        WebShell& shell = *self->shell;
        shell.m_views->start_page(view);
        // Listeners belong to the page that registered them.
        shell.m_listeners->forget_window(self->label);
        if (shell.m_hooks.page_load_started)
            shell.m_hooks.page_load_started(self->label);
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* self = static_cast<ViewSignals*>(data);
        WebShell& shell = *self->shell;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool by_user = webkit_navigation_action_is_user_gesture(action) != FALSE;
        NavigationKind kind = NavigationKind::other;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            kind = by_user ? NavigationKind::new_window : NavigationKind::other;
        else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && by_user)
            kind = NavigationKind::link_followed;

        const std::string_view app_origin = shell.m_settings.config->app_origin;
        // The fetch-only paths are judged first: they are on the app origin, which the views otherwise show.
        if (kind != NavigationKind::new_window && !is_fetch_only_address(url, app_origin) && shell.may_show(url)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        switch (decide_navigation(url, kind, app_origin)) {
        case NavigationDecision::open_outside:
            if (shell.m_hooks.open_outside)
                shell.m_hooks.open_outside(url);
            return TRUE;
        case NavigationDecision::load: // a new window for an app page: refused like any new window
        case NavigationDecision::refuse:
            std::fprintf(stderr, "[navigation] window \"%s\" stays on the app: refused a load of %s%s\n",
                self->label.c_str(), origin_of(url).c_str(),
                is_bridge_address(url, app_origin)      ? " (the command bridge)"
                    : is_media_address(url, app_origin) ? " (the media path)"
                                                        : "");
            return TRUE;
        }
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The page's alert, confirm and prompt, asked in a dialog of the application's own: its name as the title, the
    // view's window as the parent, the interface language's buttons. Leaving the page is never asked about (the
    // pages register no unload handler that asks), so WebKit's own handling stays for that kind.
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data)
    {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            return FALSE;
        WebShell& shell = *static_cast<ViewSignals*>(data)->shell;
        const auto text = [&shell](std::string_view key, const char* english) {
            return shell.m_hooks.text ? shell.m_hooks.text(key) : std::string(english);
        };
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWindow* parent = gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
        GtkWidget* box = gtk_message_dialog_new(parent,
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
            webkit_script_dialog_get_message(dialog));
        const std::string title(shell.m_settings.config->product_name);
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
            gtk_dialog_add_button(GTK_DIALOG(box), text("dialog.cancel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), text("dialog.ok", "OK").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        GtkWidget* entry = nullptr;
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
            gtk_widget_show(entry);
        }
        const bool accepted = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, accepted ? TRUE : FALSE);
        else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted)
            webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
        gtk_widget_destroy(box);
        return TRUE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        std::vector<WebKitContextMenuItem*> leaving;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            if (std::ranges::find(navigation_actions, webkit_context_menu_item_get_stock_action(entry)) !=
                std::end(navigation_actions))
                leaving.push_back(entry);
        }
        for (WebKitContextMenuItem* entry : leaving)
            webkit_context_menu_remove(menu, entry);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    static void on_close(WebKitWebView*, gpointer data)
    {
        auto* self = static_cast<ViewSignals*>(data);
        if (self->shell->m_hooks.close_requested)
            self->shell->m_hooks.close_requested(self->label);
    }

    // A page process that crashed or went over its memory limit leaves the window blank: the window loads its page
    // again, which starts over as any page load does (the page-load hook closes the vault, rolling back what the
    // dead page left open; answers to its calls are dropped by their page generation). One the host ended itself
    // stays ended.
    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto* self = static_cast<ViewSignals*>(data);
        const char* why = "was ended";
        switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            why = "crashed";
            break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            why = "went over its memory limit";
            break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            std::fprintf(stderr, "[shell] the page process of window \"%s\" was ended\n", self->label.c_str());
            return;
        }
        // The page the view showed, or, when it died before showing one (the view then says about:blank), the one
        // the window was given.
        const char* shown = webkit_web_view_get_uri(view);
        std::string page = shown != nullptr && self->shell->may_show(shown) ? std::string(shown) : self->app_page;
        const auto entry = self->shell->m_views->find(view);
        if (!entry || page.empty()) {
            std::fprintf(stderr, "[shell] the page process of window \"%s\" %s\n", self->label.c_str(), why);
            return;
        }
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(self->restarts.wait_after_death(PageRestarts::Clock::now()));
        std::fprintf(stderr, "[shell] the page process of window \"%s\" %s; loading its page again in %lld ms\n",
            self->label.c_str(), why, static_cast<long long>(wait.count()));
        // The view may be gone, or showing another page, by the time the wait is over.
        run_after(wait,
            [views = std::weak_ptr<WebViews>(self->shell->m_views), id = entry->id, generation = entry->generation,
                page = std::move(page)] {
                const auto views_now = views.lock();
                const auto now = views_now ? views_now->find(id) : std::nullopt;
                if (now && now->generation == generation)
                    webkit_web_view_load_uri(now->view, page.c_str());
            });
    }

    // The user's input into the page, which puts off its garbage collection (see PageCollection).
    static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer data)
    {
        switch (gdk_event_get_event_type(event)) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
            static_cast<ViewSignals*>(data)->shell->m_collection.user_input();
            break;
        default:
            break;
        }
        return FALSE;
    }

    static void on_destroy(GtkWidget* widget, gpointer data)
    {
        auto* self = static_cast<ViewSignals*>(data);
        self->shell->m_views->remove(WEBKIT_WEB_VIEW(widget));
        self->shell->m_listeners->forget_window(self->label);
    }
};

std::filesystem::path web_extensions_beside(const std::filesystem::path& executable)
{
    if (executable.empty())
        return {};
    const auto folder = executable.parent_path().parent_path() / "lib" / "quillmark" / "web-extensions";
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / "libqm_reply_extension.so", error)) {
        std::fprintf(stderr,
            "[shell] no web process extension in %s: large replies reach the page through the scheme\n",
            folder.c_str());
        return {};
    }
    return folder;
}

WebShell::WebShell(
    WebShellSettings settings, const shell::PermissionAuthority& authority, shell::MainThread& main_thread)
    : m_settings(std::move(settings))
    , m_scheme(std::make_shared<AppSchemeState>(AppSchemeState{
          *m_settings.config, *m_settings.assets, authority, main_thread, m_views, nullptr, nullptr, {}, {}}))
    , m_events(m_views, m_listeners, main_thread)
    , m_collection(m_views, std::string(m_settings.config->app_origin))
{
    m_scheme->traffic = BridgeTraffic{[this] { m_collection.call_started(); },
        [this](std::size_t answer_bytes) { m_collection.call_finished(answer_bytes); }};
    const std::string data = m_settings.data_directory.string();
    const std::string cache = m_settings.cache_directory.string();
    g_autoptr(WebKitWebsiteDataManager) website_data = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = adopt(webkit_web_context_new_with_website_data_manager(website_data));
    register_app_scheme(m_context.get(), m_scheme);
    if (!m_settings.web_extensions_directory.empty()) {
        const std::string extensions = m_settings.web_extensions_directory.string();
        const std::string app_origin(m_settings.config->app_origin);
        webkit_web_context_set_web_extensions_directory(m_context.get(), extensions.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            m_context.get(), g_variant_new_string(app_origin.c_str()));
    }
    if (m_settings.automation == Automation::allowed) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

WebShell::~WebShell()
{
    m_scheme->traffic = {}; // answers still on their way may outlive the collection
    for (const WebViews::Entry& entry : m_views->all()) {
        if (gpointer signals = g_object_get_data(G_OBJECT(entry.view), view_signals_key))
            g_signal_handlers_disconnect_by_data(entry.view, signals);
        stop_watching_file_drops(entry.view);
    }
    g_signal_handlers_disconnect_by_data(m_context.get(), this);
}

void WebShell::set_router(CommandRouter router)
{
    m_scheme->router = std::move(router);
}

void WebShell::set_media_route(std::string window_label, shell::MediaRoute route)
{
    m_scheme->media_window = std::move(window_label);
    m_scheme->media_route = std::move(route);
}

void WebShell::set_hooks(WebShellHooks hooks)
{
    m_hooks = std::move(hooks);
}

WebKitWebView* WebShell::create_view(std::string label)
{
    if (m_views->find(std::string_view(label)))
        return nullptr;
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string script =
        host_object_script(label, m_settings.service_origin, m_settings.automation != Automation::off);
    g_autoptr(WebKitUserScript) host_object = webkit_user_script_new(script.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, host_object);

    // The clipboard stays closed to scripts (reading it too would come with access); copying from a user gesture
    // works without it.
    g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings("enable-javascript", TRUE,
        "javascript-can-access-clipboard", FALSE, "enable-developer-extras", FALSE, "allow-file-access-from-file-urls",
        FALSE, "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", m_settings.console == ConsoleMessages::to_stdout ? TRUE : FALSE,
        nullptr);
    // Under automation every bridged window can be driven (a session starts on the main one and switches to others).
    const gboolean automated = m_settings.automation == Automation::allowed ? TRUE : FALSE;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
        "user-content-manager", content, "settings", settings, "is-controlled-by-automation", automated, nullptr));

    (void)m_views->add(label, view);
    auto owned = std::make_unique<ViewSignals>(ViewSignals{this, label, {}, {}});
    ViewSignals* signals = owned.get();
    g_object_set_data_full(G_OBJECT(view), view_signals_key, owned.release(),
        [](gpointer data) { std::unique_ptr<ViewSignals>(static_cast<ViewSignals*>(data)); });
    g_signal_connect(view, "load-changed", G_CALLBACK(ViewSignals::on_load_changed), signals);
    g_signal_connect(view, "decide-policy", G_CALLBACK(ViewSignals::on_decide_policy), signals);
    g_signal_connect(view, "create", G_CALLBACK(ViewSignals::on_create), signals);
    g_signal_connect(view, "context-menu", G_CALLBACK(ViewSignals::on_context_menu), signals);
    g_signal_connect(view, "script-dialog", G_CALLBACK(ViewSignals::on_script_dialog), signals);
    g_signal_connect(view, "close", G_CALLBACK(ViewSignals::on_close), signals);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(ViewSignals::on_process_terminated), signals);
    g_signal_connect(view, "event", G_CALLBACK(ViewSignals::on_input), signals);
    g_signal_connect(view, "destroy", G_CALLBACK(ViewSignals::on_destroy), signals);
    watch_file_drops(view, label, m_events, m_path_grants);
    return view;
}

void WebShell::load_app_page(std::string_view label, std::string_view path)
{
    const auto entry = m_views->find(label);
    if (!entry)
        return;
    std::string uri(m_settings.config->app_origin);
    if (!path.starts_with('/'))
        uri += '/';
    uri += path;
    if (auto* signals = static_cast<ViewSignals*>(g_object_get_data(G_OBJECT(entry->view), view_signals_key)))
        signals->app_page = uri;
    webkit_web_view_load_uri(entry->view, uri.c_str());
}

WebKitWebView* WebShell::view(std::string_view label) const
{
    const auto entry = m_views->find(label);
    return entry ? entry->view : nullptr;
}

bool WebShell::may_show(std::string_view url) const
{
    if (is_app_page(url, m_settings.config->app_origin))
        return true;
    return std::ranges::any_of(m_settings.dangerous_test_only_extra_origins,
        [&](const std::string& origin) { return is_app_page(url, origin); });
}

void WebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    auto* shell = static_cast<WebShell*>(self);
    // The session's browser name is the application's name; a WebDriver client asks for it by that name.
    const auto version = shell::parse_semver(shell->m_settings.config->version);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillmark");
    if (version)
        webkit_application_info_set_version(info, static_cast<guint64>(version->major),
            static_cast<guint64>(version->minor), static_cast<guint64>(version->patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// A session drives the real main window: its view, with the app's scheme, bridge and policy.
WebKitWebView* WebShell::on_automation_view(WebKitAutomationSession*, gpointer self)
{
    auto* shell = static_cast<WebShell*>(self);
    return shell->view(shell->m_settings.automation_window);
}

} // namespace desktop
