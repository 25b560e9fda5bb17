/*
 * Checks argument reading and path building directly, then sends requests to a GApplication on a
 * private message bus. HandOverBus brings up the bus and a client connection for each of its
 * tests, and start_primary adds the instance, whose handlers append what they receive to
 * m_received. The fixture's send makes the blocking call on a second thread while the test's own
 * thread serves the main context, because the instance can only answer from there.
 */
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/app/services_names.hpp"
#include "modules/launch/hand_over.hpp"

namespace {

using hand_over::Outcome;
using hand_over::Request;

// g_filename_to_uri takes absolute paths only, so callers join a relative name to the current
// folder first.
std::string file_uri(const std::filesystem::path& path)
{
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    return uri;
}

TEST(HandOver, ReadsTheRequestOrLeavesTheArgumentsToTheFullProgram)
{
    const std::string link = "quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(hand_over::read_request({})->kind, Request::Kind::activate);
    EXPECT_EQ(hand_over::read_request({std::string(services::command_line_option)})->kind, Request::Kind::action);

    // Mixes links, which must come through unchanged, with a path whose space has to be escaped as
    // %20 and a relative name that has to be resolved.
    const auto opened = hand_over::read_request({link, "quillmark://quick-note", "/tmp/a b.txt", "notes.txt"});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, Request::Kind::open);
    EXPECT_EQ(opened->uris,
        (std::vector<std::string>{link, "quillmark://quick-note", file_uri("/tmp/a b.txt"),
            file_uri(std::filesystem::current_path() / "notes.txt")}));

    // A readable link does not rescue the option beside it, and the capture option counts only
    // when it stands alone.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--automation"},
             {"--wait-for-pid=12"},
             {link, "--automation"},
             {std::string(services::command_line_option), link},
             {"-"},
             {""},
         })
        EXPECT_FALSE(hand_over::read_request(arguments)) << arguments.front();
}

TEST(HandOver, ObjectPathIsTheOneGApplicationExports)
{
    EXPECT_EQ(hand_over::object_path("app.quillmark.desktop"), "/app/quillmark/desktop");
    EXPECT_EQ(hand_over::object_path("org.example.my-app"), "/org/example/my_app");
}

// A real primary instance (a GApplication on a bus of the test's own) receives what send() hands over.
class HandOverBus : public ::testing::Test {
protected:
    // The primary registers this name and send looks it up, so both must use the same one. Its
    // dots also give the path they meet at, /app/quillmark/handover/test.
    static constexpr const char* identifier = "app.quillmark.handover.test";

    void SetUp() override
    {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        g_autoptr(GError) error = nullptr;
        // The message-bus flag makes GLib introduce the connection to the bus first, which the bus
        // requires before it routes any call.
        m_client = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(m_bus),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(m_client, nullptr) << error->message;
    }

    void TearDown() override
    {
        // Stays null in a test that never calls start_primary. Both objects are released before
        // the bus they are connected to stops.
        if (m_app != nullptr)
            g_object_unref(m_app);
        if (m_client != nullptr)
            g_object_unref(m_client);
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }

    void start_primary()
    {
        m_app = g_application_new(identifier, G_APPLICATION_HANDLES_OPEN);
        // The plus turns the lambda into a plain function pointer that G_CALLBACK can cast. Such a
        // lambda cannot capture, so the fixture comes in through data.
        g_signal_connect(m_app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            static_cast<HandOverBus*>(data)->m_received.emplace_back("activate");
        }),
            this);
        g_signal_connect(m_app, "open",
            G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                for (gint i = 0; i < count; ++i) {
                    g_autofree char* uri = g_file_get_uri(files[i]);
                    static_cast<HandOverBus*>(data)->m_received.emplace_back(uri);
                }
            }),
            this);
        g_autoptr(GSimpleAction) action = g_simple_action_new(std::string(services::action_name).c_str(), nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            static_cast<HandOverBus*>(data)->m_received.emplace_back("action");
        }),
            this);
        g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
        g_autoptr(GError) error = nullptr;
        // Registering claims the name on the session bus, which g_test_dbus_up has pointed at the
        // private one. If the application were remote, another process would own the name and the
        // handlers here would not run.
        ASSERT_TRUE(g_application_register(m_app, nullptr, &error)) << error->message;
        ASSERT_FALSE(g_application_get_is_remote(m_app));
    }

    // Sends from another thread while this one runs the primary's main context, as two processes would.
    hand_over::Sent send(const Request& request)
    {
        std::atomic<bool> done = false;
        auto sent = std::async(std::launch::async, [&] {
            auto result = hand_over::send(m_client, identifier, request);
            done = true;
            // The main thread may be asleep in its blocking iteration with no event left to come.
            // done must be set before this wake-up, or the loop could see false and go back to
            // sleep.
            g_main_context_wakeup(nullptr);
            return result;
        });
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
        return sent.get();
    }

    GTestDBus* m_bus = nullptr;
    GDBusConnection* m_client = nullptr;
    GApplication* m_app = nullptr;
    // Written by handlers that run inside send's loop on the test's thread, so it needs no lock.
    std::vector<std::string> m_received;
};

TEST_F(HandOverBus, WithoutAnInstanceNothingIsDelivered)
{
    EXPECT_EQ(send(Request{}).outcome, Outcome::no_instance);
}

TEST_F(HandOverBus, TheInstanceHasActedWhenTheCallReturns)
{
    start_primary();
    const std::string link = "quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(send(Request{Request::Kind::open, {link, "quillmark://quick-note"}}).outcome, Outcome::handed_over);
    EXPECT_EQ(send(Request{}).outcome, Outcome::handed_over);
    EXPECT_EQ(send(Request{Request::Kind::action, {}}).outcome, Outcome::handed_over);
    // The two links of the one open call arrive as two entries, so three calls leave four. Nothing
    // runs the main context after the last send, so each handler must have finished before its
    // reply.
    EXPECT_EQ(m_received, (std::vector<std::string>{link, "quillmark://quick-note", "activate", "action"}));
}

} // namespace
