#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

// Managed state: one object per type for the whole run, registered once and looked up by type from any thread.
// Nothing is ever unregistered, so a shared_ptr handed out stays valid for as long as its holder keeps it.
class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    // Returns false (and keeps the first object) when a state of this type is already registered.
    template <class T> bool manage(std::shared_ptr<T> state)
    {
        std::unique_lock lock(m_mutex);
        return m_states.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T> [[nodiscard]] std::shared_ptr<T> try_get() const
    {
        std::shared_lock lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    [[nodiscard]] std::shared_ptr<void> find(std::type_index type) const
    {
        std::shared_lock lock(m_mutex);
        auto it = m_states.find(type);
        return it == m_states.end() ? nullptr : it->second;
    }

    template <class T> [[nodiscard]] bool has() const { return try_get<T>() != nullptr; }

private:
    mutable std::shared_mutex m_mutex; // guards m_states; never held while calling out
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace shell
