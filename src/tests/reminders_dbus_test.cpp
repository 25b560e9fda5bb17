// The reminders against a real notification server: a recording server on the private session bus this test runs
// in (dbus-run-session), reached through libnotify and the commands as the page calls them.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gio/gio.h>

#include "desktop/reminder_notifier.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "shell/core/dispatcher.hpp"
#include "src/commands.hpp"

namespace {

// Sent as a reminder's nodeId and expected back unchanged as the id in the deep-link payload once
// the notification is clicked.
constexpr const char* list_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Given to the notifier, and expected again in the desktop-entry hint the server records.
constexpr const char* app_id = "app.quillmark.desktop";

// The recording server as a child process.
class RecordingServer {
public:
    // Blocks until the child prints its ready line, so a test can send notifications as soon as
    // the object exists. A constructor returns no value and can't report failure that way, so a
    // failed spawn is recorded with ADD_FAILURE; m_pid then stays 0 and stop() has nothing to end.
    RecordingServer(const std::filesystem::path& record, bool silent)
    {
        const std::string program = QM_NOTIFICATION_SERVER;
        const std::string file = record.string();
        // The array only borrows from program and file, so both strings must stay alive and
        // unchanged until the spawn call returns.
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str())};
        if (silent)
            argv.push_back(const_cast<char*>("--silent"));
        argv.push_back(nullptr);
        gint out = -1;
        GError* error = nullptr;
        // DO_NOT_REAP_CHILD leaves the child to the waitpid in stop(); without it GLib reaps the
        // process itself and that wait would have nothing to collect. Only standard output is
        // piped, for the ready line.
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                &m_pid, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        FILE* stream = fdopen(out, "r");
        char line[64] = {};
        // A child that exits early closes the pipe, so this returns null instead of hanging, and
        // the zeroed buffer then fails the comparison below.
        EXPECT_NE(std::fgets(line, sizeof line, stream), nullptr);
        EXPECT_STREQ(line, "ready\n");
        // Closing the stream also closes the pipe's descriptor, so the server can't use its
        // standard output after the ready line; what it records goes to the file.
        std::fclose(stream);
    }
    ~RecordingServer() { stop(); }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    // Can be called more than once, since the destructor calls it too. waitpid returns only after
    // the child has exited, so its bus connection is already closed when the main context runs
    // below.
    void stop()
    {
        // Also protects the test itself: kill with pid 0 would signal the whole process group,
        // this process included.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        // Let the bus forget the name before the next question.
        for (int i = 0; i < 20; ++i)
            g_main_context_iteration(nullptr, FALSE);
    }

private:
    GPid m_pid = 0;
};

// Reads the whole file afresh on each call, so it can be polled. A file that doesn't exist yet
// gives an empty list, while a line that isn't complete JSON makes parse throw.
std::vector<nlohmann::json> recorded(const std::filesystem::path& file)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// A key store that holds nothing: load succeeds with an empty optional, which is "no key" and not
// an error, and save reports success but discards the bytes.
class NoKeys final : public reminders::KeyStore {
public:
    shell::Result<std::optional<reminders::SecretBytes>> load() override
    {
        return std::optional<reminders::SecretBytes>();
    }
    shell::Result<void> save(const reminders::SecretBytes&) override { return {}; }
};

class RemindersDbusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.paths = shell::testing::paths_under(dir.path());
        app.state.manage(std::make_shared<open_urls::PendingDeepLink>());
        ASSERT_TRUE(commands::define_all(registry, host.services));
    }

    // Registers the state with libnotify and a fake clock, the reply wait shortened for the silent server.
    std::shared_ptr<reminders::RemindersState> register_state()
    {
        auto notifier = std::make_shared<desktop::LibnotifyNotifier>(app_id, "Quillmark");
        // The clock lambda reads the fixture's now at each call, so a test moves time by assigning
        // to it. Jobs run inline on the caller's thread, which leaves no background work to wait
        // for. The lambda captures this, so the state must not be used after the fixture is gone.
        auto state = std::make_shared<reminders::RemindersState>(
            notifier, std::make_shared<NoKeys>(), dir.path() / "schedule", [this] { return now; },
            [](std::function<void()> job) { job(); }, std::chrono::milliseconds(1500));
        app.state.manage(state);
        return state;
    }

    // Sends a command through the dispatcher and runs the main-thread queue until the reply fills
    // answer. The limit is 1500 rounds of 10 ms, about 15 seconds, well above the 1500 ms reply
    // wait given to the state, so a silent server's rejection arrives in time.
    shell::CommandResponse call(std::string name, nlohmann::json args = nlohmann::json::object())
    {
        std::optional<shell::CommandResponse> answer;
        // The reply takes the name before it is moved into the command below; the other order
        // would hand it a moved-from string.
        shell::Reply reply(name, [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        command.name = std::move(name);
        command.args = std::move(args);
        command.window_label = "main";
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        for (int i = 0; i < 1500 && !answer; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(answer.has_value());
        return answer ? std::move(*answer) : shell::CommandResponse(nullptr);
    }

    // Puts both outcomes into one comparable string. A result is dumped as JSON, so the string
    // granted keeps its quotes and an empty result reads null; a rejection gets a prefix no JSON
    // dump starts with.
    static std::string text_of(const shell::CommandResponse& response)
    {
        if (const auto* rejected = std::get_if<shell::Rejection>(&response))
            return "rejected: " + rejected->text;
        return std::get<nlohmann::json>(response).dump();
    }

    // Runs the default main context (libnotify's signals) and the host's main-thread queue until `done`.
    template <class Done> bool pump_until(Done done)
    {
        // Up to 500 rounds with a 10 ms sleep, at least 5 seconds before giving up. The condition
        // is tested after the queues have run, so a condition that is true from the start still
        // gets one full round.
        for (int i = 0; i < 500; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) { }
            app.main_thread.run_pending();
            if (done())
                return true;
            g_usleep(10'000);
        }
        return false;
    }

    // Declared first and so destroyed last, after the members that may use paths inside it.
    shell::testing::TempDir dir;
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
    // One minute before the 8:00 the tests schedule for, so nothing is due until a test moves it.
    reminders::LocalMinute now{2026, 3, 10, 7, 59};
};

TEST_F(RemindersDbusTest, ANotificationCarriesItsTextsAndItsClickOpensTheList)
{
    const auto record = dir.path() / "record.jsonl";
    RecordingServer server(record, false);
    auto state = register_state();
    state->load();

    const nlohmann::json due{{"id", 710000}, {"year", 2026}, {"month", 3}, {"day", 10}, {"hour", 8}, {"minute", 0},
        {"title", "1 task due today"}, {"body", "Click to review."}, {"nodeId", list_id}};
    // Has no nodeId, unlike the first, which is what the second click below depends on.
    const nlohmann::json several{{"id", 710001}, {"year", 2026}, {"month", 3}, {"day", 10}, {"hour", 8}, {"minute", 0},
        {"title", "2 tasks due today"}, {"body", "Click to review."}};
    EXPECT_EQ(text_of(call("reminders_schedule", {{"reminders", {due, several}}})), "null");

    auto route = [this](std::string_view action, const reminders::UserInfo& info) {
        reminders::on_click(app.handle, host.desktop, action, info);
    };
    state->check(route);
    // One round, so that a notification sent too early would have a chance to be recorded before
    // the check.
    pump_until([] { return true; });
    EXPECT_TRUE(recorded(record).empty()) << "not before its minute";
    now = {2026, 3, 10, 8, 0};
    state->check(route);
    ASSERT_TRUE(pump_until([&] { return recorded(record).size() == 2; }));
    const auto lines = recorded(record);
    EXPECT_EQ(lines[0]["summary"], "1 task due today");
    EXPECT_EQ(lines[0]["body"], "Click to review.");
    EXPECT_EQ(lines[0]["actions"][0], "default");
    EXPECT_EQ(lines[0]["hints"]["desktop-entry"], app_id);
    EXPECT_EQ(lines[0]["hints"]["suppress-sound"], true);
    // The default of false turns a missing hint into a failed expectation instead of an exception.
    EXPECT_EQ(lines[0]["hints"].value("image", false), true);

    // The user clicks the first: the list opens.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The ASSERT leaves only this lambda, not the test; after a failed call the waits below run
    // into their limit.
    auto invoke = [&](guint32 id, const char* action) {
        GVariant* done = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "app.quillmark.test.NotificationRecorder", "Invoke",
            g_variant_new("(us)", id, action), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(done, nullptr);
        g_variant_unref(done);
    };
    invoke(lines[0]["id"].get<guint32>(), "default");
    ASSERT_TRUE(pump_until([&] { return app.events.sent.size() >= 2; }));
    EXPECT_EQ(app.events.sent[0].event, "window-shown");
    EXPECT_EQ(app.events.sent[1].event, "deep-link");
    EXPECT_EQ(app.events.sent[1].payload, (nlohmann::json{{"kind", "note"}, {"id", list_id}}));

    // The second names no list: the main window shows, nothing else.
    app.events.sent.clear();
    // Both records are emptied so that the checks below see only what the second click causes.
    host.desktop.calls.clear();
    invoke(lines[1]["id"].get<guint32>(), "default");
    ASSERT_TRUE(pump_until([&] { return !app.events.sent.empty(); }));
    EXPECT_EQ(app.events.sent.size(), 1u);
    EXPECT_EQ(app.events.sent[0].event, "window-shown");
    EXPECT_EQ(host.desktop.calls, (std::vector<std::string>{"unminimise:main", "show:main", "focus:main"}));
}

// Task names in the body are written by whoever shares a list with the user; a server that reads the body as
// markup must show them as written: no link, no formatting, and an "&" that does not break the body.
TEST_F(RemindersDbusTest, TaskNamesReachTheServerEscapedForItsMarkup)
{
    const auto record = dir.path() / "record.jsonl";
    RecordingServer server(record, false);
    auto state = register_state();
    state->load();

    struct Case {
        std::string body;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {R"(R&D <a href="https://example.org/">x</a> <b>y</b>)",
            "R&amp;D &lt;a href=&quot;https://example.org/&quot;&gt;x&lt;/a&gt; &lt;b&gt;y&lt;/b&gt;"},
        {R"(<img src="https://example.org/p.png"/>, Tom's & Jerry's)",
            "&lt;img src=&quot;https://example.org/p.png&quot;/&gt;, Tom&apos;s &amp; Jerry&apos;s"},
        {"Plain, 3 < 4", "Plain, 3 &lt; 4"},
    };
    nlohmann::json scheduled = nlohmann::json::array();
    for (std::size_t i = 0; i < cases.size(); ++i)
        scheduled.push_back({{"id", 720000 + i}, {"year", 2026}, {"month", 3}, {"day", 10}, {"hour", 8}, {"minute", 0},
            {"title", "1 task due today"}, {"body", cases[i].body}, {"nodeId", list_id}});
    EXPECT_EQ(text_of(call("reminders_schedule", {{"reminders", scheduled}})), "null");

    // libnotify follows the server by the bus's signals, which an earlier test's server left stale: a round trip
    // on the same connection brings them in before the notifications go out.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Messages on one connection arrive in order, so once this reply is here, owner changes the
    // bus sent earlier have arrived too. The single pump round below then dispatches them to
    // libnotify.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    g_variant_unref(owner);
    pump_until([] { return true; });

    now = {2026, 3, 10, 8, 0};
    state->check([](std::string_view, const reminders::UserInfo&) {});
    ASSERT_TRUE(pump_until([&] { return recorded(record).size() == cases.size(); }));
    // Keyed by body, so the order of arrival doesn't matter. Two cases with the same sent text
    // would collapse into one entry, so the cases need distinct bodies.
    std::map<std::string, std::string> sent;
    for (const auto& line : recorded(record)) {
        EXPECT_EQ(line["summary"], "1 task due today") << "the summary is plain text and goes as written";
        sent.emplace(line["body"].get<std::string>(), line["summary"].get<std::string>());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_TRUE(sent.contains(c.sent)) << "sent bodies: " << nlohmann::json(sent).dump();
    }
}

// Walks one state through a server that answers, no server, and one that stays silent. The block
// scopes matter: each server's destructor ends it before the next step asks.
TEST_F(RemindersDbusTest, PermissionFollowsTheServer)
{
    EXPECT_EQ(text_of(call("reminders_schedule", {{"reminders", nlohmann::json::array()}})),
        "rejected: REMINDERS_UNAVAILABLE")
        << "without the state, also for an empty list";
    EXPECT_EQ(text_of(call("reminders_cancel", {{"ids", {710000}}})), "null");

    register_state();
    {
        RecordingServer server(dir.path() / "record.jsonl", false);
        EXPECT_EQ(text_of(call("reminders_permission")), "\"granted\"");
        EXPECT_EQ(text_of(call("reminders_request_permission")), "true");
        // The same empty list that was rejected above is accepted now that the state is
        // registered.
        EXPECT_EQ(text_of(call("reminders_schedule", {{"reminders", nlohmann::json::array()}})), "null");
    }
    EXPECT_EQ(text_of(call("reminders_permission")), "\"unavailable\"");
    EXPECT_EQ(text_of(call("reminders_request_permission")), "rejected: REMINDERS_UNAVAILABLE");
    {
        RecordingServer silent(dir.path() / "silent.jsonl", true);
        // A server that owns the name but doesn't answer gives a different code from having no
        // server; this call takes about the 1500 ms reply wait.
        EXPECT_EQ(text_of(call("reminders_request_permission")), "rejected: REMINDERS_NO_REPLY");
        EXPECT_EQ(text_of(call("reminders_permission")), "\"unavailable\"");
    }
}

} // namespace
