/*
 * Covers a provider sign-in from its two URL checks up to the commands as the page calls them. The
 * URL tests run tables through validate_start and completion_code. The command tests go through
 * the dispatcher with a presenter that opens no window: open_at sends the call and runs the main
 * thread until the presenter was asked or an answer came, and the test then plays the window's
 * part by calling the stored sink. Answers land in shared slots, so an empty slot means that the
 * call is still waiting.
 */
#include <gtest/gtest.h>

#include "modules/host/tests/host_fakes.hpp"
#include "modules/oauth/oauth_session.hpp"
#include "shell/core/tests/test_support.hpp"
#include "src/commands.hpp"

namespace {

using oauth_session::completion_code;
using oauth_session::validate_start;

const std::string scheme = "app.quillmark.desktop.auth";
const std::string code(64, 'a');
// Holds each of the sixteen allowed digits four times, where the other code repeats a single one.
const std::string hex_code = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(OAuthStartUrl, AcceptsOnlyHttpsAtEitherProviderHost)
{
    const auto hosts = oauth_session::release_settings("app.quillmark.desktop").start_hosts;
    // In the row with "#@" the "#" already ends the host, so the host is evil.example and the
    // provider's name is only fragment text. The last row has no scheme and does not parse as an
    // absolute URI.
    const std::pair<std::string, bool> cases[] = {
        {"https://appleid.apple.com/auth/authorize?client_id=x", true},
        {"https://accounts.google.com/o/oauth2/v2/auth?x=1#frag", true},
        {"https://accounts.google.com:8443/o/oauth2", true}, // the port is not examined
        {"https://ACCOUNTS.google.com/", true}, // host names are case-insensitive
        {"http://appleid.apple.com/auth/authorize", false},
        {"http://accounts.google.com/", false},
        {"https://evil.appleid.apple.com/", false},
        {"https://sub.accounts.google.com/", false},
        {"https://accounts.google.com.evil.example/", false},
        {"https://example.com/?next=https://accounts.google.com/", false},
        {"https://evil.example#@accounts.google.com", false},
        {"not a url", false},
        {"", false},
        {"accounts.google.com/path", false},
    };
    for (const auto& [url, accepted] : cases) {
        auto valid = validate_start(url, hosts);
        EXPECT_EQ(valid.has_value(), accepted) << url;
        if (!valid) {
            EXPECT_EQ(valid.error().message, "Invalid authentication URL") << url;
        }
    }
}

TEST(OAuthCallback, FindsTheFirstCodePartOfTheFragment)
{
    // Lengths 63 and 65 sit on either side of the required 64, and the row ending in "g" has the
    // right length but one wrong character. "codes=" is passed over because a part must begin with
    // "code=" exactly.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {scheme + "://complete#code=" + hex_code, hex_code},
        {scheme + "://complete#state=xyz&code=" + hex_code, hex_code}, // in a later part
        {scheme + "://complete?x=1#code=" + code + "&state=1", code},
        {scheme + "://complete#code=" + std::string(64, 'A'), std::nullopt}, // upper case
        {scheme + "://complete#code=" + std::string(63, 'a'), std::nullopt},
        {scheme + "://complete#code=" + std::string(65, 'a'), std::nullopt},
        {scheme + "://complete#code=" + std::string(63, 'a') + "g", std::nullopt},
        {scheme + "://complete#code=bad&code=" + code, std::nullopt}, // the first code part decides
        {scheme + "://complete#codes=" + code, std::nullopt},
        {scheme + "://complete?code=" + code, std::nullopt}, // no fragment
        {scheme + "://complete#", std::nullopt},
        {"other.scheme://complete#code=" + code, std::nullopt},
        {"https://complete#code=" + code, std::nullopt},
        {scheme + "://completed#code=" + code, std::nullopt},
        {scheme + "://evil.example#code=" + code, std::nullopt},
        {"not a url at all", std::nullopt},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(completion_code(url, scheme), expected) << url;
}

// A window that shows nothing: the test reports for it.
class FakePresenter final : public oauth_session::SignInPresenter {
public:
    shell::Result<void> present(const std::string& url, oauth_session::ResultSink report) override
    {
        // Counted before the failure below, so a window that could not open counts as well, and
        // open_at can wait on this number in both cases.
        ++presented;
        last_url = url;
        if (fail_next)
            return shell::fail("no display");
        sink = std::move(report);
        open = true;
        return {};
    }
    void close() override
    {
        // Only the closing of an open window counts. A cancel closes twice, once itself and once
        // through finish, and still adds 1.
        if (open)
            ++closed;
        open = false;
    }

