#pragma once

#include <memory>

#include "desktop/web_policy.hpp"
#include "desktop/web_views.hpp"
#include "shell/core/event_sink.hpp"
#include "shell/core/main_thread.hpp"

namespace desktop {

// Delivers events to the pages: for each web view of the target, the listeners the page registered get the event
// through the page's host object, with the event name, the payload's JSON text and the listener ids passed as
// arguments of the call (never spliced into script text). Callable from any thread; WebKit is called on the main
// thread. Emitting fails only when no web view of the target exists: a page that does not listen is not a failure.
class PageEvents final : public shell::EventSink {
public:
    PageEvents(std::shared_ptr<const WebViews> views, std::shared_ptr<const EventListeners> listeners,
        shell::MainThread& main_thread)
        : m_views(std::move(views))
        , m_listeners(std::move(listeners))
        , m_main_thread(main_thread)
    {
    }

    [[nodiscard]] shell::Result<void> emit(
        std::string_view event, const nlohmann::json& payload, const shell::EventTarget& target) override;

private:
    std::shared_ptr<const WebViews> m_views;
    std::shared_ptr<const EventListeners> m_listeners;
    shell::MainThread& m_main_thread;
};

} // namespace desktop
