/*
 * Answers the page's calls for window, event, app and opener operations. define_shell_operations
 * builds two tables of names and handlers and moves the handlers into the registry. A window call
 * passes through window_operation, which finds the calling window and runs the body; a failed
 * Result from either becomes a Rejection with the same message. The argument readers build on
 * argument(), so a missing key and a JSON null look alike to them. Lengths are physical pixels on
 * the page's side and logical pixels on GTK's. Handlers refer to the Windows and EventListeners
 * objects, which must outlive them.
 */
#include "desktop/shell_operations.hpp"

#include <gtk/gtk.h>

#include "desktop/url_opener.hpp"

namespace desktop {

using shell::AppConfig;
using shell::CommandContext;
using shell::CommandHandler;
using shell::CommandMode;
using shell::CommandRegistry;
using shell::CommandResponse;
using shell::fail;
using shell::Rejection;
using shell::ReplyKind;
using shell::Result;
using shell::returning;

namespace {

using nlohmann::json;

// Arguments of shell operations are read here, not by the table's checker: the operations are not in the command
// table. Each failure names the operation and the key.
Result<const json*> argument(const CommandContext& context, std::string_view key)
{
    // The pointer returned below points into these arguments, so it is good only as long as the
    // context's call is.
    const json& args = context.call().args;
    // Without this check, find() on an array or a number would return end(), and a malformed call
    // would pass for one that left out an optional key.
    if (!args.is_object())
        return fail("invalid args for command " + context.call().name + ": expected an object");
    const auto found = args.find(key);
    return found == args.end() || found->is_null() ? nullptr : &*found;
}

// Takes whole and fractional JSON numbers alike, so 800 arrives as 800.0. Absent, null and
// non-number values all give the same failure.
Result<double> number_argument(const CommandContext& context, std::string_view key)
{
    auto value = argument(context, key);
    if (!value)
        return tl::unexpected(value.error());
    if (*value == nullptr || !(*value)->is_number())
        return fail(
            "invalid args `" + std::string(key) + "` for command " + context.call().name + ": expected a number");
    return (*value)->get<double>();
}

// Has three outcomes: a failure for a value of the wrong type, an empty optional for an absent or
// null key, and the text itself.
Result<std::optional<std::string>> optional_text_argument(const CommandContext& context, std::string_view key)
{
    auto value = argument(context, key);
    if (!value)
        return tl::unexpected(value.error());
    // The null pointer has to be ruled out before the value is asked for its type.
    if (*value == nullptr)
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return fail("invalid args `" + std::string(key) + "` for command " + context.call().name + ": expected a text");
    return std::optional<std::string>((*value)->get<std::string>());
}

// Narrows the optional reader: an absent or null key becomes "missing required key", while a
// number under the key keeps the "expected a text" failure.
Result<std::string> text_argument(const CommandContext& context, std::string_view key)
{
    auto text = optional_text_argument(context, key);
    if (!text)
        return tl::unexpected(text.error());
    if (!*text)
        return fail("missing required key " + std::string(key) + " for command " + context.call().name);
    // The first star opens the Result and the second the optional; both were checked above.
    return **text;
}

// The calling window; every window operation acts on the window whose page called it.
Result<GtkWindow*> calling_window(const CommandContext& context, const Windows& windows)
{
    // The label comes from the call's context and not from its arguments, so a page cannot name
    // another window here.
    if (GtkWindow* window = windows.find(context.window_label()))
        return window;
    return fail("window " + std::string(context.window_label()) + " not found");
}

// GTK 3 gives a whole number, such as 2 on a high-density screen.
int scale_of(GtkWindow* window)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// With scale 2, a logical 400 x 300 becomes {"width": 800, "height": 600}. The JSON library reads
// a list of pairs that each start with a text as an object, not as an array.
json physical_size(int width, int height, int scale)
{
    return {{"width", to_physical_pixels(width, scale)}, {"height", to_physical_pixels(height, scale)}};
}

json physical_position(int x, int y, int scale)
{
    return {{"x", to_physical_pixels(x, scale)}, {"y", to_physical_pixels(y, scale)}};
}

// Shared by the minimum and maximum size operations. An absent or null `size` gives an empty
// optional; otherwise both sides must be numbers, so a limit on the width alone is refused.
Result<std::optional<LogicalSize>> size_limit_argument(const CommandContext& context, GtkWindow* window)
{
    auto size = argument(context, "size");
    if (!size)
        return tl::unexpected(size.error());
    if (*size == nullptr)
        return std::optional<LogicalSize>();
    const json& value = **size;
    // The order matters: operator[] on a const object needs the key to exist, so contains() has to
    // come before the type checks.
    if (!value.is_object() || !value.contains("width") || !value.contains("height") || !value["width"].is_number() ||
        !value["height"].is_number())
        return fail("invalid args `size` for command " + context.call().name + ": expected {width, height} or null");
    const int scale = scale_of(window);
    return std::optional<LogicalSize>(LogicalSize{to_logical_pixels(value["width"].get<double>(), scale),
        to_logical_pixels(value["height"].get<double>(), scale)});
}

// Gives the monitor the window is on, or before the window has a surface, the primary one, or else
// the first. The result is null when the display has no monitor, so callers must check it.
GdkMonitor* monitor_of(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
        return gdk_display_get_monitor_at_window(display, surface);
    // A display need not name a primary monitor.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return primary != nullptr ? primary : gdk_display_get_monitor(display, 0);
}

// The window's frame on screen (decorations included), in logical pixels; the client area before it is shown.
GdkRectangle frame_of(GtkWindow* window)
{
    GdkRectangle frame{};
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(surface, &frame);
        return frame;
    }
    // Without a surface there are no decorations to measure, so outer and inner sizes agree until
    // the window is realized.
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
    return frame;
}

using WindowBody = std::function<Result<json>(CommandContext&, GtkWindow*)>;

// Wraps a body that needs a window into a registry handler. The body can count on a window that
// was found, and reports failure through its Result without knowing about Rejection.
CommandHandler window_operation(Windows& windows, WindowBody body)
{
    return returning([&windows, body = std::move(body)](CommandContext& context) -> CommandResponse {
        // The lookup is made on each call and not at registration, so the handler holds no window
        // pointer that could go stale.
        auto window = calling_window(context, windows);
        if (!window)
            return Rejection{window.error().message};
        auto result = body(context, *window);
        if (!result)
            return Rejection{result.error().message};
        return *result;
    });
}

struct Operation {
    // A view without a copy: the names used here are string literals, which live as long as the
    // program.
    std::string_view name;
    CommandHandler handler;
};

// Binds each body to its operation name. The returned list is copied into the vector, so the
// handlers have to be copyable.
std::vector<Operation> window_operations(Windows& windows)
{
    const auto op = [&windows](std::string_view name, WindowBody body) {
        return Operation{name, window_operation(windows, std::move(body))};
    };
    return {
        op("plugin:window|set_theme",
            [](CommandContext& context, GtkWindow*) -> Result<json> {
                auto theme = optional_text_argument(context, "theme");
                if (!theme)
                    return tl::unexpected(theme.error());
                // The check comes before any setting is touched, so an unknown theme leaves the
                // present one as it was.
                if (*theme && **theme != "light" && **theme != "dark")
                    return fail("invalid args `theme` for command " + context.call().name +
                        ": expected \"light\", \"dark\" or null");
                // GTK 3 keeps the dark-theme preference per screen, not per window.
                GtkSettings* settings = gtk_settings_get_default();
                // Null withdraws the application's own choice, so the preference follows the
                // desktop's setting again.
                if (!*theme)
                    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
                else
                    g_object_set(
                        settings, "gtk-application-prefer-dark-theme", **theme == "dark" ? TRUE : FALSE, nullptr);
                return json(nullptr);
            }),
        op("plugin:window|start_dragging",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
                // A display may have no seat, and a seat may have no pointer; either ends in the
                // failure below.
                GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
                if (pointer == nullptr)
                    return fail("no pointer to drag the window with");
                gint x = 0;
                gint y = 0;
                // The call from the page brings no GDK event, so the drag starts from the
                // pointer's current place on the screen, with the primary button and the current
                // time filled in.
                gdk_device_get_position(pointer, nullptr, &x, &y);
                gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
                return json(nullptr);
            }),
        op("plugin:window|show",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                gtk_widget_show(GTK_WIDGET(window));
                return json(nullptr);
            }),
        op("plugin:window|hide",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                // The window is only hidden and not destroyed, so a later show brings the same one
                // back.
                gtk_widget_hide(GTK_WIDGET(window));
                return json(nullptr);
            }),
        op("plugin:window|set_focus",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                // Presenting also shows a hidden window, so this works without a call to show
                // first.
                gtk_window_present(window);
                return json(nullptr);
            }),
        op("plugin:window|center",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                GdkMonitor* monitor = monitor_of(window);
                if (monitor == nullptr)
                    return fail("no monitor to centre the window on");
                GdkRectangle area{};
                // The work area leaves out panels and docks, so the window is centred in the space
                // it can use.
                gdk_monitor_get_workarea(monitor, &area);
                const GdkRectangle frame = frame_of(window);
                // For a work area at x 0 and 1920 wide and a frame 800 wide, x is 0 + 1120 / 2 =
                // 560. A frame of 2000 gives -40, so it hangs over both edges equally.
                gtk_window_move(
                    window, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
                return json(nullptr);
            }),
        op("plugin:window|set_size",
            [](CommandContext& context, GtkWindow* window) -> Result<json> {
                auto width = number_argument(context, "width");
                auto height = number_argument(context, "height");
                // Both arguments are read first; if both are wrong, the width's failure is the one
                // reported.
                if (!width || !height)
                    return tl::unexpected(!width ? width.error() : height.error());
                const int scale = scale_of(window);
                // GTK refuses a size of zero or less, so each side is raised to at least 1 logical
                // pixel.
                gtk_window_resize(window, std::max(1, to_logical_pixels(*width, scale)),
                    std::max(1, to_logical_pixels(*height, scale)));
                return json(nullptr);
            }),
        op("plugin:window|set_min_size",
            [&windows](CommandContext& context, GtkWindow* window) -> Result<json> {
                auto size = size_limit_argument(context, window);
                if (!size)
                    return tl::unexpected(size.error());
                // The limit is handed to Windows under the caller's label; the GTK window served
                // only to give the scale.
                windows.set_min_size(context.window_label(), *size);
                return json(nullptr);
            }),
        op("plugin:window|set_max_size",
            [&windows](CommandContext& context, GtkWindow* window) -> Result<json> {
                auto size = size_limit_argument(context, window);
                if (!size)
                    return tl::unexpected(size.error());
                windows.set_max_size(context.window_label(), *size);
                return json(nullptr);
            }),
        op("plugin:window|set_position",
            [](CommandContext& context, GtkWindow* window) -> Result<json> {
                auto x = number_argument(context, "x");
                auto y = number_argument(context, "y");
                if (!x || !y)
                    return tl::unexpected(!x ? x.error() : y.error());
                const int scale = scale_of(window);
                // Unlike a size, a position has no lower bound: a monitor left of or above the
                // origin has negative coordinates.
                gtk_window_move(window, to_logical_pixels(*x, scale), to_logical_pixels(*y, scale));
                return json(nullptr);
            }),
        op("plugin:window|inner_size",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                int width = 0;
                int height = 0;
                gtk_window_get_size(window, &width, &height);
                return physical_size(width, height, scale_of(window));
            }),
        op("plugin:window|outer_size",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                const GdkRectangle frame = frame_of(window);
                return physical_size(frame.width, frame.height, scale_of(window));
            }),
        op("plugin:window|inner_position",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                gint x = 0;
                gint y = 0;
                // The surface's origin is the client area's corner on the screen. Before there is
                // a surface, GTK's position for the window stands in.
                if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
                    gdk_window_get_origin(surface, &x, &y);
                else
                    gtk_window_get_position(window, &x, &y);
                return physical_position(x, y, scale_of(window));
            }),
        op("plugin:window|outer_position",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                const GdkRectangle frame = frame_of(window);
                return physical_position(frame.x, frame.y, scale_of(window));
            }),
        op("plugin:window|scale_factor",
            [](CommandContext&, GtkWindow* window) -> Result<json> { return json(scale_of(window)); }),
        op("plugin:window|current_monitor",
            [](CommandContext&, GtkWindow* window) -> Result<json> {
                GdkMonitor* monitor = monitor_of(window);
                // No monitor is a valid answer here, told as null, while centring treats it as a
                // failure.
                if (monitor == nullptr)
                    return json(nullptr);
                // The monitor's own scale is used for its bounds. At scale 2, a 1920 x 1080
                // monitor with a 30 pixel panel on top reports a size of 3840 x 2160 and a work
                // area at y 60 with height 2100.
                const int scale = gdk_monitor_get_scale_factor(monitor);
                GdkRectangle bounds{};
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &bounds);
                gdk_monitor_get_workarea(monitor, &area);
                const char* model = gdk_monitor_get_model(monitor);
                return json{
                    {"name", model != nullptr ? json(model) : json(nullptr)},
                    {"scaleFactor", scale},
                    {"position", physical_position(bounds.x, bounds.y, scale)},
                    {"size", physical_size(bounds.width, bounds.height, scale)},
                    {"workArea",
                        {{"position", physical_position(area.x, area.y, scale)},
                            {"size", physical_size(area.width, area.height, scale)}}},
                };
            }),
    };
}

