/*
 * Tests the HTTP, session-record and cookie-jar commands by dispatching them through a command
 * registry against a fake host, a temporary folder and an in-memory record store. The fixture
 * registers the commands; call and call_raw send one command and run the main thread until its
 * reply arrives, and rejection and value unpack the answer for comparing. Session-record jobs go
 * to the blocking executor, as in a running application, so their order depends on the queue in
 * SessionResumeState.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "http-bridge/bridge.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/http/session_resume.hpp"
#include "shell/core/dispatcher.hpp"
#include "src/commands.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The keyring in memory. Saves are slow, so that calls overtaking one another would show.
class SlowRecordStore final : public session_resume::RecordStore {
public:
    // Looks at the injected failure before the record, so a locked keyring is never taken for an
    // empty one. The bytes are copied out and the store keeps its own, so a second load finds the
    // same record.
    shell::Result<std::optional<session_resume::SecretBytes>> load() override
    {
        std::lock_guard lock(m_mutex);
        if (fail_with)
            return shell::fail(*fail_with);
        if (!m_record)
            return std::optional<session_resume::SecretBytes>();
        return std::optional(session_resume::SecretBytes::copy_of(*m_record));
    }
    shell::Result<void> save(std::span<const std::uint8_t> record) override
    {
        // Sleeps before taking the lock, so a clear on another thread could run during these 40 ms
        // and then be undone by the save. The mutex alone does not prevent that; running the calls
        // one after another does.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        std::lock_guard lock(m_mutex);
        if (fail_with)
            return shell::fail(*fail_with);
        m_record = std::string(record.begin(), record.end());
        return {};
    }
    shell::Result<void> clear() override
    {
        std::lock_guard lock(m_mutex);
        if (fail_with)
            return shell::fail(*fail_with);
        m_record.reset();
        return {};
    }

    // While set, load, save and clear fail with this text and leave the record as it is. Tests
    // write it without the mutex, so set it only when no record call is pending.
    std::optional<std::string> fail_with;

private:
    std::mutex m_mutex;
    // Empty before the first save and after a clear; load reports that as none, not as a failure.
    std::optional<std::string> m_record;
};

class HttpCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths must point into the temporary folder before setup runs, because setup creates
        // the cookie jar under them.
        app.paths = shell::testing::paths_under(dir);
        shell::Executors* executors = &app.executors;
        // The state has to be owned by a shared_ptr, since enqueue calls shared_from_this to keep
        // it alive until the drain job ends. The spawn function holds only a pointer to the
        // executors, which belong to app just as the state does.
        app.state.manage(std::make_shared<session_resume::SessionResumeState>(
            records, [executors](std::function<void()> job) { executors->blocking.spawn(std::move(job)); }));
        ASSERT_TRUE(http_commands::setup(app.handle, shell::generated_app_config()));
        ASSERT_TRUE(commands::define_all(registry, host.services));
    }

    // Calls a command the way the bridge does; waits for its answer.
    shell::CommandResponse call(std::string name, json args = json::object())
    {
        std::optional<shell::CommandResponse> answer;
        shell::Reply reply(name, [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        // Moved only now, because the reply above is built from the same name.
        command.name = std::move(name);
        command.args = std::move(args);
        command.window_label = "main";
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        // Waits at most 500 turns of 10 ms, about five seconds, and stops once the reply has
        // filled answer. A command that never replies ends as the rejection <no answer>, so the
        // comparison fails instead of the test hanging.
        for (int i = 0; i < 500 && !answer; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        return answer.value_or(shell::Rejection{"<no answer>"});
    }

    // Calls `fetch` with a raw body and the request record in its header, as the front end sends an upload.
    shell::CommandResponse call_raw(std::map<std::string, std::string> headers, shell::Bytes body)
    {
        std::optional<shell::CommandResponse> answer;
        shell::Reply reply("plugin:http|fetch", [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        command.name = "plugin:http|fetch";
        command.window_label = "main";
        // In the raw form the body holds nothing but the upload's bytes, so args stays unset and
        // the request record has to come from the headers.
        command.body_form = shell::BodyForm::raw;
        command.raw_body = std::move(body);
        for (auto& [name, value] : headers)
            command.headers[name] = value;
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        for (int i = 0; i < 500 && !answer; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        return answer.value_or(shell::Rejection{"<no answer>"});
    }

    // Returns a placeholder when the answer is not a rejection, so that a comparison prints what
    // went wrong instead of throwing.
    static std::string rejection(const shell::CommandResponse& answer)
    {
        const auto* rejected = std::get_if<shell::Rejection>(&answer);
        return rejected ? rejected->text : "<not rejected>";
    }

    // Puts the rejection's text into the returned string when the answer is not JSON, so a failed
    // comparison shows why the command refused. An answer of raw bytes reads <not rejected> inside
    // that string.
    static json value(const shell::CommandResponse& answer)
    {
        const auto* json_value = std::get_if<json>(&answer);
        return json_value ? *json_value : json("<not a JSON answer: " + rejection(answer) + ">");
    }

    // Must stay above dir, which refers into it. Members are destroyed in reverse order, so it
    // also outlives app and everything in app that uses the folder.
    shell::testing::TempDir temp;
    const fs::path& dir = temp.path();
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
    // Shared with the session state, so a test can still make the store fail after SetUp has
    // handed it over.
    std::shared_ptr<SlowRecordStore> records = std::make_shared<SlowRecordStore>();
};

TEST_F(HttpCommandsTest, SetupPreparesAPrivateJarAndRegistersTheBridge)
{
    EXPECT_TRUE(app.state.has<http_bridge::HttpBridge>());
    struct stat info { };
    ASSERT_EQ(::stat((dir / "data" / ".cookies").c_str(), &info), 0);
    // The mask drops the file type and keeps the nine permission bits: 0600 lets only the owner
    // read and write the jar, and 0700 below keeps others out of its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(http_commands::cookie_store(app.handle), app.state.try_get<http_bridge::HttpBridge>()->cookie_store());
}

TEST_F(HttpCommandsTest, FetchReachesOnlyTheServiceOrigin)
{
    const std::string origin(shell::generated_app_config().service_origin);
    const json refused[] = {
        "http://" + origin.substr(8) + "/api", "https://evil.example/api", origin + ".evil.example/"};
    for (const json& url : refused) {
        SCOPED_TRACE(url.dump());
        // The rejection quotes the URL as the parser writes it, which can differ from the text
        // sent, so the expected message is built with the same parser.
        auto target = http_bridge::parse_fetch_target(url.get<std::string>());
        ASSERT_TRUE(target.has_value());
        const std::string serialized = std::get<http_bridge::ParsedUrl>(*target).serialized();
        EXPECT_EQ(rejection(call("plugin:http|fetch",
                      {{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", json::array()}}}})),
            "url not allowed on the configured scope: " + serialized);
    }
    // In scope, the request is only prepared: nothing is sent before fetch_send.
    auto rid = value(call("plugin:http|fetch",
        {{"clientConfig",
            {{"method", "GET"}, {"url", origin + "/api/x?y=1"}, {"headers", json::array()}, {"extra", 1}}}}));
    // The answer is a resource id for the prepared request. The unknown field `extra` in the
    // record did not make it fail.
    EXPECT_TRUE(rid.is_number_unsigned()) << rid.dump();
}

TEST_F(HttpCommandsTest, DecodesArgumentsBeforeAnythingRuns)
{
    struct Case {
        std::string command;
        json args;
        std::string expected;
    };
    // The messages name the command without its plugin prefix. Rows about a later field use
    // data:,x, a URL that parses without trouble, so the error comes from that field. 256 is one
    // past the largest byte value. A rid of -1 fails while decoding, but 7 decodes well and fails
    // in the lookup because no such resource was made.
    const Case cases[] = {
        {"plugin:http|fetch", json::object(), "command fetch missing required key clientConfig"},
        {"plugin:http|fetch", {{"clientConfig", {{"url", "https://h/"}, {"headers", json::array()}}}},
            "invalid args `clientConfig` for command `fetch`: missing field `method`"},
        {"plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", "/relative"}, {"headers", json::array()}}}},
            "invalid args `clientConfig` for command `fetch`: relative URL without a base"},
        {"plugin:http|fetch",
            {{"clientConfig", {{"method", "GET"}, {"url", "data:,x"}, {"headers", json::array()}, {"data", {1, 256}}}}},
            "invalid args `clientConfig` for command `fetch`: invalid value for `data`: expected integers from 0 to "
            "255"},
        {"plugin:http|fetch",
            {{"clientConfig",
                {{"method", "GET"}, {"url", "data:,x"}, {"headers", json::array()}, {"proxy", {{"all", 3}}}}}},
            "invalid args `clientConfig` for command `fetch`: data did not match any variant of untagged enum "
            "UrlOrConfig"},
        {"plugin:http|fetch",
            {{"clientConfig",
                {{"method", "GET"}, {"url", "data:,x"}, {"headers", json::array()},
                    {"danger", {{"acceptInvalidCerts", true}}}}}},
            "invalid args `clientConfig` for command `fetch`: missing field `acceptInvalidHostnames`"},
        {"plugin:http|fetch_send", json::object(), "command fetch_send missing required key rid"},
        {"plugin:http|fetch_read_body", {{"rid", -1}},
            "invalid args `rid` for command `fetch_read_body`: expected an unsigned 32-bit integer"},
        {"plugin:http|fetch_cancel", {{"rid", 7}}, "The resource id 7 is invalid."},
        {"plugin:http|fetch_cancel_body", {{"rid", 7}}, "The resource id 7 is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(rejection(call(c.command, c.args)), c.expected);
    }
}

TEST_F(HttpCommandsTest, TakesARawBodyWithItsRequestRecordInAHeader)
{
    const std::string origin(shell::generated_app_config().service_origin);
    // As the page's encodeURIComponent writes it: everything but letters, digits and "-_.!~*'()" escaped.
    const auto encoded = [](const json& record) {
        std::string out;
        // The unsigned type matters: std::isalnum must not get a negative value, and c >> 4 must
        // stay within 0 to 15 to index digits. For example '{' is 0x7B, so the two halves are 7
        // and 11 and the output is %7B.
        for (const unsigned char c : record.dump()) {
            if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
                out += static_cast<char>(c);
            } else {
                constexpr char digits[] = "0123456789ABCDEF";
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        return out;
    };
    const json record = {{"method", "POST"}, {"url", origin + "/api/upload"}, {"headers", json::array()}};
    // 1 << 20 is 1,048,576, so the body is one MiB of bytes with the value 7, and the record stays
    // in the header whatever the body's size.
    const json rid = value(call_raw({{"qm-fetch-client-config", encoded(record)}}, shell::Bytes(1 << 20, 7)));
    EXPECT_TRUE(rid.is_number_unsigned()) << rid.dump();

    // The raw body already is the request's data; a `data` field in the record would make a second
    // body, and the command has to refuse the pair.
    json with_data = record;
    with_data["data"] = json::array({1});
    struct Case {
        std::string name;
        std::map<std::string, std::string> headers;
        std::string expected;
    };
    // Each case gets one stage further than the one before. %zz fails at once because z is no
    // hexadecimal digit, while %7B decodes to a lone '{' and so fails only as JSON. The last
    // record is well formed, which shows that the scope check covers raw bodies too.
    const Case cases[] = {
        {"no record", {}, "command fetch missing required key clientConfig"},
        {"a record that is not percent-encoded", {{"qm-fetch-client-config", "%zz"}},
            "invalid args `clientConfig` for command `fetch`: the request record is not percent-encoded"},
        {"a record that is not JSON", {{"qm-fetch-client-config", "%7B"}},
            "invalid args `clientConfig` for command `fetch`: the request record is not valid JSON"},
        {"data beside the raw body", {{"qm-fetch-client-config", encoded(with_data)}},
            "invalid args `clientConfig` for command `fetch`: `data` given beside a raw body"},
        {"a record outside the scope",
            {{"qm-fetch-client-config",
                encoded({{"method", "POST"}, {"url", "https://evil.example/"}, {"headers", json::array()}})}},
            "url not allowed on the configured scope: https://evil.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rejection(call_raw(c.headers, shell::Bytes{1, 2, 3})), c.expected);
    }
}

TEST_F(HttpCommandsTest, RunsAWholeExchangeThroughTheCommands)
{
    // A data: URL carries its own response, so the exchange needs no network. The escape %21
    // stands for '!', which makes the body the three bytes of "hi!".
    const json rid = value(call("plugin:http|fetch",
        {{"clientConfig",
            {{"method", "GET"}, {"url", "data:text/plain,hi%21"}, {"headers", json::array({{"X-A", "1"}})}}}}));
    ASSERT_TRUE(rid.is_number_unsigned()) << rid.dump();
    const json response = value(call("plugin:http|fetch_send", {{"rid", rid}}));
    EXPECT_EQ(response.at("status"), 200);
    EXPECT_EQ(response.at("statusText"), "OK");
    EXPECT_EQ(response.at("headers"), json::array({{"content-type", "text/plain"}}));
    EXPECT_EQ(response.at("url"), http_bridge::data_response_url);
    // The body has a resource id of its own; the earlier rid names only the request, which sending
    // uses up.
    const json body_rid = response.at("rid");

    auto chunk = call("plugin:http|fetch_read_body", {{"rid", body_rid}});
    ASSERT_TRUE(std::holds_alternative<shell::Bytes>(chunk)) << rejection(chunk);
    // The last byte of each answer is a flag, not content: 0 follows a chunk of data, and an
    // answer of just 1 marks the end. Three bytes of body therefore arrive as four.
    EXPECT_EQ(std::get<shell::Bytes>(chunk), (shell::Bytes{'h', 'i', '!', 0}));
    auto end = call("plugin:http|fetch_read_body", {{"rid", body_rid}});
    ASSERT_TRUE(std::holds_alternative<shell::Bytes>(end)) << rejection(end);
    EXPECT_EQ(std::get<shell::Bytes>(end), shell::Bytes{1});
    // Reading the end marker released the body, so a further read no longer finds its id.
    EXPECT_EQ(rejection(call("plugin:http|fetch_read_body", {{"rid", body_rid}})),
        "The resource id " + body_rid.dump() + " is invalid.");
    EXPECT_EQ(
        rejection(call("plugin:http|fetch_cancel", {{"rid", rid}})), "The resource id " + rid.dump() + " is invalid.")
        << "a settled request leaves nothing behind";
}

TEST_F(HttpCommandsTest, SessionRecordCommandsKeepTheOrderTheyWereMadeIn)
{
    EXPECT_EQ(value(call("session_resume_load")), nullptr);
    // Clearing twice on an empty store shows that having nothing to remove counts as success; the
    // answer is JSON null both times.
    EXPECT_EQ(value(call("session_resume_clear")), nullptr);
    EXPECT_EQ(value(call("session_resume_clear")), nullptr);
    EXPECT_EQ(value(call("session_resume_save", {{"blob", "first"}})), nullptr);
    EXPECT_EQ(value(call("session_resume_save", {{"blob", "second"}})), nullptr);
    EXPECT_EQ(value(call("session_resume_load")), "second");

    // A save still in the keyring when the clear comes must not outlive it.
    std::vector<std::optional<shell::CommandResponse>> answers(2);
    std::vector<shell::Reply> replies;
    const std::pair<std::string, json> calls[] = {
        {"session_resume_save", {{"blob", "late"}}}, {"session_resume_clear", json::object()}};
    for (std::size_t i = 0; i < 2; ++i) {
        // The index is captured by value because the reply can arrive after i has moved on.
        // answers is captured by reference and keeps its size of two, so its elements stay in
        // place.
        shell::Reply reply(
            calls[i].first, [&answers, i](shell::CommandResponse response) { answers[i] = std::move(response); });
        shell::CommandCall command;
        command.name = calls[i].first;
        command.args = calls[i].second;
        command.window_label = "main";
        // Unlike call, this does not wait for the answer, so the clear is dispatched while the
        // slow save can still be under way.
        ASSERT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
    }
    for (int i = 0; i < 500 && !(answers[0] && answers[1]); ++i)
        app.main_thread.run_pending_for(std::chrono::milliseconds(10));
    // Had the clear overtaken the save, the sleeping save would have written its record afterwards
    // and this load would give "late".
    EXPECT_EQ(value(call("session_resume_load")), nullptr);

    records->fail_with = "the keyring is locked";
    EXPECT_EQ(rejection(call("session_resume_load")), "the keyring is locked");
    EXPECT_EQ(rejection(call("session_resume_save", {{"blob", "x"}})), "the keyring is locked");
    // Compares with the placeholder of rejection, so the exact wording for a missing blob is left
    // open.
    EXPECT_NE(rejection(call("session_resume_save", json::object())), "<not rejected>");
}

TEST_F(HttpCommandsTest, ClearsOnlyTheLegacyCookieJar)
{
    // Called before the old jar is written below, so a missing file has to count as success.
    EXPECT_EQ(value(call("cookie_jar_clear_legacy_cache")), nullptr);
    fs::create_directories(dir / "cache");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command looks for it.
    std::ofstream(dir / "cache" / ".cookies") << "[]";
    EXPECT_EQ(value(call("cookie_jar_clear_legacy_cache")), nullptr);
    EXPECT_FALSE(fs::exists(dir / "cache" / ".cookies"));
    // The jar that setup made under data is the one in use and must survive.
    EXPECT_TRUE(fs::exists(dir / "data" / ".cookies"));

    // Replaced after setup, so the rejection shows that the command asks for the paths when it is
    // called.
    app.paths = shell::fail("HOME is not set");
    EXPECT_EQ(rejection(call("cookie_jar_clear_legacy_cache")), "app_cache_dir: HOME is not set");
}

} // namespace
