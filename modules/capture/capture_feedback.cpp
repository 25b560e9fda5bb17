/*
 * Turns the outcome of a capture into a toast: picks the detail text, computes sizes and position,
 * and times the display. The free `show` and `failed` forward to the registered Toast. A
 * ToastController takes a new generation on the calling thread and posts `present` to the main
 * thread, which makes the surface on first use, draws, and starts the timer that leads to `fade`.
 * `present` and `fade` compare their own generation with `m_shown` and stop when they differ.
 */
#include "modules/capture/capture_feedback.hpp"

#include <array>
#include <utility>

#include "modules/ui_strings/ui_strings.hpp"

namespace capture_feedback {
namespace {

struct DetailEntry {
    std::string_view code;
    std::string_view key;
};

// Codes are matched letter for letter, so a spelling that drifts from `capture_store::code_name`
// falls to "capture.tryAgain".
constexpr std::array<DetailEntry, 7> details{{
    {"CAPTURE_EMPTY", "capture.empty"},
    {"CAPTURE_NOT_READY", "capture.signInFirst"},
    {"CAPTURE_ACCOUNT_MISMATCH", "capture.signInFirst"},
    {"CAPTURE_TOO_LARGE", "capture.tooLarge"},
    {"CAPTURE_QUEUE_FULL", "capture.queueFull"},
    {"CAPTURE_UNSUPPORTED", "capture.unsupported"},
    {"CAPTURE_CLIP_UNSUPPORTED", "capture.unsupported"},
}};

bool holds(const Rect& frame, int x, int y)
{
    // The right and bottom edges lie outside, so monitors side by side do not both hold a point:
    // with x 0 and width 1920, 1919 is inside and 1920 is not.
    return x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
}

} // namespace

std::string_view detail_key(std::string_view code)
{
    for (const auto& entry : details) {
        if (entry.code == code)
            return entry.key;
    }
    return "capture.tryAgain";
}

Layout layout(bool has_detail)
{
    Layout result;
    result.height = has_detail ? toast_height_with_detail : toast_height_without_detail;
    result.close = {314, 8, 18, 18};
    // Needs the height chosen above: y is 22 in the 84-pixel toast and 12 in the 64-pixel one.
    result.icon = {16, (result.height - 40) / 2, 40, 40};
    if (has_detail) {
        result.title = {68, 16, 238, 20};
        result.detail = Rect{68, 36, 238, 36};
    } else {
        result.title = {68, 22, 238, 20};
    }
    return result;
}

std::pair<int, int> origin(const Geometry& geometry, int width, int height)
{
    if (geometry.main_window) {
        const Rect& window = *geometry.main_window;
        // A 340-pixel toast over a 1000-pixel window at x 100 lands at 100 + 330 = 430.
        return {window.x + (window.width - width) / 2, window.y + 64};
    }
    const Geometry::Monitor* monitor = nullptr;
    if (geometry.pointer) {
        for (const auto& candidate : geometry.monitors) {
            if (holds(candidate.frame, geometry.pointer->first, geometry.pointer->second)) {
                monitor = &candidate;
                break;
            }
        }
    }
    if (monitor == nullptr && geometry.primary && *geometry.primary < geometry.monitors.size())
        monitor = &geometry.monitors[*geometry.primary];
    if (monitor == nullptr)
        return {0, 0};
    const Rect& area = monitor->work_area;
    (void)height;
    return {area.x + (area.width - width) / 2, area.y + 16};
}

ToastController::ToastController(shell::AppHandle app, MakeSurface make_surface, ToastTimers timers)
    : m_app(app)
    , m_make_surface(std::move(make_surface))
    , m_timers(std::move(timers))
{
}

void ToastController::show(std::string title, std::optional<std::string> detail)
{
    // Counted before posting, so an older toast still waiting in the main thread's queue is
    // already outdated. The job holds a shared pointer, which requires the controller to be owned
    // by a shared_ptr.
    const std::uint64_t generation = ++m_shown;
    m_app.main_thread.post(
        [self = shared_from_this(), generation, title = std::move(title), detail = std::move(detail)]() mutable {
            self->present(generation, std::move(title), std::move(detail));
        });
}

void ToastController::failed(std::string code)
{
    show(ui_strings::text(m_app, "capture.failed"), ui_strings::text(m_app, detail_key(code)));
}

void ToastController::dismiss()
{
    // Moving the generation on stops pending fade steps, and also a toast that was posted but not
    // yet presented.
    ++m_shown;
    if (m_surface)
        m_surface->hide();
}

void ToastController::present(std::uint64_t generation, std::string title, std::optional<std::string> detail)
{
    // A newer toast was asked for before this one reached the main thread: it shows instead.
    if (m_shown.load() != generation)
        return;
    if (!m_surface) {
        // The controller owns the surface, so a shared pointer in this callback would form a cycle
        // and neither would be freed.
        m_surface = m_make_surface([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->dismiss();
        });
        if (!m_surface)
            return;
    }
    const bool has_detail = detail.has_value();
    m_surface->present(ToastContent{
        std::move(title), std::move(detail), ui_strings::text(m_app, "capture.close"), layout(has_detail)});
    m_timers(shown_for, [self = shared_from_this(), generation] { self->fade(generation, {}); });
}

void ToastController::fade(std::uint64_t generation, std::chrono::milliseconds elapsed)
{
    if (m_shown.load() != generation || !m_surface)
        return;
    if (elapsed >= fade_for) {
        m_surface->hide();
        return;
    }
    // Opacity is 1.0 at 0 ms, 0.9 at 40 ms and 0.1 at 360 ms; the step at 400 ms hides the surface
    // instead.
    m_surface->set_opacity(1.0 - static_cast<double>(elapsed.count()) / static_cast<double>(fade_for.count()));
    m_timers(fade_step,
        [self = shared_from_this(), generation, next = elapsed + fade_step] { self->fade(generation, next); });
}

void show(const shell::AppHandle& app, std::string title, std::optional<std::string> detail)
{
    if (auto toast = app.state.try_get<Toast>())
        toast->show(std::move(title), std::move(detail));
}

void failed(const shell::AppHandle& app, std::string code)
{
    if (auto toast = app.state.try_get<Toast>())
        toast->failed(std::move(code));
}

} // namespace capture_feedback
