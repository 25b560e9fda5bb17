/*
 * Feeds input and call events to a quiet-time tracker and, when a collection falls due, messages
 * the web views that show an app page. Input and finished calls start a one-second timer if a
 * collection is pending and no timer runs. The timer ends itself once nothing is pending.
 */
#include "desktop/page_collection.hpp"

#include <utility>

#include "desktop/web_policy.hpp"

namespace desktop {

PageCollection::PageCollection(std::shared_ptr<WebViews> views, std::string app_origin)
    : m_views(std::move(views))
    , m_app_origin(std::move(app_origin))
{
}

PageCollection::~PageCollection()
{
    // The source holds a bare pointer to this object, so it must not outlive it.
    if (m_look_source != 0)
        g_source_remove(m_look_source);
}

void PageCollection::user_input()
{
    m_quiet.user_input(shell::QuietCollection::Clock::now());
    keep_looking();
}

void PageCollection::call_started()
{
    m_quiet.call_started();
}

void PageCollection::call_finished(std::size_t answer_bytes)
{
    m_quiet.call_finished(shell::QuietCollection::Clock::now(), answer_bytes);
    keep_looking();
}

void PageCollection::keep_looking()
{
    if (m_look_source == 0 && m_quiet.pending())
        m_look_source = g_timeout_add_seconds(1, on_look, this);
}

gboolean PageCollection::on_look(gpointer data)
{
    auto* self = static_cast<PageCollection*>(data);
    if (self->m_quiet.take_due(shell::QuietCollection::Clock::now()))
        self->ask_pages();
    if (self->m_quiet.pending())
        return G_SOURCE_CONTINUE;
    // Cleared as the source ends, so that a later event can start a new one and the destructor
    // does not remove a dead id.
    self->m_look_source = 0;
    return G_SOURCE_REMOVE;
}

void PageCollection::ask_pages() const
{
    for (const WebViews::Entry& entry : m_views->all()) {
        const char* uri = webkit_web_view_get_uri(entry.view);
        if (uri == nullptr || !is_app_page(uri, m_app_origin))
            continue;
        // Nothing to wait for: a page whose process has no extension just does not answer.
        webkit_web_view_send_message_to_page(
            entry.view, webkit_user_message_new(collect_message, nullptr), nullptr, nullptr, nullptr);
    }
}

} // namespace desktop
