#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "shell/core/app_config.hpp"

namespace desktop {

// A size in logical pixels, as GTK 3 places windows.
struct LogicalSize {
    int width;
    int height;
};

// The application's windows by label, with the size limits each has now. Main thread only.
class Windows {
public:
    Windows() = default;
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // Registers a window under its label; it leaves the directory when it is destroyed.
    void add(std::string label, GtkWindow* window, std::optional<LogicalSize> min_size);
    [[nodiscard]] GtkWindow* find(std::string_view label) const;

    // The limits the user may resize the window within; none: unlimited.
    void set_min_size(std::string_view label, std::optional<LogicalSize> size);
    void set_max_size(std::string_view label, std::optional<LogicalSize> size);

private:
    struct Entry {
        GtkWindow* window; // valid while the entry exists
        std::optional<LogicalSize> min_size;
        std::optional<LogicalSize> max_size;
    };

    static void on_destroy(GtkWidget* widget, gpointer self);
    static void apply_limits(const Entry& entry);

    std::map<std::string, Entry, std::less<>> m_entries;
};

// Creates a window from its definition: title, size, minimum size, centring, resizability. Hidden; the caller adds
// its content and shows it. `application` may be null (tests run without one).
[[nodiscard]] GtkWindow* create_window(const shell::WindowDefinition& definition, GtkApplication* application);

} // namespace desktop
