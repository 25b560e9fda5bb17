/*
 * Checks how the application quits, with the process itself replaced by fakes that record each
 * step. A quit request sends one event to the web views and arms a delayed fallback; the page's
 * confirmation, a second request or the fallback then leads to the shutdown steps and the exit.
 * The fallback first posts the shutdown to the main loop, waits a grace period and ends the
 * process itself if the loop did not. Because the fakes keep the jobs they are handed, a test
 * decides when the fallback runs and whether the main loop responds.
 */
#include "modules/app/quit.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/app/privacy_overlay.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "src/composition.hpp"

namespace {

// Records what the flow asks of the process; exiting is recorded instead of done, so terminate_process returns.
// A test runs a scheduled fallback itself, as its thread would; the main loop runs what is posted to it while the
// fallback waits, unless the test hangs it.
class FakeProcess final : public quit::ProcessControl {
public:
    void start_fallback(std::chrono::milliseconds delay, std::function<void()> job) override
    {
        delays.push_back(delay);
        scheduled.push_back(std::move(job));
    }
    void post_to_main(std::function<void()> job) override { posted.push_back(std::move(job)); }
    // Stands for the main loop getting its turn during the fallback's pause. The posted jobs are
    // swapped out before they run, so a job that posts another does not change the vector being
    // walked. When the loop hangs, the jobs stay in `posted`, where a test can count them.
    void wait(std::chrono::milliseconds delay) override
    {
        waits.push_back(delay);
        if (main_loop_hangs)
            return;
        for (auto& job : std::exchange(posted, {}))
            job();
    }
    void prepare_main_window_for_exit() override
    {
        // The flag is read at this very moment, so the recorded text shows whether the cover had
        // been stopped before the window was prepared.
        steps.push_back(privacy_overlay::SHUTTING_DOWN.load() ? "prepare window (cover stopped)" : "prepare window");
    }
    // The real exit never returns, so nothing after the first one happens.
    void exit_process(int status) override
    {
        // This fake returns, so a fallback that carries on after the posted shutdown can get here
        // again. Without the guard a second "exit 0" would break the comparison with `ended`.
        if (!exited)
            steps.push_back("exit " + std::to_string(status));
        exited = true;
    }
    void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>&) override
    {
        steps.push_back("restart " + launcher.string());
    }

    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> scheduled;
    std::vector<std::function<void()>> posted;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> steps;
    bool main_loop_hangs = false;
    bool exited = false;
};

// The fallback on a real thread of its own, over a main loop that never runs anything: only the thread can end
// the process. Exiting is recorded with the thread that did it.
class HungMainLoopProcess final : public quit::ProcessControl {
public:
    // Destroying a joinable std::thread calls std::terminate, so the thread is joined first. The
    // join also comes before the mutex and the condition variable it uses are destroyed.
    ~HungMainLoopProcess() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void start_fallback(std::chrono::milliseconds, std::function<void()> job) override
    {
        m_thread = std::thread(std::move(job));
    }
    void post_to_main(std::function<void()>) override { }
    void wait(std::chrono::milliseconds) override { }
    void prepare_main_window_for_exit() override { }
    void exit_process(int status) override
    {
        // The status is set under the same mutex the waiter holds when it tests for it, so the
        // notification cannot slip in between the waiter's test and its sleep.
        const std::lock_guard lock(m_mutex);
        exit_status = status;
        exit_thread = std::this_thread::get_id();
        m_exited.notify_all();
    }
    void restart_process(const std::filesystem::path&, const std::vector<std::string>&) override { }

    // True once the process was ended, waiting at most the limit (a failure guard, not a pause).
    bool wait_for_exit(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        // With a predicate, wait_for returns true at once if the exit came before the call,
        // ignores spurious wake-ups and gives false when the limit passes without an exit.
        return m_exited.wait_for(lock, limit, [this] { return exit_status.has_value(); });
    }

