#pragma once

#include <sqlite3.h>

#include "vault-core/vault_error.hpp"

namespace vault_core {

// The name of the ranking function that full-text searches use in place of bm25() when they want only the best
// few rows: bm25_top(<fts5 table>, <limit>).
inline constexpr const char* bm25_top_function = "bm25_top";

// Adds bm25_top to the connection's full-text module. In one query, bm25_top(t, n) is the row's bm25(t) score
// (the same number, to the bit) while the row may still be among the n best seen so far, and NULL once n rows
// seen before it score at least as well: those rows rank ahead of it, since ties go to the smaller rowid, so it
// can never be among the query's best n. Deciding that takes only the row's phrase counts (no lookup of the
// row's size), which is what makes a broad search cheap. A limit below 1 scores every row. Call it before the
// guard is installed (the guard denies the fts5() function that hands out the module). "SQL" when it fails.
[[nodiscard]] VaultResult<void> add_search_rank(sqlite3* db);

// The full-text module's extension interface, handed out through "SELECT fts5(?1)" with a typed pointer; null
// when the connection has no such module or the guard is already installed.
[[nodiscard]] fts5_api* full_text_module(sqlite3* db);

} // namespace vault_core
