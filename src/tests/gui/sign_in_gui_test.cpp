/*
 * Runs the sign-in session and its window against a local HTTPS server and compares each ending as
 * a string. SetUp builds the server, the harness, the window and the session in that order, since
 * each later part uses earlier ones. A test calls open() with a URL whose page or redirect leads
 * to the callback scheme, and the session's reply lands in a shared slot. outcome() then runs the
 * main loop until the slot is filled and turns a code, a rejection or a timeout into text. A
 * counter in a registered command shows whether a page got through to the bridge.
 */
#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/sign_in_window.hpp"
#include "http-bridge/tests/test_server.hpp"
#include "src/tests/gui/gui_harness.hpp"

// The provider sign-in window with real WebKitGTK pages served over HTTPS from the loopback test server (under Xvfb
// with a D-Bus session): the callback's fragment survives a 302 and a script's assignment, closing the window is a
// cancel, and the window's pages cannot reach the command bridge.
namespace {

using gui_testing::Harness;

// Written by main before the tests run; SetUp fails each test when it is false.
bool gtk_ready = false;

const std::string scheme = "app.quillmark.desktop.auth";
// Both codes are 64 characters long, a length the session accepts; a code of 63 is refused in the
// first test.
const std::string code_a(64, 'a');
const std::string code_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Escapes everything but unreserved characters, so a whole URL or page fits in one query value.
// The '#' of a callback becomes %23; left bare, it would start the outer URL's own fragment and
// the server would never receive the rest.
std::string escaped(const std::string& text)
{
    g_autofree gchar* out = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    return out;
}

class SignInGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_ready) << "the GUI tests need a display (run them under xvfb-run)";
        auto started = http_bridge::testing::TestServer::start();
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(*started);
        harness.emplace(std::vector<shell::GrantRule>{gui_testing::grant("plugin:test|echo", "main")});
        // The command exists only to count its calls. It is granted to the window "main", so a
        // call that arrives from elsewhere can be noticed.
        ASSERT_TRUE(harness->registry.define_plugin("plugin:test|echo", shell::CommandMode::sync,
            shell::ReplyKind::json, shell::returning([this](shell::CommandContext&) -> shell::CommandResponse {
                ++bridge_calls;
                return nullptr;
            })));
        harness->web.set_router([this](shell::CommandCall call, shell::Reply& reply) {
            return harness->dispatcher.dispatch(std::move(call), reply);
        });
        // A bridged main window beside the sign-in window, so the app scheme is live in this process.
        harness->open_window("main", "/index.html?suite=none");
        // The server's certificate comes from its own authority, so the window is given that
        // authority's file in order to load the test pages.
        window = std::make_shared<desktop::GtkSignInWindow>(
            desktop::SignInWindowSettings{
                .callback_scheme = scheme,
                .data_directory = harness->directory.path() / "signin-web",
                .cache_directory = harness->directory.path() / "signin-cache",
                .title = "Sign in",
                .extra_ca_file = server->ca_file,
            },
            harness->windows);
        // Only "localhost" is allowed as a starting host, which is why page() and redirect_to()
        // use that name rather than 127.0.0.1.
        session =
            std::make_shared<oauth_session::OAuthSession>(oauth_session::SignInSettings{scheme, {"localhost"}}, window);
    }

    std::string page(const std::string& html) const
    {
        return "https://localhost:" + std::to_string(server->https_port) + "/html?body=" + escaped(html);
    }
    std::string redirect_to(const std::string& target) const
    {
        return "https://localhost:" + std::to_string(server->https_port) + "/redirect?to=" + escaped(target);
    }

    // Starts a sign-in like `oauth_open`; the answer lands in the returned slot.
    std::shared_ptr<std::optional<shell::CommandResponse>> open(const std::string& url)
    {
        // The reply's lambda holds its own reference to the slot, so a late answer still has
        // somewhere to go after the test has dropped its copy.
        auto answer = std::make_shared<std::optional<shell::CommandResponse>>();
        oauth_session::open(session, harness->main_thread, url,
            shell::Reply("oauth_open", [answer](shell::CommandResponse response) { *answer = std::move(response); }));
        return answer;
    }

    // Gives the code itself on success, "rejected: " and the text on a rejection, or "<no answer>"
    // after 30 seconds. A success that is not a JSON string throws, which fails the test.
    std::string outcome(const std::shared_ptr<std::optional<shell::CommandResponse>>& answer)
    {
        if (!harness->run_until([&] { return answer->has_value(); }, std::chrono::seconds(30)))
            return "<no answer>";
        if (auto* rejected = std::get_if<shell::Rejection>(&**answer))
            return "rejected: " + rejected->text;
        return std::get<nlohmann::json>(**answer).get<std::string>();
    }

    // Declared first and so destroyed last: the server outlasts the window and the harness that
    // load from it.
    std::unique_ptr<http_bridge::testing::TestServer> server;
    std::optional<Harness> harness;
    std::shared_ptr<desktop::GtkSignInWindow> window;
    std::shared_ptr<oauth_session::OAuthSession> session;
    std::atomic<int> bridge_calls{0};
};

