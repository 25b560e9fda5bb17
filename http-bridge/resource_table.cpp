/*
 * Hands out random 32-bit ids for resources and owns each resource until it is closed or the table
 * is cleared. One mutex guards the map and the random generator.
 */
#include "http-bridge/resource_table.hpp"

#include <vector>

namespace http_bridge {

ResourceTable::ResourceTable()
    : m_random(std::random_device{}())
{
}

std::uint32_t ResourceTable::add(Resource resource)
{
    std::lock_guard lock(m_mutex);
    std::uint32_t id = 0;
    // Draws again while the id belongs to a live entry; a closed id may come up again.
    do {
        id = static_cast<std::uint32_t>(m_random());
    } while (m_entries.contains(id));
    m_entries.emplace(id, std::move(resource));
    return id;
}

bool ResourceTable::close(std::uint32_t id)
{
    Resource removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        removed = std::move(it->second);
        m_entries.erase(it);
    }
    return true; // `removed` is dropped here, outside the lock
}

void ResourceTable::clear()
{
    std::unordered_map<std::uint32_t, Resource> removed;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the table under the lock, and the old entries are destroyed after it is
        // released.
        removed.swap(m_entries);
    }
}

} // namespace http_bridge