    std::optional<int> exit_status;
    std::thread::id exit_thread;

private:
    std::mutex m_mutex;
    std::condition_variable m_exited;
    std::thread m_thread;
};

class QuitFlowTest : public ::testing::Test {
protected:
    // Ending through the flow leaves this global set. If it stayed true from an earlier test in
    // the same process, "(cover stopped)" would be recorded even by a flow that never set the
    // flag.
    void SetUp() override { privacy_overlay::SHUTTING_DOWN.store(false); }
    void TearDown() override { privacy_overlay::SHUTTING_DOWN.store(false); }

    [[nodiscard]] std::size_t quit_events() const
    {
        std::size_t count = 0;
        for (const auto& sent : app.events.sent)
            if (sent.event == "quit-requested")
                ++count;
        return count;
    }

    shell::testing::TestApp app;
    FakeProcess process;
    std::atomic<bool> requested{false};
    // Members are initialised in the order they are declared, so the handle, the process and the
    // flag have to stand above the flow that is built from them.
    quit::Flow flow{app.handle, process, requested};
    // The full shutdown as FakeProcess records it: cover stopped, window prepared, then exit with
    // status 0.
    const std::vector<std::string> ended{"prepare window (cover stopped)", "exit 0"};
};

TEST_F(QuitFlowTest, FirstRequestAsksEveryPageOnceAndArmsTheFallback)
{
    flow.request();
    ASSERT_EQ(app.events.sent.size(), 1U);
    EXPECT_EQ(app.events.sent[0].event, "quit-requested");
    EXPECT_TRUE(app.events.sent[0].payload.is_null());
    EXPECT_FALSE(app.events.sent[0].window_label.has_value()) << "sent to every web view";
    // The fake only stores the job, so the 2500 ms are compared as a value and the test does not
    // wait for them.
    EXPECT_EQ(process.delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2500)});
    EXPECT_TRUE(process.steps.empty()) << "the page gets its time to save";
    EXPECT_TRUE(requested.load());
}

TEST_F(QuitFlowTest, FallbackEndsTheProcessWhenThePageNeverAnswers)
{
    flow.request();
    ASSERT_EQ(process.scheduled.size(), 1U);
    process.scheduled[0]();
    EXPECT_EQ(process.steps, ended);
}

TEST_F(QuitFlowTest, FallbackRunsTheShutdownOnTheMainLoopAndWaitsForItBeforeEndingItself)
{
    flow.request();
    ASSERT_EQ(process.scheduled.size(), 1U);
    process.scheduled[0]();
    EXPECT_EQ(process.waits, std::vector<std::chrono::milliseconds>{quit::main_loop_grace});
    // The window step can come only from the posted job: a fallback that ends the process by
    // itself records just "exit 0", as the hanging case below shows.
    EXPECT_EQ(process.steps, ended) << "the vault was closed and the window readied on the main loop";
}

TEST_F(QuitFlowTest, FallbackEndsTheProcessItselfWhenTheMainLoopHangs)
{
    process.main_loop_hangs = true;
    flow.request();
    ASSERT_EQ(process.scheduled.size(), 1U);
    process.scheduled[0]();
    // No window step here: off the main loop the fallback goes straight to the exit.
    EXPECT_EQ(process.steps, std::vector<std::string>{"exit 0"});
    EXPECT_EQ(process.posted.size(), 1U) << "the shutdown was offered to the main loop first";
}

