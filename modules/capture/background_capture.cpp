/*
 * Runs captures on the blocking pool and tells the pages and the user how each one ended. A
 * clipboard enters through capture_clip, which picks the plain or the rich path by the kind of
 * content. Both paths queue a single task that calls the store inside guarded and passes the
 * result to report, so a refusal and an exception end in the same failure message. The tasks own
 * their data, because the caller may be gone before they run.
 */
#include "modules/capture/background_capture.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "modules/capture/capture.hpp"
#include "modules/capture/capture_feedback.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/exception_text.hpp"

namespace capture {
namespace {

void report_success(const shell::AppHandle& app, const std::string& capture_id)
{
    (void)app.events.emit(shell::events::capture_queued, capture_id, shell::EventTarget::all_webviews());
    capture_feedback::show(app, ui_strings::text(app, "capture.saved"), std::nullopt);
}

void report_failure(const shell::AppHandle& app, const std::string& code)
{
    capture_feedback::failed(app, code);
    (void)app.events.emit(shell::events::capture_failed, code, shell::EventTarget::all_webviews());
}

void report(const shell::AppHandle& app, const capture_store::CaptureResult<std::string>& result, Origin origin)
{
    if (result) {
        report_success(app, *result);
        return;
    }
    const capture_store::CaptureError& error = result.error();
    // The page hears the code alone; what failed underneath stays in the log.
    if (error.code == capture_store::CaptureCode::CAPTURE_IO && !error.detail.empty())
        std::fprintf(stderr, "[capture] %s\n", capture_store::error_text(error).c_str());
    std::string code(capture_store::code_name(error.code));
    // A store refusal with CAPTURE_UNSUPPORTED becomes CAPTURE_CLIP_UNSUPPORTED for a clipboard
    // origin, while the same refusal for a handed file keeps its code. The log line above is
    // written only for CAPTURE_IO with a detail.
    if (origin == Origin::clipboard && error.code == capture_store::CaptureCode::CAPTURE_UNSUPPORTED)
        code = "CAPTURE_CLIP_UNSUPPORTED";
    report_failure(app, code);
}

// A capture job that throws (an allocation, a thread, a filesystem call that throws) fails as CAPTURE_IO like any
// other I/O failure, with what was thrown as its detail.
template <class Work> capture_store::CaptureResult<std::string> guarded(Work&& work)
{
    // The work is called inside the try, so whatever it throws becomes an ordinary error result.
    // Otherwise the exception would leave the pool task before report ran, and the user would hear
    // nothing.
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return capture_store::fail_with(capture_store::CaptureCode::CAPTURE_IO, shell::current_exception_text());
    }
}

} // namespace

std::string capture_code(std::string_view error)
{
    // Without a colon, find returns npos and substr keeps everything: "CAPTURE_IO: disk full"
    // gives "CAPTURE_IO", and "CAPTURE_EMPTY" stays whole.
    return std::string(error.substr(0, error.find(':')));
}

void capture_in_background(shell::AppHandle app, std::string title, std::string text,
    std::vector<capture_store::FileSource> files, Origin origin)
{
    const auto state = app.state.try_get<capture::CaptureState>();
    if (!state)
        return;
    // The store is captured as a shared pointer of its own, so the task does not depend on the
    // managed state staying registered.
    app.executors.blocking.spawn([app, store = state->store(), title = std::move(title), text = std::move(text),
                                     files = std::move(files), origin] {
        report(app, guarded([&] {
            // A single file is enough to choose capture_files, which then receives the title and
            // text too.
            return files.empty() ? store->capture_text(title, text, std::nullopt)
                                 : store->capture_files(title, text, files);
        }),
            origin);
    });
}

void capture_rich_in_background(shell::AppHandle app, rich_clip::RichClip clip, std::string captured_at,
    std::shared_ptr<capture_store::CaptureStore> store, clip_images::Fetcher fetcher, Origin origin)
{
    // The lambda is mutable because its body moves the clip out and may fill in the fetcher. It
    // can therefore do its work only once.
    app.executors.blocking.spawn([app, clip = std::move(clip), captured_at = std::move(captured_at),
                                     store = std::move(store), fetcher = std::move(fetcher), origin]() mutable {
        report(app, guarded([&] {
            // The default fetcher is made inside guarded, so an exception while creating it is
            // reported as CAPTURE_IO too.
            if (!fetcher)
                fetcher = clip_images::batch_fetcher(image_client());
            rich_clip::RichClip copied = clip_images::copy_images(std::move(clip), fetcher);
            // Only the image entries are emptied by the moves below; the text and html of the
            // copied clip are still intact for the store call.
            std::vector<capture_store::FileSource> images;
            images.reserve(copied.images.size());
            for (rich_clip::ClipImage& image : copied.images)
                images.push_back({capture_store::FileSource::Bytes{
                    std::move(image.name), std::move(image.mime), std::move(image.data)}});
            return store->capture_rich("", copied.text, copied.html, images, captured_at);
        }),
            origin);
    });
}

// The static is initialised once even when several captures ask for it at the same moment, so they
// all share one client.
const std::shared_ptr<clip_images::Client>& image_client()
{
    // Never destroyed: detached captures may still use it while the process ends.
    static const auto* client = new std::shared_ptr<clip_images::Client>(std::make_shared<clip_images::Client>());
    return *client;
}

// The clip is taken by value so that each branch can move its contents out. The fetcher matters
// only for rich content; the other branches ignore it.
void capture_clip(shell::AppHandle app, rich_clip::Clip clip, clip_images::Fetcher fetcher)
{
    if (auto* files = std::get_if<rich_clip::Files>(&clip)) {
        std::vector<capture_store::FileSource> sources;
        for (std::string& path : files->paths)
            sources.push_back({capture_store::FileSource::Path{std::move(path)}});
        capture::capture_in_background(app, "", "", std::move(sources), capture::Origin::clipboard);
    } else if (auto* image = std::get_if<rich_clip::ClipImage>(&clip)) {
        capture::capture_in_background(app, "", "",
            {{capture_store::FileSource::Bytes{
                std::move(image->name), std::move(image->mime), std::move(image->data)}}},
            capture::Origin::clipboard);
    } else if (auto* rich = std::get_if<rich_clip::RichClip>(&clip)) {
        // The state is looked up here because the rich path takes the store itself. Without it the
        // clip is dropped silently, as in capture_in_background.
        const auto state = app.state.try_get<capture::CaptureState>();
        if (!state)
            return;
        // The capture time is read before the task is queued, so slow image downloads do not shift
        // it.
        capture::capture_rich_in_background(app, std::move(*rich),
            rich_clip::capture_time(std::chrono::system_clock::now()), state->store(), std::move(fetcher),
            capture::Origin::clipboard);
    } else {
        capture_feedback::failed(app, "CAPTURE_EMPTY");
        (void)app.events.emit(shell::events::capture_failed, "CAPTURE_EMPTY", shell::EventTarget::all_webviews());
    }
}

} // namespace capture
