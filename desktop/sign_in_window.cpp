/*
 * Runs a web sign-in in a window of its own and hands the outcome to the sink given to present().
 * Navigation is watched until the page goes to the callback scheme; the code from that address
 * then goes through deliver() to the sink. Closing the window by hand reports a cancellation,
 * while close() drops the sink without a report. Each path clears the sink before it could be
 * called again, so one sign-in reports at most once. The web context is made on first use and
 * shared by later sign-ins.
 */
#include "desktop/sign_in_window.hpp"

#include <cstdio>

namespace desktop {
namespace {

// The comparison ignores case, since the scheme asked for may be written in capitals. The final
// check for the end rules out prefixes: "https" matches "http" for four characters, but the fifth
// is 's'.
bool scheme_is(const char* uri, std::string_view scheme)
{
    const char* found = g_uri_peek_scheme(uri); // lower case, or null when the text has no scheme
    if (found == nullptr)
        return false;
    return g_ascii_strncasecmp(found, scheme.data(), scheme.size()) == 0 && found[scheme.size()] == '\0';
}

// What a remote page may navigate to inside the view (frames included).
bool web_scheme(const char* uri)
{
    return scheme_is(uri, "https") || scheme_is(uri, "about") || scheme_is(uri, "blob") || scheme_is(uri, "data");
}

// Gives back the reference that retire() took, after the destroy call that still needs it, and
// runs once.
gboolean destroy_later(gpointer widget)
{
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

} // namespace

GtkSignInWindow::GtkSignInWindow(SignInWindowSettings settings, Windows& windows)
    : m_settings(std::move(settings))
    , m_windows(windows)
{
    // An authority that does not load is only logged; the window can still be used with the
    // system's own authorities.
    if (m_settings.extra_ca_file) {
        GError* error = nullptr;
        m_extra_ca = adopt(g_tls_certificate_new_from_file(m_settings.extra_ca_file->c_str(), &error));
        if (error != nullptr) {
            std::fprintf(stderr, "[sign-in] extra authority not loaded: %s\n", error->message);
            g_error_free(error);
        }
    }
}

GtkSignInWindow::~GtkSignInWindow()
{
    // The handlers carry `this` as their data, so a signal after this point would reach a
    // destroyed object.
    if (m_window != nullptr)
        g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_view != nullptr)
        g_signal_handlers_disconnect_by_data(m_view, this);
}

WebKitWebContext* GtkSignInWindow::context()
{
    if (!m_context) {
        // Kept in named strings because the c_str() pointers below must stay valid during the
        // call.
        const std::string data = m_settings.data_directory.string();
        const std::string cache = m_settings.cache_directory.string();
        g_autoptr(WebKitWebsiteDataManager) website_data = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        // Under this policy a bad certificate stops the load and raises the signal that
        // on_tls_errors answers.
        webkit_website_data_manager_set_tls_errors_policy(website_data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        m_context = adopt(webkit_web_context_new_with_website_data_manager(website_data));
    }
    return m_context.get();
}

// Picks the active, visible window other than the sign-in's own, or else "main". The result can be
// null, so present() checks it.
GtkWindow* GtkSignInWindow::transient_parent() const
{
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (candidate != m_window && gtk_window_is_active(candidate) && gtk_widget_get_visible(GTK_WIDGET(candidate)))
            found = candidate;
    }
    g_list_free(toplevels);
    return found != nullptr ? found : m_windows.find("main");
}

// The sink is stored only once window and view exist. An earlier failure is told by the return
// value alone, and `report` is not called.
shell::Result<void> GtkSignInWindow::present(const std::string& url, oauth_session::ResultSink report)
{
    // One sign-in at a time: a window left over from an earlier one goes without a word.
    close();
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context()));
    if (window == nullptr || view == nullptr)
        return shell::fail(std::string(oauth_session::cannot_open_text));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    gtk_window_set_title(window, m_settings.title.c_str());
    gtk_window_set_default_size(window, 520, 680);
    if (GtkWindow* parent = transient_parent()) {
        gtk_window_set_transient_for(window, parent);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        // If the parent is destroyed, this window goes too, and the sink hears of a cancellation
        // through the "destroy" handler.
        gtk_window_set_destroy_with_parent(window, TRUE);
    }
    gtk_window_set_modal(window, FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);

    // Set before the load starts, so the handlers find the window, view and sink in place.
    m_window = window;
    m_view = view;
    m_report = std::move(report);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    return {};
}

