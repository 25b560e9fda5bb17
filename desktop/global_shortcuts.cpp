/*
 * Keeps at most one key combination grabbed on the X display through libkeybinder and hands its
 * presses to a callback, with m_bound recording the grab so that a new registration or the
 * destructor releases the old one first.
 */
#include "desktop/global_shortcuts.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

namespace desktop {
namespace {

bool on_x11()
{
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

} // namespace

KeybinderShortcuts::KeybinderShortcuts(std::function<void(std::uint32_t event_time)> pressed)
    : m_pressed(std::move(pressed))
{
}

KeybinderShortcuts::~KeybinderShortcuts()
{
    (void)unregister_all();
}

shell::Result<void> KeybinderShortcuts::unregister_all()
{
    if (!m_bound.empty()) {
        keybinder_unbind(m_bound.c_str(), on_pressed);
        m_bound.clear();
    }
    return {};
}

shell::Result<void> KeybinderShortcuts::register_accelerator(const std::string& accelerator)
{
    if (!on_x11())
        return shell::fail("global shortcuts need an X11 display");
    // The library is initialised once per process, by the first registration that finds an X11
    // display.
    static const bool initialised = [] {
        keybinder_init();
        return true;
    }();
    (void)initialised;
    (void)unregister_all();
    // Fails when another client holds the grab (the X server answers BadAccess).
    if (!keybinder_bind(accelerator.c_str(), on_pressed, this))
        return shell::fail("the key combination " + accelerator + " cannot be grabbed");
    // Recorded only after the bind succeeded. A failed bind leaves nothing grabbed, as the earlier
    // combination has already been released.
    m_bound = accelerator;
    return {};
}

void KeybinderShortcuts::on_pressed(const char*, void* self)
{
    auto* shortcuts = static_cast<KeybinderShortcuts*>(self);
    if (shortcuts->m_pressed)
        shortcuts->m_pressed(keybinder_get_current_event_time());
}

} // namespace desktop
