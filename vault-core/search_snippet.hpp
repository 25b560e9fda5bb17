#pragma once

#include <sqlite3.h>

#include "vault-core/vault_error.hpp"

namespace vault_core {

// Snippets of full-text matches made after the best rows are chosen, so that a search walks its matches once.
//
// search_places(<fts5 table>, <column>) is a full-text function: a blob of where the current row matches in that
// column (the column's size in tokens, each phrase's size, then each match's phrase and token offset, in the
// full-text module's order). search_snippet(<text>, <places>, <open>, <close>, <ellipsis>, <tokens>) is a plain
// function giving, for the column's stored text and that blob, exactly what the module's snippet() gives for the
// row (the same fragment, marks and ellipses), tokenizing the text as the search table does (unicode61 with
// remove_diacritics 2). The blob is checked before use: one that is not of that form is an error.
inline constexpr const char* search_places_function = "search_places";
inline constexpr const char* search_snippet_function = "search_snippet";

// Adds both functions to the connection. Call it before the guard is installed (the guard denies the fts5()
// function that hands out the module). "SQL" when it fails.
[[nodiscard]] VaultResult<void> add_search_snippets(sqlite3* db);

} // namespace vault_core
