#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_handle.hpp"

// The capture toast's decisions, free of any display: which detail a failure shows, how the toast is laid out and
// where it goes, and when it fades and goes away. The desktop shell draws it (ToastSurface) and runs its timers on
// the event loop (ToastTimers).
namespace capture_feedback {

// The capture toast: the desktop shell registers its toast as managed state; without one, nothing shows.
class Toast {
public:
    virtual ~Toast() = default;
    // Any thread.
    virtual void show(std::string title, std::optional<std::string> detail) = 0;
    // The failure toast for a capture code (the part of a capture error before ":"). Any thread.
    virtual void failed(std::string code) = 0;
};

void show(const shell::AppHandle& app, std::string title, std::optional<std::string> detail);
void failed(const shell::AppHandle& app, std::string code);

inline constexpr int toast_width = 340;
inline constexpr int toast_height_with_detail = 84;
inline constexpr int toast_height_without_detail = 64;
inline constexpr std::chrono::milliseconds shown_for{5000};
inline constexpr std::chrono::milliseconds fade_for{400};
inline constexpr std::chrono::milliseconds fade_step{40};

// The detail text key for a capture code; codes not listed (and "CAPTURE_IO", "CAPTURE_UNREADABLE", ...) ask the
// user to try again.
[[nodiscard]] std::string_view detail_key(std::string_view code);

// A rectangle in logical pixels, origin at the top left.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where each part of the toast goes inside it.
struct Layout {
    int width = toast_width;
    int height = toast_height_without_detail;
    Rect close;
    Rect icon;
    Rect title;
    std::optional<Rect> detail; // none: the detail is hidden

    friend bool operator==(const Layout&, const Layout&) = default;
};
[[nodiscard]] Layout layout(bool has_detail);

// What the toast is placed against, read from the desktop when it is shown.
struct Geometry {
    struct Monitor {
        Rect frame;
        Rect work_area; // without panels and docks
    };
    // The main window's frame, only while it is visible, not minimised and on the current workspace.
    std::optional<Rect> main_window;
    std::optional<std::pair<int, int>> pointer;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary; // index into monitors
};

// The toast's top-left corner: centred over the main window with its top 64 pixels below the window's top edge;
// else centred at the top of the work area of the monitor under the pointer (the primary one when none holds
// it), 16 pixels down; (0, 0) without any monitor.
[[nodiscard]] std::pair<int, int> origin(const Geometry& geometry, int width, int height);

// What a toast shows.
struct ToastContent {
    std::string title;
    std::optional<std::string> detail;
    std::string close_text;
    Layout layout;
};

// The toast on the desktop. Main thread only.
class ToastSurface {
public:
    virtual ~ToastSurface() = default;
    // Shows the content at full opacity in front of other windows, placed by the surface's own geometry, without
    // taking focus.
    virtual void present(const ToastContent& content) = 0;
    virtual void set_opacity(double opacity) = 0;
    virtual void hide() = 0;
};

// Timers on the event loop. Main thread only; the job runs on the main thread.
using ToastTimers = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

// The one toast of the process: each show is a new generation; a timer step acts only while its generation is
// still the one on screen, so a newer toast or the close button cancels every pending step of older ones.
class ToastController final : public Toast, public std::enable_shared_from_this<ToastController> {
public:
    // Makes the surface on the main thread at the first show; the surface calls `dismiss` for its close button.
    using MakeSurface = std::function<std::unique_ptr<ToastSurface>(std::function<void()> dismiss)>;
    ToastController(shell::AppHandle app, MakeSurface make_surface, ToastTimers timers);

    void show(std::string title, std::optional<std::string> detail) override;
    void failed(std::string code) override;
    // The close button: hides at once, without fading. Main thread.
    void dismiss();

    [[nodiscard]] std::uint64_t generation() const { return m_shown.load(); }

private:
    void present(std::uint64_t generation, std::string title, std::optional<std::string> detail);
    void fade(std::uint64_t generation, std::chrono::milliseconds elapsed);

    shell::AppHandle m_app;
    MakeSurface m_make_surface;
    ToastTimers m_timers;
    std::atomic<std::uint64_t> m_shown{0};
    std::unique_ptr<ToastSurface> m_surface; // main thread only
};

} // namespace capture_feedback
