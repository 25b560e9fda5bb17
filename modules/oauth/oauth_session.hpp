#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/result.hpp"

// Signing in with a provider account: the provider's pages run in a window of their own, and the service's last
// redirect to "<bundle id>.auth://complete#...code=<64 hex>" ends it with a one-time completion code that the page
// exchanges with the service.
namespace oauth_session {

// The providers' sign-in hosts; nothing else may be the start of a sign-in.
inline constexpr std::string_view apple_sign_in_host = "appleid.apple.com";
inline constexpr std::string_view google_sign_in_host = "accounts.google.com";

// The rejection texts of `oauth_open`, which the page shows (or, for "cancelled", recognises).
inline constexpr std::string_view invalid_start_text = "Invalid authentication URL";
inline constexpr std::string_view in_progress_text = "Sign-in already in progress";
inline constexpr std::string_view cannot_open_text = "Could not open the sign-in window";
inline constexpr std::string_view cancelled_text = "cancelled";
inline constexpr std::string_view failed_text = "Could not complete sign-in. Please try again.";
inline constexpr std::string_view invalid_response_text = "Invalid sign-in response. Please try again.";

struct SignInSettings {
    std::string callback_scheme; // the bundle identifier followed by ".auth"
    std::vector<std::string> start_hosts; // the providers' hosts, plus the stand-in's in a development build
};

// The two providers' hosts and the callback scheme of this bundle identifier.
[[nodiscard]] SignInSettings release_settings(std::string_view bundle_identifier);

// Accepts only an https URL whose host is exactly one of `hosts`; port, path, query and fragment are not examined.
[[nodiscard]] shell::Result<void> validate_start(std::string_view url, const std::vector<std::string>& hosts);

// The completion code of a callback URL: the scheme must be `callback_scheme`, the host "complete", and the first
// "&"-separated part of the fragment that begins with "code=" must hold exactly 64 characters of 0-9 and a-f.
[[nodiscard]] std::optional<std::string> completion_code(std::string_view url, std::string_view callback_scheme);

// A completion code, or the error text `oauth_open` rejects with.
using SignInResult = shell::Result<std::string>;
using ResultSink = std::function<void(SignInResult)>;

// The window that shows the provider's pages. Main thread only.
class SignInPresenter {
public:
    virtual ~SignInPresenter() = default;
    // Opens the window at the start URL. The window reports its outcome once through `report`: the code or error
    // of the callback it caught, or "cancelled" when the user closed it.
    [[nodiscard]] virtual shell::Result<void> present(const std::string& url, ResultSink report) = 0;
    // Closes the window, if one is open, without reporting.
    virtual void close() = 0;
};

// The sign-in in flight (at most one) and the window showing it; managed state of the application.
class OAuthSession {
public:
    OAuthSession(SignInSettings settings, std::shared_ptr<SignInPresenter> presenter)
        : m_settings(std::move(settings))
        , m_presenter(std::move(presenter))
    {
    }

    [[nodiscard]] const SignInSettings& settings() const { return m_settings; }
    [[nodiscard]] SignInPresenter& presenter() { return *m_presenter; }

    // Keeps the reply as the one waiting for a result; false (the reply untouched) while another waits.
    [[nodiscard]] bool begin(shell::Reply& reply);
    // Hands the result to the waiting reply, if any; on the main thread also closes the window.
    void finish(SignInResult result, const shell::MainThread& main_thread);
    [[nodiscard]] bool in_flight() const;

private:
    SignInSettings m_settings;
    std::shared_ptr<SignInPresenter> m_presenter; // main thread only
    mutable std::mutex m_mutex; // guards m_pending
    std::optional<shell::Reply> m_pending;
};

// `oauth_open`: validates the start URL, takes the in-flight slot and opens the window on the main thread. The
// reply is answered when the window, a cancel or a failure to open it ends the sign-in.
void open(const std::shared_ptr<OAuthSession>& session, shell::MainThread& main_thread, const std::string& url,
    shell::Reply reply);

// `oauth_cancel`: closes the window and ends a sign-in in flight with "cancelled"; without one it changes nothing.
void cancel(const std::shared_ptr<OAuthSession>& session, shell::MainThread& main_thread);

} // namespace oauth_session
