/*
 * Pairs a map that holds the bytes with a list that holds the order of use, and changes both
 * together so they name the same indexes.
 */
#include "modules/video/chunk_cache.hpp"

#include <algorithm>

namespace native_video {

shell::WipedBytes copy_wiped(std::span<const std::uint8_t> bytes)
{
    shell::WipedBytes copy(bytes.size());
    (void)copy.append(bytes); // the capacity is exactly the size
    return copy;
}

std::optional<shell::WipedBytes> ChunkCache::get(std::uint64_t index)
{
    const auto found = m_chunks.find(index);
    if (found == m_chunks.end())
        return std::nullopt;
    // Relinks the existing node, so a hit allocates no list node.
    m_recency.splice(m_recency.end(), m_recency, std::ranges::find(m_recency, index));
    return copy_wiped(found->second.bytes());
}

void ChunkCache::put(std::uint64_t index, shell::WipedBytes plaintext)
{
    if (!m_chunks.contains(index))
        m_recency.push_back(index);
    m_chunks.insert_or_assign(index, std::move(plaintext));
    // With 1, 2, 3 and 4 held, putting 5 drops 1.
    while (m_recency.size() > capacity) {
        m_chunks.erase(m_recency.front());
        m_recency.pop_front();
    }
}

} // namespace native_video
