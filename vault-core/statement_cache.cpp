#include "vault-core/statement_cache.hpp"

#include <new>
#include <utility>

namespace vault_core {

namespace {

// The mode's byte in front of the text: one key never names two modes.
std::string key_of(GuardMode mode, std::string_view sql)
{
    std::string key;
    key.reserve(sql.size() + 1);
    key.push_back(static_cast<char>(mode));
    key.append(sql);
    return key;
}

// Leaves the statement ready for its next use: not active, and bound to nothing.
void settle(sqlite3_stmt* statement) noexcept
{
    // The reset repeats the failure of the last step, if it failed; that failure was already reported.
    (void)sqlite3_reset(statement);
    (void)sqlite3_clear_bindings(statement);
}

} // namespace

StatementCache::Lease::Lease(StatementCache& cache, std::string key, Statement statement) noexcept
    : m_cache(&cache)
    , m_key(std::move(key))
    , m_statement(std::move(statement))
{
}

StatementCache::Lease::Lease(Lease&& other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr))
    , m_key(std::move(other.m_key))
    , m_statement(std::move(other.m_statement))
{
}

StatementCache::Lease::~Lease()
{
    if (!m_cache || !m_statement)
        return;
    settle(m_statement.get());
    m_cache->give_back(std::move(m_key), std::move(m_statement));
}

StatementCache::StatementCache(const GuardMode& mode, std::size_t capacity)
    : m_mode(mode)
    , m_capacity(capacity)
{
}

VaultResult<StatementCache::Lease> StatementCache::acquire(sqlite3* db, std::string_view sql)
{
    std::string key = key_of(m_mode, sql);
    if (auto found = m_by_key.find(key); found != m_by_key.end()) {
        const auto entry = found->second;
        m_by_key.erase(found);
        Statement statement = std::move(entry->statement);
        m_order.erase(entry);
        // Settled when it came back; settled again, since a statement handed out must start clean.
        settle(statement.get());
        return Lease(*this, std::move(key), std::move(statement));
    }
    auto compiled = prepare_single(db, sql);
    if (!compiled)
        return shell::fail(compiled.error());
    return Lease(*this, std::move(key), std::move(*compiled));
}

void StatementCache::give_back(std::string key, Statement statement) noexcept
{
    if (m_capacity == 0 || m_by_key.contains(key))
        return;
    try {
        m_order.push_front(Entry{std::move(key), std::move(statement)});
        try {
            m_by_key.emplace(m_order.front().key, m_order.begin());
        } catch (const std::bad_alloc&) {
            m_order.pop_front();
            return;
        }
    } catch (const std::bad_alloc&) {
        // Without room to keep it, the statement is finalized; the next call compiles it again.
        return;
    }
    while (m_order.size() > m_capacity) {
        m_by_key.erase(m_order.back().key);
        m_order.pop_back();
    }
}

void StatementCache::clear() noexcept
{
    m_by_key.clear();
    m_order.clear();
}

} // namespace vault_core
