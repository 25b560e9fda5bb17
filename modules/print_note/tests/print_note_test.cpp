/*
 * Drives the print sequence with a fake job whose clock and load completion the tests control, so
 * no real time passes. The fake records the dialog and the Print fixture records the answer in one
 * shared log, which shows both their times and their order. The printer keeps just a weak pointer
 * to its last job, so the tests can also see when the code under test lets it go.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "modules/print_note/print_note.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A print view whose loading and clock the test drives.
struct FakeJob final : print_note::PrintJob {
    // Belongs to the printer, so the entries outlive the job.
    std::vector<std::string>& log;
    milliseconds now{0};
    // Keyed by due time; a multimap, so that two timers due at the same moment are both kept and
    // fire in the order they were set.
    std::multimap<milliseconds, std::function<void()>> timers;
    std::function<void()> loaded;
    std::string document;

    explicit FakeJob(std::vector<std::string>& printer_log)
        : log(printer_log)
    {
    }
    void load(const std::string& html, std::function<void()> done) override
    {
        document = html;
        // Stored and not called: the test decides when loading ends, if at all.
        loaded = std::move(done);
    }
    void after(milliseconds delay, std::function<void()> fire) override
    {
        timers.emplace(now + delay, std::move(fire));
    }
    void start_printing() override { log.push_back("dialog at " + std::to_string(now.count())); }
};

struct FakePrinter final : print_note::Printer {
    std::vector<std::string> log;
    std::weak_ptr<FakeJob> last;
    std::shared_ptr<print_note::PrintJob> new_job() override
    {
        auto job = std::make_shared<FakeJob>(log);
        last = job;
        return job;
    }
};

// Moves the job's clock to `to`, firing the timers due on the way. The job may be released meanwhile.
void advance_clock(std::weak_ptr<FakeJob> weak, milliseconds to)
{
    for (;;) {
        // Held just long enough to pick a timer. The pointer is dropped before the callback runs,
        // as a reference kept here would hide that the callback released the job.
        auto job = weak.lock();
        if (!job || job->timers.empty() || job->timers.begin()->first > to) {
            if (job)
                job->now = to;
            return;
        }
        // Extracting moves the callback out of the job, so it survives if running it destroys the
        // job and its timers.
        auto next = job->timers.extract(job->timers.begin());
        // The clock stands at the due time while the callback runs, so a timer set from inside
        // counts from there: one fired at 200 that asks for 200 more is due at 400.
        job->now = next.key();
        job.reset();
        next.mapped()();
    }
}

void finish_loading_at(FakePrinter& printer, milliseconds at)
{
    // Timers due up to and at this moment fire before the load is reported.
    advance_clock(printer.last, at);
    if (auto job = printer.last.lock())
        job->loaded();
}

struct Print {
    shell::QueuedMainThread main_thread;
    FakePrinter printer;

    void start(std::string html = "<p>note</p>")
    {
        print_note::print_on_main_thread(main_thread, printer, std::move(html), [this](shell::Result<void> started) {
            // On success the job is still held, because the answer comes before its release, so
            // its clock can be read. On failure it may be gone, and that branch does not touch it.
            printer.log.push_back(started ? "started at " + std::to_string(printer.last.lock()->now.count())
                                          : "failed: " + started.error().message);
        });
    }
};

TEST(PrintNote, WaitsForTheLoadThenSettlesBeforeTheDialog)
{
    struct Case {
        const char* name;
        milliseconds loaded_at;
        std::vector<std::string> log;
    };
    // Worked times: a load at 0 waits for the least time of 200 and settles for 200, giving 400. A
    // load at 3000 has that behind it and gives 3200. A load at 9999 gives 10199, past the limit
    // of 10000, which no longer counts once the dialog is decided.
    const Case cases[] = {
        {"a document that loads at once still gets the least load time", 0ms, {"started at 400", "dialog at 400"}},
        {"a slow document", 3000ms, {"started at 3200", "dialog at 3200"}},
        {"just inside the limit", 9999ms, {"started at 10199", "dialog at 10199"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Print print;
        print.start();
        finish_loading_at(print.printer, c.loaded_at);
        advance_clock(print.printer.last, 20s);
        EXPECT_EQ(print.printer.log, c.log);
        EXPECT_TRUE(print.printer.last.expired()) << "the core lets go of the job once the dialog is started";
    }
}

TEST(PrintNote, ADocumentThatNeverLoadsTimesOut)
{
    Print print;
    print.start();
    // One millisecond short of the limit. The least time has long passed, but without a finished
    // load nothing may be reported.
    advance_clock(print.printer.last, 9999ms);
    EXPECT_TRUE(print.printer.log.empty());
    const auto job = print.printer.last.lock();
    ASSERT_TRUE(job);
    auto loaded = job->loaded;
    advance_clock(print.printer.last, 10000ms);
    EXPECT_EQ(print.printer.log, (std::vector<std::string>{"failed: print HTML load timed out"}));
    loaded(); // a load that ends after the limit changes nothing
    EXPECT_EQ(print.printer.log.size(), 1u);
}

TEST(PrintNote, ThePolicyComesBeforeAnythingTheNoteHolds)
{
    Print print;
    // The note brings its own doctype and head, and the policy must still stand at position 0,
    // ahead of both.
    print.start("<!doctype html><html><head><title>A &amp; &lt;b&gt;</title></head><body><script>x()</script>");
    const auto job = print.printer.last.lock();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->document.find(print_note::policy_element), 0u);
    EXPECT_NE(job->document.find("default-src 'none'; img-src data:; style-src 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(job->document.find("<title>A &amp; &lt;b&gt;</title>"), std::string::npos) << "the note is unchanged";
}

TEST(PrintNote, RefusesOtherThreadsAndProcessesWithoutAPrinter)
{
    Print print;
    std::string answer;
    // Joined before the answer is read, so the two threads do not touch it at the same time.
    std::thread([&] {
        print_note::print_on_main_thread(print.main_thread, print.printer, "<p>x</p>",
            [&](shell::Result<void> started) { answer = started ? "ok" : started.error().message; });
    }).join();
    EXPECT_EQ(answer, print_note::not_on_main_thread);
    EXPECT_TRUE(print.printer.last.expired()) << "no view is made off the main thread";

    // No printer is registered in this application, so the refusal comes before anything is
    // posted.
    shell::testing::TestApp app;
    print_note::print_html(app.handle, "<p>x</p>",
        [&](shell::Result<void> started) { answer = started ? "ok" : started.error().message; });
    EXPECT_EQ(answer, print_note::no_printer);
}

TEST(PrintNote, TheCommandPostsToTheMainThread)
{
    shell::testing::TestApp app;
    auto printer = std::make_shared<FakePrinter>();
    // Registered under the interface type, which is the type print_html asks for.
    app.state.manage<print_note::Printer>(printer);
    print_note::print_html(app.handle, "<p>x</p>", [](shell::Result<void>) {});
    EXPECT_FALSE(printer->last.expired()) << "a job posted from the main thread runs at once";
    advance_clock(printer->last, 20s); // the time-out lets the job go
    EXPECT_TRUE(printer->last.expired());
}

} // namespace
