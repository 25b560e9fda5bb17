/*
 * Runs the local unlock against a fake polkit authority on a private D-Bus daemon, so no real
 * prompt or system service takes part. The fixture starts the daemon and points
 * DBUS_SYSTEM_BUS_ADDRESS at it; each fake authority then claims polkit's name from its own thread
 * and gives one preset answer. The tests check how answers map to outcomes, what the question
 * contains, and that the command waits off the main thread but replies on it. A fake has to exist
 * before authenticate is called, because its constructor returns only once the name has been
 * requested. The last test needs no bus: it parses the policy file and compares it with the action
 * id the code uses.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "modules/host/tests/host_fakes.hpp"
#include "modules/local_auth/local_auth.hpp"
#include "modules/local_auth/local_auth_commands.hpp"
#include "shell/core/dispatcher.hpp"

namespace local_auth {

// Lets GoogleTest print outcomes by name.
void PrintTo(Outcome outcome, std::ostream* out)
{
    *out << (outcome == Outcome::authenticated ? "authenticated" : rejection_word(outcome));
}

} // namespace local_auth

namespace {

using local_auth::Outcome;

// GDBus checks incoming arguments against this description before it calls the handler, so
// handle_call can unpack the tuple without testing its type.
constexpr const char* authority_xml = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="action_id" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="s" name="cancellation_id" direction="in"/>
      <arg type="(bba{ss})" name="result" direction="out"/>
    </method>
  </interface>
</node>)xml";

// How the fake authority answers a question.
struct Answer {
    // With every flag left false the answer is a plain refusal, which authenticate reports as
    // failed.
    bool authorized = false;
    // Set alone, it says that authentication would be needed but no agent could ask for it; the
    // expected outcome is unavailable.
    bool challenge = false;
    // Adds polkit.dismissed to the result's details, which is what separates canceled from failed
    // when authorized is false.
    bool dismissed = false;
    const char* error_name = nullptr; // a D-Bus error instead of a result
    bool vanish = false; // leave the bus without answering
    bool hold = false; // answer only when released
};

// What the fake saw of the question.
struct Question {
    // The caller's unique bus name, taken from the message itself, so a test can compare it with
    // the name the caller claims as its subject.
    std::string sender;
    std::string subject_kind;
    std::string subject_name;
    std::string action_id;
    guint32 flags = 0;
    std::size_t detail_count = 0;
};

// polkit's authority as seen on the bus: the real interface, served from a thread of its own on a private bus,
// with answers set by the test.
class FakeAuthority {
public:
    // Blocks until serve has set up the connection and the name. The lock also makes m_context and
    // m_loop, written by the serving thread, visible to this one.
    FakeAuthority(std::string address, Answer answer)
        : m_address(std::move(address))
        , m_answer(answer)
    {
        // Started in the body rather than the initializer list, because the mutex, the condition
        // variable and the flags are declared after m_thread and have to exist before serve
        // touches them.
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready; });
    }
    FakeAuthority(const FakeAuthority&) = delete;
    FakeAuthority& operator=(const FakeAuthority&) = delete;
    // Both callbacks are queued on the serving thread's context in this order, so a question still
    // held is answered before the loop quits and no caller is left waiting. The join comes last
    // because serve uses the members until it returns.
    ~FakeAuthority()
    {
        release();
        g_main_context_invoke(m_context, quit_loop, this);
        m_thread.join();
    }

    // Gives up after ten seconds and returns an empty optional, so a question that never arrives
    // fails the test instead of hanging it. A question that has already arrived is returned at
    // once.
    std::optional<Question> wait_for_question()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_question.has_value(); });
        return m_question;
    }

    // Answers a held question.
    void release() { g_main_context_invoke(m_context, answer_held, this); }

    // True once the reply has been handed to GDBus, which does not yet mean that the caller has
    // received it.
    [[nodiscard]] bool answered() const
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }

private:
    // The serving thread's whole life. The object is registered before the name is requested, so a
    // caller that finds the name also finds the object. A setup error aborts the process, since
    // the constructor would otherwise wait for m_ready forever.
    void serve()
    {
        m_context = g_main_context_new();
        // GDBus delivers calls in the context that is the thread default at registration. Without
        // this push, handle_call would be dispatched to the global context, which this loop does
        // not run.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        g_autoptr(GError) error = nullptr;
        // A connection of its own rather than the shared bus singleton, so closing it to play a
        // vanished authority leaves other users of the bus connected.
        m_connection = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_assert_no_error(error);
        // Losing the bus must not end the test process.
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(authority_xml, &error);
        g_assert_no_error(error);
        static const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(
            m_connection, "/org/freedesktop/PolicyKit1/Authority", node->interfaces[0], &vtable, this, nullptr, &error);
        g_assert_no_error(error);
        g_autoptr(GVariant) owned =
            g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.PolicyKit1", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_assert_no_error(error);
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        // Wakes the constructor; calls that arrive before the loop runs wait in the context until
        // it does.
        m_changed.notify_all();
        g_main_loop_run(m_loop);
        // The vanish answer has already closed the connection by this point.
        if (!g_dbus_connection_is_closed(m_connection))
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Runs on the serving thread. It records the question first and wakes the waiting test, then
    // vanishes, holds or answers. The handler owns the invocation, so each path has to pass it on
    // or release it.
    static void handle_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer)
    {
        auto* self = static_cast<FakeAuthority*>(self_pointer);
        Question question;
        question.sender = sender;
        const gchar* kind = nullptr;
        g_autoptr(GVariant) subject_details = nullptr;
        const gchar* action = nullptr;
        g_autoptr(GVariant) details = nullptr;
        const gchar* cancellation = nullptr;
        // The "&s" strings point into parameters and are copied into the question below; the "@"
        // values are new references that g_autoptr releases. The cancellation id is unpacked only
        // because the format has to cover the whole tuple.
        g_variant_get(parameters, "((&s@a{sv})&s@a{ss}u&s)", &kind, &subject_details, &action, &details,
            &question.flags, &cancellation);
        question.subject_kind = kind;
        const gchar* name = nullptr;
        if (g_variant_lookup(subject_details, "name", "&s", &name))
            question.subject_name = name;
        question.action_id = action;
        question.detail_count = g_variant_n_children(details);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_question = question;
        }
        self->m_changed.notify_all();

        if (self->m_answer.vanish) {
            // Returning a value or an error would consume the invocation; leaving without an
            // answer means dropping the reference here.
            g_object_unref(invocation);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            return;
        }
        if (self->m_answer.hold) {
            // Ownership moves to m_held until answer_held takes it back.
            self->m_held = invocation;
            return;
        }
        self->answer(invocation);
    }

    // Consumes the invocation, with either a D-Bus error or a result. The flag is set afterwards,
    // so answered never reports true before the reply was handed over.
    void answer(GDBusMethodInvocation* invocation)
    {
        if (m_answer.error_name) {
            g_dbus_method_invocation_return_dbus_error(invocation, m_answer.error_name, "refused by the fake");
        } else {
            GVariantBuilder details;
            g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
            if (m_answer.dismissed)
                g_variant_builder_add(&details, "{ss}", "polkit.dismissed", "true");
            // The outer parentheses are the reply's argument list and the inner ones the single
            // result struct. g_variant_new also ends and frees the details builder.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("((bba{ss}))", m_answer.authorized, m_answer.challenge, &details));
        }
        std::lock_guard lock(m_mutex);
        m_answered = true;
    }

    static gboolean answer_held(gpointer self_pointer)
    {
        auto* self = static_cast<FakeAuthority*>(self_pointer);
        // The exchange clears m_held, so a second release, such as the destructor's after a test's
        // own, finds nothing and does not answer twice.
        if (GDBusMethodInvocation* held = std::exchange(self->m_held, nullptr))
            self->answer(held);
        return G_SOURCE_REMOVE;
    }

    static gboolean quit_loop(gpointer self_pointer)
    {
        g_main_loop_quit(static_cast<FakeAuthority*>(self_pointer)->m_loop);
        return G_SOURCE_REMOVE;
    }

    std::string m_address;
    // Set before the thread starts and not changed later, so the serving thread reads it without
    // the lock.
    Answer m_answer;
    std::thread m_thread;
    GMainContext* m_context = nullptr; // the serving thread's; lives until the thread ends
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr; // used on the serving thread only
    GDBusMethodInvocation* m_held = nullptr; // serving thread only
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_answered = false;
    std::optional<Question> m_question;
};

// A private bus that stands in for the system bus.
class LocalAuthTest : public ::testing::Test {
protected:
    // Runs before each test, so every test gets a fresh daemon. The address is copied into a
    // string because the fakes and the environment both use it.
    void SetUp() override
    {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        address = g_test_dbus_get_bus_address(m_bus);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }

    std::string address;

private:
    GTestDBus* m_bus = nullptr;
};

// Each fake lives for one iteration: its destructor joins the thread and closes the connection
// before the next case requests the same name.
TEST_F(LocalAuthTest, MapsEveryAnswerOfTheAuthority)
{
    struct Case {
        const char* name;
        Answer answer;
        Outcome expected;
    };
    const Case cases[] = {
        {"authorized", {.authorized = true}, Outcome::authenticated},
        {"prompt dismissed", {.dismissed = true}, Outcome::canceled},
        {"wrong password", {}, Outcome::failed},
        {"no agent to show the prompt", {.challenge = true}, Outcome::unavailable},
        {"action not installed", {.error_name = "org.freedesktop.PolicyKit1.Error.Failed"}, Outcome::unavailable},
        {"question cancelled", {.error_name = "org.freedesktop.PolicyKit1.Error.Cancelled"}, Outcome::canceled},
        {"authority left without answering", {.vanish = true}, Outcome::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAuthority authority(address, c.answer);
        EXPECT_EQ(local_auth::authenticate("app.example.unlock"), c.expected);
    }
}

TEST_F(LocalAuthTest, AsksAboutItsOwnProcessWithUserInteractionAndNoDetails)
{
    FakeAuthority authority(address, {.authorized = true});
    ASSERT_EQ(local_auth::authenticate(local_auth::unlock_action_id()), Outcome::authenticated);
    // authenticate has already returned, so the question is recorded and this does not wait.
    const auto question = authority.wait_for_question();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->action_id, local_auth::unlock_action_id());
    EXPECT_EQ(question->flags, 1u) << "AllowUserInteraction";
    EXPECT_EQ(question->subject_kind, "system-bus-name");
    EXPECT_EQ(question->subject_name, question->sender) << "the subject is the caller itself";
    EXPECT_EQ(question->detail_count, 0u) << "polkit refuses details from unprivileged callers";
}

// The first call reaches a running bus on which nobody owns polkit's name; the second cannot
// connect at all. Both give unavailable rather than failed, since no check took place.
TEST_F(LocalAuthTest, IsUnavailableWithoutPolkitOrWithoutABus)
{
    EXPECT_EQ(local_auth::authenticate("app.example.unlock"), Outcome::unavailable) << "no authority on the bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus", 1);
    EXPECT_EQ(local_auth::authenticate("app.example.unlock"), Outcome::unavailable) << "no bus";
}

// Every case holds its answer, which fixes the order of events: dispatch returns, the question
// arrives, the answer is released, and the reply appears only when the main thread runs its queue.
TEST_F(LocalAuthTest, CommandWaitsOffTheMainThreadAndAnswersOnIt)
{
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
    ASSERT_TRUE(local_auth_commands::define(registry, host.services));

    struct Case {
        const char* name;
        Answer answer;
        std::string expected;
    };
    const Case cases[] = {
        {"authorized", {.authorized = true, .hold = true}, "null"},
        {"dismissed", {.dismissed = true, .hold = true}, "rejected:canceled"},
        {"failed", {.hold = true}, "rejected:failed"},
        {"no agent", {.challenge = true, .hold = true}, "rejected:unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAuthority authority(address, c.answer);
        std::optional<std::string> reply_text;
        // Flattens the response to text: a resolved null becomes "null", and a rejection becomes
        // "rejected:" plus its word, for example "rejected:canceled".
        shell::Reply reply("local_auth_authenticate", [&](shell::CommandResponse response) {
            if (const auto* value = std::get_if<nlohmann::json>(&response))
                reply_text = value->dump();
            else if (const auto* rejection = std::get_if<shell::Rejection>(&response))
                reply_text = "rejected:" + rejection->text;
        });
        shell::CommandCall call;
        call.name = "local_auth_authenticate";
        call.args = {{"reason", "Unlock your offline notes"}};
        call.window_label = "main";
        // The dispatch returns while the question is still open: the main thread stays free to draw.
        ASSERT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(call), reply));
        ASSERT_TRUE(authority.wait_for_question());
        EXPECT_FALSE(reply_text);

        authority.release();
        // Waits at most five seconds, 500 rounds of 10 ms, for the fake to send its answer. The
        // short sleep after it gives the pool thread time to receive the answer and post the
        // reply.
        for (int i = 0; i < 500 && !authority.answered(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(reply_text) << "the answer is sent on the main thread, not on the pool";
        // Only here does the main thread run posted work, again for about five seconds at most; a
        // missing reply then shows as "<no answer>".
        for (int i = 0; i < 500 && !reply_text; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        EXPECT_EQ(reply_text.value_or("<no answer>"), c.expected);
    }
}

TEST(LocalAuthPolicy, ShipsTheActionTheCodeAsksForWithAPromptEveryTime)
{
    std::ifstream file(QM_UNLOCK_POLICY_FILE);
    ASSERT_TRUE(file) << QM_UNLOCK_POLICY_FILE;
    std::stringstream text;
    text << file.rdbuf();
    const std::string policy = text.str();

    // Well-formed XML, with exactly one action: ours.
    struct Seen {
        // The id attribute of each action element, in file order.
        std::vector<std::string> actions;
        // The text of every element whose name starts with "allow_".
        std::vector<std::string> defaults;
        // The element opened last, emptied at any closing tag so that whitespace between elements
        // is not taken for a value.
        std::string element;
    } seen;
    // The handlers are captureless lambdas because GMarkup takes plain function pointers; their
    // state travels through the data pointer. Attribute names and values are parallel arrays, and
    // the names end with a null.
    static const GMarkupParser parser = {[](GMarkupParseContext*, const gchar* element, const gchar** names,
                                             const gchar** values, gpointer data, GError**) {
                                             auto* s = static_cast<Seen*>(data);
                                             s->element = element;
                                             for (int i = 0; names[i]; ++i)
                                                 if (g_str_equal(element, "action") && g_str_equal(names[i], "id"))
                                                     s->actions.emplace_back(values[i]);
                                         },
        [](GMarkupParseContext*, const gchar*, gpointer data, GError**) { static_cast<Seen*>(data)->element.clear(); },
        [](GMarkupParseContext*, const gchar* content, gsize length, gpointer data, GError**) {
            auto* s = static_cast<Seen*>(data);
            if (s->element.starts_with("allow_"))
                s->defaults.emplace_back(content, length);
        },
        nullptr, nullptr};
    g_autoptr(GMarkupParseContext) context =
        g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &seen, nullptr);
    g_autoptr(GError) error = nullptr;
    // end_parse is needed as well, because it reports a document that stops with elements still
    // open.
    ASSERT_TRUE(g_markup_parse_context_parse(context, policy.data(), static_cast<gssize>(policy.size()), &error) &&
        g_markup_parse_context_end_parse(context, &error))
        << (error ? error->message : "");
    EXPECT_EQ(seen.actions, std::vector<std::string>{local_auth::unlock_action_id()});
    // Compares whole values, so "auth_self_keep" in any of the three places, or a missing or
    // additional default, fails the test.
    EXPECT_EQ(seen.defaults, (std::vector<std::string>{"auth_self", "auth_self", "auth_self"}));
}

} // namespace