// These operations need at most the caller's label, so they skip the window lookup. Version and
// name are copied into their handlers, which therefore do not depend on `config` later.
std::vector<Operation> other_operations(const AppConfig& config, EventListeners& listeners)
{
    return {
        {"plugin:event|listen", returning([&listeners](CommandContext& context) -> CommandResponse {
             auto event = text_argument(context, "event");
             if (!event)
                 return Rejection{event.error().message};
             auto target = optional_text_argument(context, "target");
             if (!target)
                 return Rejection{target.error().message};
             return listeners.listen(context.window_label(), *event, *target);
         })},
        {"plugin:event|unlisten", returning([&listeners](CommandContext& context) -> CommandResponse {
             auto id = number_argument(context, "eventId");
             if (!id)
                 return Rejection{id.error().message};
             // Converting a double outside the target's range is undefined, so ids such as -1 or
             // 4294967296 are passed over. The page gets null for them too, not a rejection.
             if (*id >= 0 && *id <= static_cast<double>(UINT32_MAX))
                 listeners.unlisten(context.window_label(), static_cast<std::uint32_t>(*id));
             return nullptr;
         })},
        {"plugin:app|version",
            returning([version = std::string(config.version)](CommandContext&) -> CommandResponse { return version; })},
        {"plugin:app|name",
            returning([name = std::string(config.product_name)](CommandContext&) -> CommandResponse { return name; })},
        {"plugin:opener|open_url", returning([](CommandContext& context) -> CommandResponse {
             auto url = text_argument(context, "url");
             if (!url)
                 return Rejection{url.error().message};
             auto program = optional_text_argument(context, "with");
             if (!program)
                 return Rejection{program.error().message};
             if (auto opened = open_with_system(*url, *program); !opened)
                 return Rejection{opened.error().message};
             return nullptr;
         })},
    };
}

} // namespace

// Stops at the first name the registry refuses and returns that failure; operations defined before
// it stay defined.
Result<void> define_shell_operations(CommandRegistry& registry, ShellOperationServices services)
{
    std::vector<Operation> operations = window_operations(services.windows);
    std::ranges::move(other_operations(services.config, services.listeners), std::back_inserter(operations));
    // The reference is not const because each handler is moved out; the vector is of no use
    // afterwards.
    for (Operation& operation : operations) {
        auto defined =
            registry.define_plugin(operation.name, CommandMode::sync, ReplyKind::json, std::move(operation.handler));
        if (!defined)
            return defined;
    }
    return {};
}

} // namespace desktop
