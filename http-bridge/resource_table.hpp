#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <variant>

#include "http-bridge/exchange.hpp"

namespace http_bridge {

// A prepared request that `fetch` lent to the page.
struct FetchRequest {
    std::shared_ptr<Exchange> exchange;
    std::uint32_t sender_id = 0;
    std::uint32_t receiver_id = 0;
};

// The sending end of a request's abort signal. Dropped without sending, it aborts all the same, so a request
// whose abort handle is gone cannot hang.
class AbortSender {
public:
    explicit AbortSender(std::shared_ptr<Exchange> exchange)
        : m_exchange(std::move(exchange))
    {
    }
    ~AbortSender() { m_exchange->abort_send(); }
    AbortSender(const AbortSender&) = delete;
    AbortSender& operator=(const AbortSender&) = delete;

    void abort() { m_exchange->abort_send(); }

private:
    std::shared_ptr<Exchange> m_exchange;
};

// The receiving end: `fetch_send` takes it out once, which is what makes a second send fail.
struct AbortReceiver { };

// A response whose body the page is reading. Dropping it drops the rest of the body and its connection.
class ResponseBody {
public:
    explicit ResponseBody(std::shared_ptr<Exchange> exchange)
        : m_exchange(std::move(exchange))
    {
    }
    ~ResponseBody() { m_exchange->cancel(); }
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    [[nodiscard]] Exchange& exchange() const { return *m_exchange; }

private:
    std::shared_ptr<Exchange> m_exchange;
};

using Resource = std::variant<std::shared_ptr<FetchRequest>, std::shared_ptr<AbortSender>,
    std::shared_ptr<AbortReceiver>, std::shared_ptr<ResponseBody>>;

// The objects one web view holds by id. Ids are random 32-bit numbers, valid only in their own table.
// The lock is held only for lookups, insertions and removals; a removed object is dropped after it is released,
// since dropping a response or an abort sender calls into its exchange.
class ResourceTable {
public:
    ResourceTable();

    [[nodiscard]] std::uint32_t add(Resource resource);

    // The entry with this id when it is of kind T; null otherwise.
    template <class T> [[nodiscard]] std::shared_ptr<T> get(std::uint32_t id)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return nullptr;
        const auto* entry = std::get_if<std::shared_ptr<T>>(&it->second);
        return entry ? *entry : nullptr;
    }

    // Removes the entry with this id when it is of kind T and hands it over; null otherwise.
    template <class T> [[nodiscard]] std::shared_ptr<T> take(std::uint32_t id)
    {
        std::lock_guard lock(m_mutex);
        return take_locked<T>(id);
    }

    // Finds a FetchRequest and takes one of its companion entries out, in one step.
    template <class Companion>
    [[nodiscard]] std::pair<std::shared_ptr<FetchRequest>, std::shared_ptr<Companion>> take_companion(
        std::uint32_t request_id, std::uint32_t FetchRequest::*companion_id)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(request_id);
        if (it == m_entries.end())
            return {};
        const auto* entry = std::get_if<std::shared_ptr<FetchRequest>>(&it->second);
        if (!entry)
            return {};
        std::shared_ptr<FetchRequest> request = *entry;
        return {request, take_locked<Companion>((*request).*companion_id)};
    }

    // Removes whatever entry has this id; false when there is none.
    bool close(std::uint32_t id);

    // Removes every entry (the web view is gone).
    void clear();

private:
    template <class T> std::shared_ptr<T> take_locked(std::uint32_t id)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return nullptr;
        auto* entry = std::get_if<std::shared_ptr<T>>(&it->second);
        if (!entry)
            return nullptr;
        std::shared_ptr<T> taken = std::move(*entry);
        m_entries.erase(it);
        return taken;
    }

    std::mutex m_mutex; // guards both members
    std::mt19937 m_random;
    std::unordered_map<std::uint32_t, Resource> m_entries;
};

} // namespace http_bridge
