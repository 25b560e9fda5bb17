// A tray host as its own process, for the end-to-end tests: a StatusNotifierWatcher on the session bus named by
// DBUS_SESSION_BUS_ADDRESS. It prints "ready" once it owns the watcher's name, then serves until it is ended.

#include <cstdio>
#include <exception>

#include "src/tests/gui/tray_watcher.hpp"

int main()
{
    try {
        tray_testing::TrayWatcher watcher;
        std::printf("ready\n");
        std::fflush(stdout);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tray host: %s\n", error.what());
        return 1;
    }
    return 0;
}
