#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/gobject.hpp"
#include "desktop/windows.hpp"
#include "modules/oauth/oauth_session.hpp"

namespace desktop {

struct SignInWindowSettings {
    std::string callback_scheme; // "<bundle id>.auth"
    std::filesystem::path data_directory; // the sign-in view's own website data, never the main view's
    std::filesystem::path cache_directory;
    std::string title;
    // Development builds only: the stand-in service's throw-away authority, trusted by this view alone.
    std::optional<std::filesystem::path> extra_ca_file;
};

// The provider's sign-in pages in a window of their own: transient for the active window (else "main") but not
// modal, so the page's Cancel stays usable. Its web view has its own web context and website data, no app
// scheme, no user scripts and no message handlers: the pages are remote content that can reach no command. Every
// navigation, redirects included, is checked: the callback scheme ends the sign-in with its code, other schemes
// than https are refused, new-window requests load in the same view. Main thread only.
class GtkSignInWindow final : public oauth_session::SignInPresenter {
public:
    GtkSignInWindow(SignInWindowSettings settings, Windows& windows);
    ~GtkSignInWindow() override;
    GtkSignInWindow(const GtkSignInWindow&) = delete;
    GtkSignInWindow& operator=(const GtkSignInWindow&) = delete;

    [[nodiscard]] shell::Result<void> present(const std::string& url, oauth_session::ResultSink report) override;
    void close() override;

    // The window and view while one is open (tests drive them).
    [[nodiscard]] GtkWindow* window() const { return m_window; }
    [[nodiscard]] WebKitWebView* view() const { return m_view; }

private:
    WebKitWebContext* context();
    GtkWindow* transient_parent() const;
    // Hides the window now and destroys it from the event loop (never inside one of its view's signals).
    void retire();
    void deliver(oauth_session::SignInResult result);

    static gboolean on_decide_policy(
        WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
        GTlsCertificateFlags errors, gpointer self);
    static void on_window_destroyed(GtkWidget* widget, gpointer self);

    SignInWindowSettings m_settings;
    Windows& m_windows;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<GTlsCertificate> m_extra_ca;
    GtkWindow* m_window = nullptr; // the open window, if any
    WebKitWebView* m_view = nullptr;
    oauth_session::ResultSink m_report;
};

} // namespace desktop
