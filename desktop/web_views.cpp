/*
 * Holds the list of bridged web views behind one mutex. Each method takes the lock for its whole
 * run and hands back copies of entries, so a caller on another thread can keep reading a result
 * after the list has changed. Lookups scan the list in order, by view, id or label.
 */
#include "desktop/web_views.hpp"

#include <algorithm>

namespace desktop {

std::optional<std::uint64_t> WebViews::add(std::string label, WebKitWebView* view)
{
    std::lock_guard lock(m_mutex);
    // The check and the insertion share one lock, so two calls with the same label cannot both
    // pass.
    if (std::ranges::any_of(m_entries, [&](const Entry& e) { return e.label == label; }))
        return std::nullopt;
    // Counting up first makes 1 the first id.
    const std::uint64_t id = ++m_last_id;
    m_entries.push_back(Entry{id, std::move(label), 0, view});
    return id;
}

void WebViews::remove(WebKitWebView* view)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return e.view == view; });
}

// A new entry starts at generation 0, so its first page gets 1; 0 comes back for a view not in the
// list.
std::uint64_t WebViews::start_page(WebKitWebView* view)
{
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries)
        if (entry.view == view)
            return ++entry.generation;
    return 0;
}

std::optional<WebViews::Entry> WebViews::find(const WebKitWebView* view) const
{
    std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find(m_entries, view, &Entry::view);
    return found == m_entries.end() ? std::nullopt : std::optional<Entry>(*found);
}

std::optional<WebViews::Entry> WebViews::find(std::uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find(m_entries, id, &Entry::id);
    return found == m_entries.end() ? std::nullopt : std::optional<Entry>(*found);
}

std::optional<WebViews::Entry> WebViews::find(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find(m_entries, label, &Entry::label);
    return found == m_entries.end() ? std::nullopt : std::optional<Entry>(*found);
}

// A target without a window label matches each view.
std::vector<WebViews::Entry> WebViews::targets(const shell::EventTarget& target) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> out;
    for (const Entry& entry : m_entries)
        if (!target.window_label || entry.label == *target.window_label)
            out.push_back(entry);
    return out;
}

std::vector<WebViews::Entry> WebViews::all() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

} // namespace desktop
