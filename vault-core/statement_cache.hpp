#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "vault-core/sql_guard.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/vault_error.hpp"

namespace vault_core {

// Compiled statements of one connection, kept for the next call with the same text: compiling a statement (and
// every trigger it fires) costs more than running a small one. A statement is kept under its exact text and the
// guard's mode it was compiled in, because the guard decides when a statement is compiled: a statement the guard
// let through in one mode never serves a call in another. At most `capacity` statements are kept; the one used
// longest ago goes first. The cache has no lock: its connection's single owner serialises every call.
class StatementCache {
public:
    // A statement handed out for one call. Ending the lease resets the statement and clears its bindings, so no
    // statement stays active between calls (holding a read of the database open) and no binding outlives the
    // values it points at; the statement then goes back to the cache.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        [[nodiscard]] sqlite3_stmt* get() const noexcept { return m_statement.get(); }

    private:
        friend class StatementCache;
        Lease(StatementCache& cache, std::string key, Statement statement) noexcept;

        StatementCache* m_cache; // null once moved from
        std::string m_key;
        Statement m_statement;
    };

    // `mode` is the connection's guard mode (see `authorize`); it must outlive the cache.
    StatementCache(const GuardMode& mode, std::size_t capacity);
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    StatementCache(StatementCache&&) = delete;
    StatementCache& operator=(StatementCache&&) = delete;
    ~StatementCache() = default;

    // The statement for text that holds exactly one statement (as `prepare_single`), compiled under the guard's
    // current mode or taken from the cache, reset and without bindings. Its failures are those of `prepare_single`.
    // Every lease must end before the connection closes or the cache is cleared.
    [[nodiscard]] VaultResult<Lease> acquire(sqlite3* db, std::string_view sql);

    // Finalizes every kept statement: before the connection closes, and whenever what they were compiled for ends.
    void clear() noexcept;

    [[nodiscard]] std::size_t size() const noexcept { return m_order.size(); }

private:
    struct Entry {
        std::string key;
        Statement statement;
    };

    // Takes a statement back from a lease: kept as the most recently used, unless one of the same key came back
    // first (the same text was leased twice at once), when it is finalized.
    void give_back(std::string key, Statement statement) noexcept;

    const GuardMode& m_mode;
    std::size_t m_capacity;
    std::list<Entry> m_order; // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_by_key; // views into the entries' keys
};

} // namespace vault_core