    int presented = 0;
    int closed = 0;
    bool open = false;
    bool fail_next = false;
    std::string last_url;
    oauth_session::ResultSink sink;
};

class OAuthCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state and the tests share this session, so in_flight can be asked directly after a
        // command has run.
        app.state.manage(session);
        ASSERT_TRUE(commands::define_all(registry, host.services));
    }

    // Sends a call; its answer lands in the returned slot once the main thread has run.
    std::shared_ptr<std::optional<shell::CommandResponse>> send(std::string name, nlohmann::json args = {})
    {
        auto answer = std::make_shared<std::optional<shell::CommandResponse>>();
        // The reply copies the name, so it has to be made before the name is moved into the
        // command below.
        shell::Reply reply(name, [answer](shell::CommandResponse response) { *answer = std::move(response); });
        shell::CommandCall command;
        command.name = std::move(name);
        // The default argument is a null JSON value, which is replaced by an empty object so that
        // the command gets an object when no arguments are given.
        command.args = args.is_null() ? nlohmann::json::object() : std::move(args);
        command.window_label = "main";
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        return answer;
    }

    // Gives the main thread up to 300 turns of 10 ms, about 3 seconds in all. Running out of turns
    // is not a failure here, so the checks after the call have to notice it.
    void settle(const std::function<bool()>& done)
    {
        for (int i = 0; i < 300 && !done(); ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
    }

    std::shared_ptr<std::optional<shell::CommandResponse>> open_at(const std::string& url)
    {
        auto answer = send("oauth_open", {{"url", url}});
        // An accepted open stays unanswered, so the sign that it got through is a higher count.
        // Comparing with the count of the previous call makes a second open on the same fixture
        // wait for its own window, from 1 to 2.
        settle([&] { return answer->has_value() || presenter->presented > presented_before; });
        presented_before = presenter->presented;
        return answer;
    }

    static std::string rejection(const std::optional<shell::CommandResponse>& answer)
    {
        // A slot that is empty or holds a value gives a readable text, so a wrong outcome shows up
        // as a plain mismatch instead of an exception from std::get.
        if (!answer || !std::holds_alternative<shell::Rejection>(*answer))
            return "<not rejected>";
        return std::get<shell::Rejection>(*answer).text;
    }

    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<oauth_session::OAuthSession> session = std::make_shared<oauth_session::OAuthSession>(
        oauth_session::release_settings("app.quillmark.desktop"), presenter);
    int presented_before = 0;
};

const std::string start_url = "https://accounts.google.com/o/oauth2/v2/auth?state=1";

TEST_F(OAuthCommandsTest, ASecondOpenIsRefusedWhileTheFirstStillDelivers)
{
    auto first = open_at(start_url);
    ASSERT_EQ(presenter->presented, 1);
    EXPECT_FALSE(first->has_value());

    auto second = send("oauth_open", {{"url", "https://appleid.apple.com/auth"}});
    settle([&] { return second->has_value(); });
    EXPECT_EQ(rejection(*second), "Sign-in already in progress");
    EXPECT_EQ(presenter->presented, 1);
    EXPECT_TRUE(presenter->open);

    // Called on the test's own thread, which counts as the main thread here, so the answer and the
    // closing both happen within this call and no settling is needed.
    presenter->sink(code);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(std::get<nlohmann::json>(**first), code);
    EXPECT_FALSE(presenter->open); // finishing on the main thread releases the window
    EXPECT_FALSE(session->in_flight());
}

TEST_F(OAuthCommandsTest, AnInvalidStartUrlIsRefusedBeforeAnyWindow)
{
    // The count does not rise for a refused URL, so open_at returns because of the answer.
    auto answer = open_at("http://accounts.google.com/");
    EXPECT_EQ(rejection(*answer), "Invalid authentication URL");
    EXPECT_EQ(presenter->presented, 0);
    EXPECT_FALSE(session->in_flight());
}

TEST_F(OAuthCommandsTest, CancelEndsTheSignInAndANewOneIsAcceptedAtOnce)
{
    auto first = open_at(start_url);
    auto cancelled = send("oauth_cancel");
    // Waits for the first call, which the posted part of the cancel answers. The cancel's own null
    // would not show that this part has run.
    settle([&] { return first->has_value(); });
    EXPECT_EQ(std::get<nlohmann::json>(**cancelled), nullptr);
    EXPECT_EQ(rejection(*first), "cancelled");
    EXPECT_EQ(presenter->closed, 1);

    auto second = open_at(start_url);
    EXPECT_EQ(presenter->presented, 2);
    // The second open replaced the stored sink, so this report ends the second sign-in, and its
    // error text becomes the rejection word for word.
    presenter->sink(shell::fail("Invalid sign-in response. Please try again."));
    EXPECT_EQ(rejection(*second), "Invalid sign-in response. Please try again.");
}

TEST_F(OAuthCommandsTest, CancelWithNothingInFlightAnswersNullAndChangesNothing)
{
    auto cancelled = send("oauth_cancel");
    settle([&] { return cancelled->has_value(); });
    // The null answer can come before the posted close and finish have run. The extra 50 ms gives
    // them time, as the checks below could otherwise pass too early.
    app.main_thread.run_pending_for(std::chrono::milliseconds(50));
    EXPECT_EQ(std::get<nlohmann::json>(**cancelled), nullptr);
    EXPECT_EQ(presenter->closed, 0);
    EXPECT_FALSE(session->in_flight());
}

TEST_F(OAuthCommandsTest, AWindowThatCannotOpenEndsTheSignInWithItsText)
{
    presenter->fail_next = true;
    auto answer = open_at(start_url);
    // The presenter counts the attempt before it fails, so open_at can return on the count alone;
    // this waits for the rejection itself.
    settle([&] { return answer->has_value(); });
    EXPECT_EQ(rejection(*answer), "no display");
    EXPECT_FALSE(session->in_flight());
}

} // namespace
