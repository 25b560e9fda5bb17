#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>

// Managed state: the interface texts the front end pushed, by key. Empty until the first push.
class UiStrings {
public:
    // The pushed text for a key, else the key itself.
    [[nodiscard]] std::string text(const std::string& key) const
    {
        std::shared_lock lock(m_mutex);
        auto it = m_texts.find(key);
        return it == m_texts.end() ? key : it->second;
    }

private:
    mutable std::shared_mutex m_mutex; // guards m_texts
    std::unordered_map<std::string, std::string> m_texts;
};
