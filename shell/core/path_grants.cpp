/*
 * Grants live in one locked deque, each holding a path, the text the page sees for it, its window
 * and its expiry. Granting appends and trims from the front; taking first drops expired entries,
 * then looks up a grant for each text and hands back the stored paths. No grant is used up for a
 * list until all its texts have matched.
 */
#include "shell/core/path_grants.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

namespace shell {

std::string page_text_of_path(std::string_view path)
{
    // Round-tripped through the very serialiser the events use, so the two can never disagree.
    const std::string serialised =
        nlohmann::json(std::string(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(serialised).get<std::string>();
}

PathGrants::PathGrants(Clock clock)
    : m_clock(std::move(clock))
{
}

void PathGrants::grant(std::string_view window_label, const std::vector<std::string>& paths)
{
    const auto expires = m_clock() + lifetime;
    std::lock_guard lock(m_mutex);
    for (const std::string& path : paths)
        m_grants.push_back(Grant{std::string(window_label), path, page_text_of_path(path), expires});
    while (m_grants.size() > max_grants)
        m_grants.pop_front();
}

Result<std::vector<std::string>> PathGrants::take(std::string_view window_label, const std::vector<std::string>& texts)
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    // The bound is inclusive: a grant is already gone exactly ten minutes after it was made.
    std::erase_if(m_grants, [&](const Grant& grant) { return grant.expires <= now; });

    // Matched first, removed after: a refused list uses up nothing.
    std::vector<std::size_t> used;
    std::vector<std::string> paths;
    for (const std::string& text : texts) {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < m_grants.size() && !found; ++i) {
            const Grant& grant = m_grants[i];
            // Skipping indices already matched makes a text listed twice need two grants.
            if (grant.window_label == window_label && grant.text == text &&
                std::find(used.begin(), used.end(), i) == used.end())
                found = i;
        }
        if (!found)
            return fail("only files handed to this window (dropped on it, opened with the application or chosen in "
                        "a file chooser) can be captured, each once and within " +
                std::to_string(lifetime.count()) + " minutes: " + text);
        used.push_back(*found);
        paths.push_back(m_grants[*found].path);
    }
    // Highest index first, since an erase shifts later ones down: for 1 and 3, erasing 1 first
    // would leave 3 pointing at the former 4.
    std::sort(used.begin(), used.end(), std::greater<>());
    for (std::size_t index : used)
        m_grants.erase(m_grants.begin() + static_cast<std::ptrdiff_t>(index));
    return paths;
}

} // namespace shell