TEST(QuitFallback, RunsOnAThreadOfItsOwnAndEndsTheProcessThoughTheMainLoopNeverRuns)
{
    shell::testing::TestApp app;
    HungMainLoopProcess process;
    std::atomic<bool> requested{false};
    quit::Flow flow{app.handle, process, requested};
    flow.request();
    ASSERT_TRUE(process.wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(process.exit_status, 0);
    // An exit made directly inside request() would satisfy the wait as well; the thread id rules
    // that out.
    EXPECT_NE(process.exit_thread, std::this_thread::get_id());
}

TEST_F(QuitFlowTest, PageConfirmationEndsTheProcessInOrder)
{
    flow.request();
    // The confirmation ends the process without the fallback, whose job is still lying unrun in
    // `scheduled`.
    flow.app_quit_ready();
    EXPECT_EQ(process.steps, ended);
    EXPECT_TRUE(privacy_overlay::SHUTTING_DOWN.load());
}

TEST_F(QuitFlowTest, SecondRequestEndsAtOnceWithoutAskingAgain)
{
    flow.request();
    flow.request();
    EXPECT_EQ(quit_events(), 1U);
    EXPECT_EQ(process.steps, ended);
    EXPECT_EQ(process.scheduled.size(), 1U) << "no second fallback";
}

TEST_F(QuitFlowTest, EndsAtOnceWhenNoPageCanBeAsked)
{
    // The failed send leaves no record, hence zero events. No page will answer, so the flow ends
    // within the request and arms no fallback.
    app.events.fail_next = true;
    flow.request();
    EXPECT_EQ(quit_events(), 0U);
    EXPECT_EQ(process.steps, ended);
    EXPECT_TRUE(process.scheduled.empty());
}

TEST_F(QuitFlowTest, TerminationTolerantOfStateNeverRegistered)
{
    // The video sessions are the one state this test registers, so termination has to get past the
    // absence of the others and still clear these.
    auto sessions = std::make_shared<native_video::NativeVideoSessions>();
    app.state.manage(sessions);
    sessions->insert(video_fixture::session_for(video_fixture::download_url(), 65536, 1000));
    flow.terminate_process();
    EXPECT_EQ(process.steps, ended);
    EXPECT_EQ(sessions->size(), 0u) << "termination clears the video sessions";
}

// Every way of quitting reaches the same flow, so the page is asked exactly once and any later way ends at once.
TEST_F(QuitFlowTest, EveryWayOfQuittingAsksThePageExactlyOnce)
{
    using Trigger = std::function<void(shell::AppHandle&, host::HostServices&)>;
    struct Case {
        std::string name;
        Trigger first;
        Trigger second;
    };
    const Trigger close_main = [](shell::AppHandle& a, host::HostServices& h) {
        composition::on_close_requested(a, h, "main");
    };
    const Trigger exit_request = [](shell::AppHandle& a, host::HostServices& h) {
        (void)composition::on_run_event(a, h, {composition::RunEventKind::exit_requested, {}});
    };
    const Trigger menu_quit = [](shell::AppHandle& a, host::HostServices& h) {
        composition::on_menu_event(a, h, "quit");
    };
    const std::vector<Case> cases = {
        {"window close, then a signal", close_main, exit_request},
        {"a signal, then closing the window again", exit_request, close_main},
        {"the quit item twice", menu_quit, menu_quit},
    };
    // Each case gets its own application, process and flag: a flag left set by the case before
    // would make the first trigger end the process instead of asking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TestApp fresh;
        // Without the preferences the main window's close quits instead of hiding.
        FakeProcess fresh_process;
        std::atomic<bool> fresh_flag{false};
        quit::Flow fresh_flow(fresh.handle, fresh_process, fresh_flag);
        host_testing::FakeDesktop desktop;
        host_testing::FakeUrls urls;
        host::HostServices services{desktop, fresh_flow, urls};

        c.first(fresh.handle, services);
        EXPECT_EQ(fresh.events.sent.size(), 1U);
        EXPECT_TRUE(fresh_process.steps.empty());
        // The second trigger adds no event, so the count stays at 1, and the steps go from empty
        // to the complete shutdown.
        c.second(fresh.handle, services);
        EXPECT_EQ(fresh.events.sent.size(), 1U);
        EXPECT_EQ(fresh_process.steps, ended);
    }
}

} // namespace
