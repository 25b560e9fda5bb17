/*
 * Runs commands through the real dispatcher and registry against a fake host, then checks the
 * device preference file directly. Each CommandsTest gets its own temporary directory, application
 * and registry, and call turns the asynchronous reply into a return value by running the
 * main-thread queue. An answer is either JSON, where null stands for success without a result, or
 * a rejection with a text.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/app/updates.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/prefs/device_prefs.hpp"
#include "modules/video/native_video.hpp"
#include "shell/core/dispatcher.hpp"
#include "src/commands.hpp"

namespace {

namespace fs = std::filesystem;

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.paths = shell::testing::paths_under(dir);
        ASSERT_TRUE(commands::define_all(registry, host.services));
        // The flag is global to the process, so it is reset before and after each test to keep one
        // test from affecting the next.
        updates::QUICK_NOTE_PENDING = false;
    }
    void TearDown() override { updates::QUICK_NOTE_PENDING = false; }

    // Calls a command the way the bridge does and returns its answer, if any.
    std::optional<shell::CommandResponse> call(std::string name, nlohmann::json args = nlohmann::json::object())
    {
        std::optional<shell::CommandResponse> answer;
        // The reply takes the name before it is moved into the command below; the order of the two
        // must stay.
        shell::Reply reply(name, [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        command.name = std::move(name);
        command.args = std::move(args);
        command.window_label = "main";
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        // Replies may be posted to the main thread, so the queue is run for up to 200 rounds of 10
        // ms, about two seconds. From the 22nd round (i = 21) a round that ran nothing ends the
        // wait, so a command that never answers costs roughly 220 ms instead of the full time.
        for (int i = 0; i < 200 && !answer; ++i) {
            if (app.main_thread.run_pending_for(std::chrono::milliseconds(10)) == 0 && i > 20)
                break;
        }
        return answer;
    }

    // Gives a marker text for a missing answer as well as for a successful one, so tests can
    // compare strings without checking the variant first.
    static std::string rejection(const std::optional<shell::CommandResponse>& answer)
    {
        if (!answer || !std::holds_alternative<shell::Rejection>(*answer))
            return "<not rejected>";
        return std::get<shell::Rejection>(*answer).text;
    }

    shell::testing::TempDir temp;
    // Initialised from temp, so temp has to stay declared before it.
    const fs::path& dir = temp.path();
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
};

TEST_F(CommandsTest, DefinesEveryCommandOfTheTable)
{
    EXPECT_TRUE(registry.undefined_commands().empty());
    // The exact count makes a change to the command table visible; adding or removing a command
    // means updating it here.
    EXPECT_EQ(registry.table().size(), 52u);
}

TEST_F(CommandsTest, QuickNotePendingBlocksTheRestartCheckUntilCleared)
{
    EXPECT_EQ(std::get<nlohmann::json>(*call("update_check_restart")), nullptr);
    EXPECT_EQ(std::get<nlohmann::json>(*call("quick_note_set_pending", {{"pending", true}})), nullptr);
    EXPECT_EQ(rejection(call("update_check_restart")),
        "Save or clear your unfinished Quick Note before restarting Quillmark.");
    call("quick_note_set_pending", {{"pending", false}});
    EXPECT_EQ(std::get<nlohmann::json>(*call("update_check_restart")), nullptr);

    // A wrongly typed value is refused before the flag changes.
    call("quick_note_set_pending", {{"pending", true}});
    // The flag was just set to true, so a string "false" that was wrongly converted would show up
    // as a cleared flag below.
    EXPECT_NE(rejection(call("quick_note_set_pending", {{"pending", "false"}})), "<not rejected>");
    EXPECT_TRUE(updates::QUICK_NOTE_PENDING.load());
}

// The three video commands through the dispatcher, with the HTTP bridge's scope as the application sets it up.
TEST_F(CommandsTest, VideoSessionsAreRegisteredWithinTheBridgesScopeAndRemoved)
{
    // The registration checks the URL against the scope set up here, so this has to come before
    // the first call.
    ASSERT_TRUE(http_commands::setup(app.handle, shell::generated_app_config()));
    auto sessions = std::make_shared<native_video::NativeVideoSessions>();
    app.state.manage(sessions);
    const std::string id = "2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a";
    const std::string origin(shell::generated_app_config().service_origin);
    // The sizes agree with each other: 64 hex digits make a 32-byte key, 24 make a 12-byte IV, and
    // 1000 plain bytes fit into a single chunk of 65536, hence totalChunks 1.
    nlohmann::json options = {{"attachmentId", id},
        {"ciphertextUrl", origin + "/api/nodes/7d1f0c2e-3b4a-4c5d-8e6f-9a0b1c2d3e4f/attachments/" + id + "/download"},
        {"keyHex", std::string(64, 'a')}, {"baseIvHex", std::string(24, '0')}, {"chunkSize", 65536},
        {"plainSize", 1000}, {"totalChunks", 1}, {"mimeType", "video/webm"}};

    const auto first = call("native_video_register", {{"options", options}});
    ASSERT_TRUE(first && std::holds_alternative<nlohmann::json>(*first)) << rejection(first);
    const auto& result = std::get<nlohmann::json>(*first);
    const std::string token = result.at("token");
    // Comparing the whole text also proves that the answer has no further fields, such as the key.
    // The file name in the URL ends in .webm to go with the MIME type video/webm.
    EXPECT_EQ(result.dump(),
        R"({"token":")" + token + R"(","url":"quillmark-app://localhost/__media/play/)" + token + R"(/video.webm"})");
    EXPECT_NE(sessions->get(token), nullptr);

    nlohmann::json elsewhere = options;
    elsewhere["ciphertextUrl"] = "https://elsewhere.example/api/nodes/n/attachments/" + id + "/download";
    EXPECT_EQ(rejection(call("native_video_register", {{"options", elsewhere}})), "invalid encrypted video URL");
    nlohmann::json incomplete = options;
    incomplete.erase("keyHex");
    EXPECT_EQ(rejection(call("native_video_register", {{"options", incomplete}})),
        "invalid args `options` for command `native_video_register`: missing field `keyHex`");
    // Still the one session from the first call; neither refusal added or removed anything.
    EXPECT_EQ(sessions->size(), 1u) << "a refused registration leaves the registry alone";

    EXPECT_EQ(std::get<nlohmann::json>(*call("native_video_unregister", {{"token", token}})), nullptr);
    // Removing the same token a second time is answered like the first, so the page may repeat the
    // call.
    EXPECT_EQ(std::get<nlohmann::json>(*call("native_video_unregister", {{"token", token}})), nullptr);
    EXPECT_EQ(sessions->size(), 0u);
    call("native_video_register", {{"options", options}});
    // Equal options are not merged: each registration makes its own session, which gives the clear
    // command two to remove.
    call("native_video_register", {{"options", options}});
    EXPECT_EQ(sessions->size(), 2u);
    EXPECT_EQ(std::get<nlohmann::json>(*call("native_video_clear_sessions")), nullptr);
    EXPECT_EQ(sessions->size(), 0u);
}

TEST_F(CommandsTest, AppQuitReadyEndsTheProcessWithoutAnswering)
{
    // No answer arrives, so call returns empty once the queue stays quiet. The fake quit flow only
    // records the request, which lets the test carry on.
    EXPECT_FALSE(call("app_quit_ready").has_value());
    EXPECT_EQ(host.quit.calls, std::vector<std::string>{"ready"});
}

TEST_F(CommandsTest, RequireTouchIdPreferenceDefaultsToFalseAndPersists)
{
    EXPECT_EQ(std::get<nlohmann::json>(*call("device_prefs_get_require_touch_id")), false);
    EXPECT_EQ(std::get<nlohmann::json>(*call("device_prefs_set_require_touch_id", {{"enabled", true}})), nullptr);
    EXPECT_EQ(std::get<nlohmann::json>(*call("device_prefs_get_require_touch_id")), true);
    // Reads the file without going through the commands, which shows that the value did not just
    // stay in memory.
    EXPECT_TRUE(device_prefs::read_bool(dir / "config", "requireTouchIdOnResume", false)) << "stored in the file";
}

TEST_F(CommandsTest, CommandsOfModulesNotBuiltSaySo)
{
    // Any command without arguments whose module this build does not have yet.
    std::string name;
    // The command is picked at run time, so the test does not depend on which modules a build has.
    // It must take no arguments, or a complaint about a missing one could replace the answer
    // looked for here.
    for (const shell::CommandSpec& spec : registry.table()) {
        if (!registry.find(spec.name)->available && spec.args.empty()) {
            name = spec.name;
            break;
        }
    }
    if (name.empty())
        GTEST_SKIP() << "every module is built";
    auto answer = call(name);
    EXPECT_NE(rejection(answer).find("not available"), std::string::npos);
    EXPECT_NE(rejection(answer).find(name), std::string::npos);
}

TEST(DevicePrefs, ReadsTheDefaultForAnythingButABoolean)
{
    shell::testing::TempDir temp;
    const fs::path& dir = temp.path();
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        bool expected;
    };
    // Only the last row expects something other than the fallback, which proves that the file is
    // read at all. The number 1 must not count as true.
    const Case cases[] = {
        {"no file", nullptr, false},
        {"a number", R"({"requireTouchIdOnResume": 1})", false},
        {"not JSON", "{", false},
        {"not an object", "[true]", false},
        {"true", R"({"requireTouchIdOnResume": true})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier row wrote, so the row without a file holds wherever it stands in
        // the table.
        fs::remove(dir / device_prefs::file_name);
        if (c.file)
            std::ofstream(dir / device_prefs::file_name) << c.file;
        EXPECT_EQ(device_prefs::read_bool(dir, "requireTouchIdOnResume", false), c.expected);
    }
    // Writing one key keeps the others.
    std::ofstream(dir / device_prefs::file_name) << R"({"hideContentWhenInactive": false})";
    ASSERT_TRUE(device_prefs::write_bool(dir, "requireTouchIdOnResume", true));
    // The fallback is the opposite of the stored value: if the write had dropped the key, this
    // would read true and fail.
    EXPECT_FALSE(device_prefs::read_bool(dir, "hideContentWhenInactive", true));
}

TEST(DevicePrefs, ReportsTheFixedTextWhenTheFileCannotBeWritten)
{
    // Directories cannot be created under /proc, even by root, so the write fails before it gets
    // to the file.
    auto written = device_prefs::write_bool("/proc/qm-not-writable", "requireTouchIdOnResume", true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Could not save device preference.");
}

} // namespace