TEST_F(SignInGui, ARedirectAndAScriptAssignmentEachDeliverTheCodeFromTheFragment)
{
    // The fragment carries "state=1" before the code, so the code must be found by its name and
    // not by its place.
    auto redirected = open(redirect_to(scheme + "://complete#state=1&code=" + code_hex));
    EXPECT_EQ(outcome(redirected), code_hex);
    EXPECT_EQ(window->window(), nullptr) << "the window closes once the callback is caught";

    auto assigned = open(page("<script>location.href = '" + scheme + "://complete#code=" + code_a + "';</script>"));
    EXPECT_EQ(outcome(assigned), code_a);

    // One character short of a full code: the callback is caught, but its content is refused, and
    // the session must be free again afterwards.
    auto invalid = open(redirect_to(scheme + "://complete#code=" + std::string(63, 'a')));
    EXPECT_EQ(outcome(invalid), "rejected: Invalid sign-in response. Please try again.");
    EXPECT_FALSE(session->in_flight());
}

TEST_F(SignInGui, ClosingTheWindowCancelsAndANewSignInIsAcceptedAtOnce)
{
    auto first = open(page("<p>provider</p>"));
    // Waits until the page has finished loading, so that the close meets a window in use and not
    // one still being set up.
    ASSERT_TRUE(harness->run_until([&] {
        return window->view() != nullptr && !webkit_web_view_is_loading(window->view()) &&
            webkit_web_view_get_uri(window->view()) != nullptr;
    }));
    gtk_window_close(window->window());
    EXPECT_EQ(outcome(first), "rejected: cancelled");

    auto second = open(redirect_to(scheme + "://complete#code=" + code_a));
    EXPECT_EQ(outcome(second), code_a);
}

TEST_F(SignInGui, APageInTheSignInViewReachesNoCommand)
{
    // The page tries the bridge, then reports through the callback what its requests did: "a" codes when every
    // request failed, "b" codes when one went through.
    const std::string script = "const hit = (name) => fetch('quillmark-app://localhost/__ipc/' + "
                               "encodeURIComponent(name), {method: 'POST', mode: 'no-cors', body: '{}'})"
                               ".then(() => 'sent', () => 'failed');"
                               "Promise.all([hit('plugin:test|echo'), hit('oauth_cancel')]).then((r) => {"
                               "  const letter = r.every((x) => x === 'failed') ? 'a' : 'b';"
                               "  location.href = '" +
        scheme + "://complete#code=' + letter.repeat(64); });";
    // Either letter is repeated 64 times, so a request that got through would arrive as a code of
    // b's and not be mistaken for a page that failed to report.
    auto answer = open(page("<script>" + script + "</script>"));
    EXPECT_EQ(outcome(answer), code_a);
    // A second witness on the application's side, independent of what the page says about its own
    // requests.
    EXPECT_EQ(bridge_calls.load(), 0);
}

TEST_F(SignInGui, AStartAtAnotherHostNeverOpensTheWindow)
{
    // The same server and port as in the other tests, reached by address instead of by name, so
    // the host is the only reason for the refusal.
    auto other = open("https://127.0.0.1:" + std::to_string(server->https_port) + "/html");
    EXPECT_EQ(outcome(other), "rejected: Invalid authentication URL");
    EXPECT_EQ(window->window(), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
