/*
 * Loads a document into a print job and opens the dialog once the load has finished and the least
 * time has passed, or reports a time-out. The load callback and the timers share one Progress,
 * whose decided flag lets just one of the two outcomes go ahead, so the caller is told once.
 * print_html finds the printer and posts the work to the main thread.
 */
#include "modules/print_note/print_note.hpp"

#include "shell/core/main_thread.hpp"

namespace print_note {
namespace {

// Where one print stands; touched on the main thread only.
struct Progress {
    // A job that stores its callbacks would keep itself alive through this pointer, so both
    // outcomes reset it.
    std::shared_ptr<PrintJob> job;
    Started started;
    bool loaded = false;
    bool least_passed = false;
    bool decided = false; // timed out, or on its way to the dialog
};

void finish_loading(const std::shared_ptr<Progress>& progress)
{
    if (!progress->loaded || !progress->least_passed || progress->decided)
        return;
    // Set before the settling wait, so that a limit reached meanwhile does nothing: a load at 9999
    // ms still prints at 10199 ms.
    progress->decided = true;
    progress->job->after(settle, [progress] {
        // The page hears that printing has started before the dialog, which may run its own loop, opens.
        auto report = std::move(progress->started);
        report({});
        progress->job->start_printing();
        progress->job.reset();
    });
}

} // namespace

std::string guarded_document(std::string_view html)
{
    std::string document(policy_element);
    document += html;
    return document;
}

void print_on_main_thread(const shell::MainThread& main_thread, Printer& printer, std::string html, Started started)
{
    if (!main_thread.is_main_thread()) {
        started(shell::fail(std::string(not_on_main_thread)));
        return;
    }
    auto progress = std::make_shared<Progress>();
    progress->job = printer.new_job();
    progress->started = std::move(started);
    PrintJob& job = *progress->job;
    job.after(least_load, [progress] {
        progress->least_passed = true;
        finish_loading(progress);
    });
    job.after(load_limit, [progress] {
        if (progress->decided)
            return;
        progress->decided = true;
        // Taken out first, so that the job is already released when the caller hears of the
        // failure.
        auto report = std::move(progress->started);
        progress->job.reset();
        report(shell::fail(std::string(load_timed_out)));
    });
    job.load(guarded_document(html), [progress] {
        progress->loaded = true;
        finish_loading(progress);
    });
}

void print_html(shell::AppHandle& app, std::string html, Started started)
{
    auto printer = app.state.try_get<Printer>();
    if (!printer) {
        started(shell::fail(std::string(no_printer)));
        return;
    }
    shell::MainThread& main_thread = app.main_thread;
    main_thread.post([&main_thread, printer, html = std::move(html), started = std::move(started)]() mutable {
        print_on_main_thread(main_thread, *printer, std::move(html), std::move(started));
    });
}

} // namespace print_note
