#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

// A link to one note, handed to the front end.
struct DeepLink {
    std::string id; // the note's UUID in lower case
};

// Managed state: the last deep link, held until the front end takes it.
class PendingDeepLink {
public:
    void store(DeepLink link)
    {
        std::lock_guard lock(m_mutex);
        m_link = std::move(link);
    }
    [[nodiscard]] std::optional<DeepLink> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_link, std::nullopt);
    }

private:
    std::mutex m_mutex; // guards m_link
    std::optional<DeepLink> m_link;
};
