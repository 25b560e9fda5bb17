#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "shell/core/media_route.hpp"

namespace native_video {

// The last decrypted chunks of one session, least recently used evicted first. Not thread-safe: the session's
// cache mutex guards it.
class ChunkCache {
public:
    static constexpr std::size_t capacity = 4;

    // A copy of the chunk's plaintext, which becomes the most recently used; nothing (and no change) on a miss.
    [[nodiscard]] std::optional<shell::WipedBytes> get(std::uint64_t index);
    // Stores the plaintext. A new index goes to the most recently used end; an index already held keeps its
    // place and gets the new bytes. Then the least recently used leave until at most `capacity` remain.
    void put(std::uint64_t index, shell::WipedBytes plaintext);

    // Chunk indexes, least recently used first.
    [[nodiscard]] std::vector<std::uint64_t> recency() const { return {m_recency.begin(), m_recency.end()}; }

private:
    std::list<std::uint64_t> m_recency; // least recently used first
    std::map<std::uint64_t, shell::WipedBytes> m_chunks; // the same indexes as m_recency
};

// A copy of bytes that is itself wiped when released.
[[nodiscard]] shell::WipedBytes copy_wiped(std::span<const std::uint8_t> bytes);

} // namespace native_video
