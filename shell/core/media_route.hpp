#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The reserved path on the app origin under which the host serves decrypted media to the main window's page.
inline constexpr std::string_view media_path_prefix = "/__media/";

[[nodiscard]] inline bool is_media_path(std::string_view path)
{
    return path.starts_with(media_path_prefix);
}

// Bytes that are wiped when released. The buffer is allocated once with its final capacity and never grows, so
// no copy of decrypted media is left behind in freed memory by a reallocation.
class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t capacity) { m_bytes.reserve(capacity); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes(WipedBytes&& other) noexcept
        : m_bytes(std::exchange(other.m_bytes, {}))
    {
    }
    WipedBytes& operator=(WipedBytes&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_bytes = std::exchange(other.m_bytes, {});
        }
        return *this;
    }
    ~WipedBytes() { wipe(); }

    // Appends within the capacity given at construction; returns false (and appends nothing) beyond it.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes)
    {
        if (bytes.size() > m_bytes.capacity() - m_bytes.size())
            return false;
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return true;
    }
    // Makes room for `count` more bytes (zeroed) within the capacity and returns where they start; null beyond it.
    [[nodiscard]] std::uint8_t* grow(std::size_t count)
    {
        if (count > m_bytes.capacity() - m_bytes.size())
            return nullptr;
        const std::size_t old_size = m_bytes.size();
        m_bytes.resize(old_size + count);
        return m_bytes.data() + old_size;
    }
    // Drops bytes from the end (they stay in the buffer until it is wiped).
    void shrink(std::size_t size)
    {
        if (size < m_bytes.size())
            m_bytes.resize(size);
    }
    [[nodiscard]] const std::uint8_t* data() const { return m_bytes.data(); }
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }

    void wipe()
    {
        if (m_bytes.capacity() > 0)
            secure_zero(m_bytes.data(), m_bytes.capacity());
        m_bytes.clear();
    }

private:
    static void secure_zero(void* data, std::size_t size);

    std::vector<std::uint8_t> m_bytes; // never reallocated after construction
};

// A request for a media address as the app scheme hands it on: the URI's path and the request's headers in the
// order they came. Method, body and query are not part of it.
struct MediaRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer: status, headers in the order they are sent, and the body, wiped once the transport has sent it.
struct MediaResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    WipedBytes body;
};

// Serves one media request. The route may answer from any thread, exactly once; the app scheme finishes the
// WebKit request on the main thread.
using MediaRespond = std::function<void(MediaResponse)>;
using MediaRoute = std::function<void(MediaRequest, MediaRespond)>;

} // namespace shell
