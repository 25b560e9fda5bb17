#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "modules/host/host.hpp"

namespace desktop {

// The quick-note shortcut as a key grab on the X display (libkeybinder). Without X11 (a Wayland session) there is
// no global grab, and registering fails.
class KeybinderShortcuts final : public host::GlobalShortcuts {
public:
    // `pressed` runs on the main thread for each press, with the key event's time (to pass on to the window that
    // takes focus); a release does nothing.
    explicit KeybinderShortcuts(std::function<void(std::uint32_t event_time)> pressed);
    ~KeybinderShortcuts() override;
    KeybinderShortcuts(const KeybinderShortcuts&) = delete;
    KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

    [[nodiscard]] shell::Result<void> unregister_all() override;
    [[nodiscard]] shell::Result<void> register_accelerator(const std::string& accelerator) override;

private:
    static void on_pressed(const char* keystring, void* self);

    std::function<void(std::uint32_t)> m_pressed;
    std::string m_bound; // the accelerator grabbed now, or empty
};

} // namespace desktop
