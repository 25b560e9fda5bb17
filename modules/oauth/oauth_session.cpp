/*
 * Checks the URLs at both ends of a provider sign-in and carries the one waiting reply from the
 * request to its answer. An open call is validated and takes the slot on the calling thread, then
 * posts the window work to the main thread. The window's report, a failed opening and a cancel all
 * end in finish, which empties the slot under the mutex, so the first to arrive takes the reply.
 */
#include "modules/oauth/oauth_session.hpp"

#include <algorithm>

#include <glib.h>

namespace oauth_session {
namespace {

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Null when the text is not an absolute URI, so callers test the result before reading from it.
// The copy is needed because GLib expects a terminated string, which a string_view does not
// promise.
std::unique_ptr<GUri, UriFree> parse(std::string_view text)
{
    const std::string owned(text);
    // Encoded: the fragment is read as it was written, never percent-decoded into something else.
    return std::unique_ptr<GUri, UriFree>(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// reads as many characters from b as a has.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return g_ascii_tolower(x) == g_ascii_tolower(y);
    });
}

bool is_code(std::string_view text)
{
    return text.size() == 64 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

SignInSettings release_settings(std::string_view bundle_identifier)
{
    return SignInSettings{
        .callback_scheme = std::string(bundle_identifier) + ".auth",
        .start_hosts = {std::string(apple_sign_in_host), std::string(google_sign_in_host)},
    };
}

shell::Result<void> validate_start(std::string_view url, const std::vector<std::string>& hosts)
{
    auto uri = parse(url);
    // A parsed URI has a scheme but may lack a host, as "https:path" does, and a string_view must
    // not be made from null.
    if (!uri || !equal_ignoring_case(g_uri_get_scheme(uri.get()), "https") || g_uri_get_host(uri.get()) == nullptr)
        return shell::fail(std::string(invalid_start_text));
    const std::string_view host = g_uri_get_host(uri.get());
    if (std::none_of(hosts.begin(), hosts.end(),
            [host](const std::string& allowed) { return equal_ignoring_case(host, allowed); }))
        return shell::fail(std::string(invalid_start_text));
    return {};
}

std::optional<std::string> completion_code(std::string_view url, std::string_view callback_scheme)
{
    auto uri = parse(url);
    if (!uri || !equal_ignoring_case(g_uri_get_scheme(uri.get()), callback_scheme))
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    const char* fragment = g_uri_get_fragment(uri.get());
    // The host is compared with its case, unlike the scheme above.
    if (host == nullptr || std::string_view(host) != "complete" || fragment == nullptr)
        return std::nullopt;
    // For "state=xyz&code=..." the "&" is at 9, so "state=xyz" is passed over and 10 characters
    // are dropped. Without an "&" the part is the whole rest.
    std::string_view rest = fragment;
    while (true) {
        const auto end = rest.find('&');
        const std::string_view part = rest.substr(0, end);
        if (part.starts_with("code=")) {
            const std::string_view code = part.substr(5);
            // Only the first code part counts: a later one never rescues an invalid first.
            return is_code(code) ? std::optional<std::string>(code) : std::nullopt;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

bool OAuthSession::begin(shell::Reply& reply)
{
    std::lock_guard lock(m_mutex);
    if (m_pending)
        return false;
    m_pending.emplace(std::move(reply));
    return true;
}

void OAuthSession::finish(SignInResult result, const shell::MainThread& main_thread)
{
    std::optional<shell::Reply> waiting;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but answered after it, because answering runs the caller's
        // code, which could come back to this session and block on the mutex.
        waiting.swap(m_pending);
    }
    if (waiting) {
        if (result)
            waiting->resolve(*result);
        else
            waiting->reject(result.error().message);
    }
    if (main_thread.is_main_thread())
        m_presenter->close();
}

bool OAuthSession::in_flight() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.has_value();
}

void open(const std::shared_ptr<OAuthSession>& session, shell::MainThread& main_thread, const std::string& url,
    shell::Reply reply)
{
    if (auto valid = validate_start(url, session->settings().start_hosts); !valid) {
        reply.reject(valid.error().message);
        return;
    }
    // The slot is taken before the post, so a second open is refused even while the first window
    // is still queued.
    if (!session->begin(reply)) {
        reply.reject(std::string(in_progress_text));
        return;
    }
    // The session is shared and stays alive with the task, but main_thread is held by reference
    // and must outlive both the task and the report.
    main_thread.post([session, &main_thread, url] {
        auto report = [session, &main_thread](SignInResult result) { session->finish(std::move(result), main_thread); };
        if (auto shown = session->presenter().present(url, report); !shown)
            session->finish(shell::fail(shown.error().message), main_thread);
    });
}

void cancel(const std::shared_ptr<OAuthSession>& session, shell::MainThread& main_thread)
{
    main_thread.post([session, &main_thread] {
        // Closing does not report, so finish has to follow for the reply to be answered.
        session->presenter().close();
        session->finish(shell::fail(std::string(cancelled_text)), main_thread);
    });
}

} // namespace oauth_session
