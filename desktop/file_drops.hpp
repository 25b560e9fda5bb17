#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/core/event_sink.hpp"
#include "shell/core/path_grants.hpp"

namespace desktop {

// Measured on WebKitGTK 2.50: a page's drop event carries no files (dataTransfer.files stays empty and the
// text/uri-list reads as "" because WebKit hides file addresses). So the host watches drags over the view itself
// and sends that window's page "drag-enter" and "drag-drop" with the local paths and positions in physical pixels,
// "drag-over" with the position, and "drag-leave". WebKit still handles every drag as before (DOM drops into the
// editor keep working); the navigation policy keeps a dropped file from replacing the page. The dropped paths are
// granted to the window before its page hears of them.
void watch_file_drops(
    WebKitWebView* view, std::string label, shell::EventSink& events, std::shared_ptr<shell::PathGrants> grants);

// Disconnects the watch, for an EventSink that goes before the view.
void stop_watching_file_drops(WebKitWebView* view);

} // namespace desktop
