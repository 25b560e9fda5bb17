/*
 * Checks the restart into an installed update: the refusals, the shutdown order, the arguments
 * handed on and the real start of a new process. A restart is first tested against a pending quick
 * note and a launcher that cannot be run; once past both, it stops the cover, clears the video
 * sessions, prepares the window and starts the launcher. Most of this is recorded by a fake
 * process. Where the restart is real it runs in a death-test child, and the started marker program
 * leaves a file for the test to read.
 */
#include "modules/app/updates.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/app/privacy_overlay.hpp"
#include "modules/app/quit.hpp"
#include "modules/app/restart.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Records the shutdown steps; the restart is recorded instead of done, unless `real_restart` is set.
class RecordingProcess final : public quit::ProcessControl {
public:
    // Recorded although a restart should not arm it: a fallback started by mistake would show up
    // as an extra step.
    void start_fallback(std::chrono::milliseconds, std::function<void()>) override { steps.push_back("schedule"); }
    void post_to_main(std::function<void()>) override { }
    void wait(std::chrono::milliseconds) override { }
    void prepare_main_window_for_exit() override
    {
        steps.push_back(privacy_overlay::SHUTTING_DOWN.load() ? "window off screen (cover stopped)" : "window");
    }
    void exit_process(int status) override { steps.push_back("exit " + std::to_string(status)); }
    void restart_process(const fs::path& launcher, const std::vector<std::string>& arguments) override
    {
        // The real call does not come back: the child ends with 0 after a start and with 1 after a
        // failed one, as the last two tests expect. The recording below is for the other tests.
        if (real_restart)
            restart::start_and_exit({launcher, arguments});
        // Only the file name is recorded, because the install root is a temporary directory whose
        // path the expected text cannot contain.
        std::string step = "restart " + launcher.filename().string();
        for (const std::string& argument : arguments)
            step += " " + argument;
        steps.push_back(step);
    }
    bool real_restart = false;
    std::vector<std::string> steps;
};

// A throw-away install root: versions/0.9.1/bin/quillmark, current -> versions/0.9.1, and the launcher
// bin/quillmark, each a copy of the marker program.
struct InstallRoot {
    InstallRoot()
    {
        fs::create_directories(root() / "versions/0.9.1/bin");
        fs::create_directories(root() / "bin");
        fs::copy_file(QM_RESTART_MARKER_PROGRAM, root() / "versions/0.9.1/bin/quillmark");
        // A relative link target is resolved from the directory of the link, so `current` leads to
        // versions/0.9.1 inside this root.
        fs::create_directory_symlink("versions/0.9.1", root() / "current");
        fs::copy_file(QM_RESTART_MARKER_PROGRAM, root() / "bin/quillmark");
    }
    [[nodiscard]] fs::path root() const { return dir.path() / "install"; }
    shell::testing::TempDir dir;
};

class UpdateRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both flags are globals that outlive a test. A pending note left over would make the next
        // restart refuse, and a leftover shutdown flag would falsify the recorded window step.
        updates::QUICK_NOTE_PENDING = false;
        privacy_overlay::SHUTTING_DOWN = false;
        app.state.manage(std::make_shared<native_video::NativeVideoSessions>());
    }
    void TearDown() override
    {
        updates::QUICK_NOTE_PENDING = false;
        privacy_overlay::SHUTTING_DOWN = false;
    }
    [[nodiscard]] updates::RestartPlan plan() const
    {
        // The program file lies in the version's directory, but with a root given it is the
        // launcher in the root's bin directory that has to be runnable.
        return {install.root(), install.root() / "versions/0.9.1/bin/quillmark", {"--automation"}};
    }

    shell::testing::TestApp app;
    RecordingProcess process;
    std::atomic<bool> requested{false};
    quit::Flow flow{app.handle, process, requested};
    InstallRoot install;
};

TEST_F(UpdateRestartTest, ShutsDownInTheQuitOrderThenStartsTheLauncher)
{
    const auto sessions = app.state.try_get<native_video::NativeVideoSessions>();
    sessions->insert(video_fixture::session_for(video_fixture::download_url(), 65536, 1000));
    ASSERT_TRUE(updates::update_restart(flow, plan()));
    EXPECT_EQ(sessions->size(), 0u) << "no video session outlives the restart";
    // Neither "schedule" nor "exit 0" appears: the restart takes the place of the exit, and no
    // fallback is armed.
    EXPECT_EQ(process.steps,
        (std::vector<std::string>{"window off screen (cover stopped)", "restart quillmark --automation"}));
    EXPECT_TRUE(privacy_overlay::SHUTTING_DOWN.load());
    EXPECT_FALSE(requested.load()) << "no quit request: the page saved its note before asking";
    EXPECT_TRUE(app.events.sent.empty()) << "no quit-requested event";
}

TEST_F(UpdateRestartTest, RefusalChangesNothing)
{
    // An ASSERT inside a lambda leaves just the lambda, so the test goes on with its later checks
    // after a failure here.
    const auto refused_with_nothing_done = [this](const shell::Result<void>& result, const std::string& text) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, text);
        EXPECT_TRUE(process.steps.empty());
        EXPECT_FALSE(privacy_overlay::SHUTTING_DOWN.load());
    };
    const std::string pending_text(updates::quick_note_pending_text);
    // Pins the length of the message, so a change in its wording shows up here.
    EXPECT_EQ(pending_text.size(), 69U);

    updates::QUICK_NOTE_PENDING = true;
    EXPECT_FALSE(updates::update_check_restart());
    refused_with_nothing_done(updates::update_restart(flow, plan()), pending_text);

    // The flag set after the pre-check passed: the restart tests it again.
    updates::QUICK_NOTE_PENDING = false;
    ASSERT_TRUE(updates::update_check_restart());
    updates::QUICK_NOTE_PENDING = true;
    refused_with_nothing_done(updates::update_restart(flow, plan()), pending_text);
    EXPECT_TRUE(updates::QUICK_NOTE_PENDING.load()) << "neither command writes the flag";
}