void GtkSignInWindow::close()
{
    m_report = nullptr;
    retire();
}

// May run inside one of the view's own signals, by way of deliver(), so the window is hidden now
// and destroyed from the idle loop. Does nothing when no window is open.
void GtkSignInWindow::retire()
{
    if (m_window == nullptr)
        return;
    // Must come before the destruction, or the "destroy" handler would take it for the user
    // closing the window.
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    webkit_web_view_stop_loading(m_view);
    gtk_widget_hide(GTK_WIDGET(m_window));
    g_idle_add(destroy_later, g_object_ref(m_window));
    m_window = nullptr;
    m_view = nullptr;
}

void GtkSignInWindow::deliver(oauth_session::SignInResult result)
{
    // The sink is moved out and the field cleared before the call, so a sink that starts another
    // sign-in does not have its new one wiped.
    auto report = std::move(m_report);
    m_report = nullptr;
    retire();
    if (report)
        report(std::move(result));
}

gboolean GtkSignInWindow::on_decide_policy(
    WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkSignInWindow*>(data);
    // Only these two types carry a navigation action, so the cast below depends on this check.
    // FALSE leaves the decision to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Has to come before the web_scheme check, which would drop the callback without a report.
    if (scheme_is(uri, self->m_settings.callback_scheme)) {
        // The service's last redirect: the code stays in memory and goes only to the waiting command.
        webkit_policy_decision_ignore(decision);
        auto code = oauth_session::completion_code(uri, self->m_settings.callback_scheme);
        self->deliver(
            code ? oauth_session::SignInResult(*code) : shell::fail(std::string(oauth_session::invalid_response_text)));
        return TRUE;
    }
    if (!web_scheme(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A link meant for a new window is loaded in this same view instead.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_request(view, request);
        return TRUE;
    }
    return FALSE;
}

// The flags must equal "unknown authority" exactly: one that is also expired fails. No host is
// passed to the verification, as a wrong host would already show in `errors`.
gboolean GtkSignInWindow::on_tls_errors(
    WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags errors, gpointer data)
{
    auto* self = static_cast<GtkSignInWindow*>(data);
    // Only the development stand-in's authority is ever added, and only for a certificate it signed whose one
    // fault is that the system does not know it. Anything else fails the load.
    if (!self->m_extra_ca || errors != G_TLS_CERTIFICATE_UNKNOWN_CA ||
        g_tls_certificate_verify(certificate, nullptr, self->m_extra_ca.get()) != 0)
        return FALSE;
    g_autoptr(GUri) uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr || g_uri_get_host(uri) == nullptr)
        return FALSE;
    // The exception is for this certificate on this host only, and has to be in place before the
    // reload.
    webkit_web_context_allow_tls_certificate_for_host(self->context(), certificate, g_uri_get_host(uri));
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

void GtkSignInWindow::on_window_destroyed(GtkWidget*, gpointer data)
{
    // The user closed the window.
    auto* self = static_cast<GtkSignInWindow*>(data);
    // The fields are cleared before the report, so the sink may call present() again at once.
    g_signal_handlers_disconnect_by_data(self->m_view, self);
    self->m_window = nullptr;
    self->m_view = nullptr;
    auto report = std::move(self->m_report);
    self->m_report = nullptr;
    if (report)
        report(shell::fail(std::string(oauth_session::cancelled_text)));
}

} // namespace desktop
