#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <glib.h>

#include "desktop/web_views.hpp"
#include "shell/core/quiet_collection.hpp"

namespace desktop {

// The message the web process's extension answers with a full collection of its page's garbage and by handing
// the freed memory back to the system.
constexpr const char* collect_message = "quillmark.collect";

// Asks the bridged pages' web processes to collect their garbage once the pages have gone quiet after work
// (shell::QuietCollection decides when). Looks once a second, and only while a collection waits. Main thread only.
class PageCollection {
public:
    PageCollection(std::shared_ptr<WebViews> views, std::string app_origin);
    ~PageCollection();
    PageCollection(const PageCollection&) = delete;
    PageCollection& operator=(const PageCollection&) = delete;

    void user_input();
    void call_started();
    void call_finished(std::size_t answer_bytes);

private:
    static gboolean on_look(gpointer self);
    void keep_looking();
    // Sends the message to every view showing an app page (none: nothing is sent).
    void ask_pages() const;

    std::shared_ptr<WebViews> m_views;
    std::string m_app_origin;
    shell::QuietCollection m_quiet;
    guint m_look_source = 0; // the once-a-second look while a collection waits; 0: none
};

} // namespace desktop