TEST_F(UpdateRestartTest, MissingLauncherIsRefusedBeforeAnyStep)
{
    // The program file in versions/0.9.1 is still there, so the refusal can come only from the
    // missing launcher.
    fs::remove(install.root() / "bin/quillmark");
    auto refused = updates::update_restart(flow, plan());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cannot be restarted"), std::string::npos);
    EXPECT_TRUE(process.steps.empty());
    EXPECT_FALSE(privacy_overlay::SHUTTING_DOWN.load());

    // Outside an install root the program's own file is started; a file that cannot be run is refused too.
    updates::RestartPlan development{std::nullopt, install.dir.path() / "gone", {}};
    EXPECT_FALSE(updates::update_restart(flow, development));
    EXPECT_TRUE(process.steps.empty());
}

TEST(RestartArguments, KeepOnlyTheProgramsOwnOptions)
{
    // Files, links and the selection request were meant for the start that is over and would be
    // carried out again. The old wait option goes too, since the restart adds one with its own
    // pid.
    const std::vector<std::string> launched{"--automation", "/home/me/notes.txt", "file:///home/me/a%20b.md",
        "quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e", "--new-note-from-selection", "--wait-for-pid=42"};
    EXPECT_EQ(restart::arguments_to_keep(launched), std::vector<std::string>{"--automation"});

    std::vector<std::string> arguments{"--automation", "--wait-for-pid=4242", "x"};
    // The option is removed from the vector in place and the remaining arguments keep their order.
    EXPECT_EQ(restart::take_wait_option(arguments), 4242);
    EXPECT_EQ(arguments, (std::vector<std::string>{"--automation", "x"}));
    // A missing number, a negative one and trailing characters are refused, and so is 1, although
    // it is a well-formed number.
    for (const char* bad : {"--wait-for-pid=", "--wait-for-pid=1", "--wait-for-pid=-5", "--wait-for-pid=12x"}) {
        std::vector<std::string> one{bad};
        EXPECT_FALSE(restart::take_wait_option(one)) << bad;
        EXPECT_TRUE(one.empty()) << "taken out even when unusable";
    }
}

std::vector<std::string> lines_of(const fs::path& path)
{
    // A file that cannot be opened gives an empty list, so a marker that never appeared fails the
    // line count instead of crashing the test.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The real restart in a child process: the shutdown runs, the launcher starts detached and the child exits with
// 0; the new program waits for the child to end and records what it was given.
TEST_F(UpdateRestartTest, RestartStartsTheLauncherAndEndsWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // the child keeps this fixture's install root
    const fs::path marker = install.dir.path() / "marker";
    // The environment passes to the death-test child and from there to the program it starts,
    // which is how the marker program learns where to write.
    ASSERT_EQ(::setenv("QM_RESTART_MARKER", marker.c_str(), 1), 0);
    updates::RestartPlan launched = plan();
    launched.arguments = restart::arguments_to_keep(
        {"--automation", "/home/me/notes.txt", "quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e"});
    process.real_restart = true;
    // Status 3 marks a restart that returned, so it cannot be mistaken for the 0 of a successful
    // one.
    EXPECT_EXIT(
        {
            std::printf("pid %d\n", static_cast<int>(::getpid()));
            std::fflush(stdout);
            (void)updates::update_restart(flow, launched);
            std::_Exit(3); // not reached when the restart works
        },
        ::testing::ExitedWithCode(0), "restarting into .*/bin/quillmark");
    ::unsetenv("QM_RESTART_MARKER");

    // The child has ended by now, but the program it started runs detached and may still be
    // waiting or writing. The marker is renamed into place when complete, so once it exists it can
    // be read whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto lines = lines_of(marker);
    // One kept argument, the added wait option and the closing "waited" line make three; the file
    // and the note link were dropped.
    ASSERT_EQ(lines.size(), 3U) << "the marker program ran";
    EXPECT_EQ(lines[0], "--automation");
    EXPECT_TRUE(lines[1].starts_with("--wait-for-pid=")) << lines[1];
    const std::string pid = lines[1].substr(std::string("--wait-for-pid=").size());
    EXPECT_NE(pid, std::to_string(::getpid())) << "the pid of the process that restarted, not of the test";
    // Joins the two halves: with "--wait-for-pid=4321" in the second line, the third has to read
    // "waited 4321 ended", so the new program saw the old one end.
    EXPECT_EQ(lines[2], "waited " + pid + " ended");
}

TEST_F(UpdateRestartTest, FailedStartEndsWithANonZeroStatus)
{
    // The restart step is called directly, which skips the launcher check that would otherwise
    // refuse the missing file before anything is started.
    GTEST_FLAG_SET(death_test_style, "fast"); // the child keeps this fixture's install root
    // The launcher passed the check and then became unrunnable: the process ends, but not with success.
    EXPECT_EXIT(
        {
            process.real_restart = true;
            (void)flow;
            process.restart_process(install.dir.path() / "no-such-launcher", {});
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "the restart failed");
}

} // namespace
