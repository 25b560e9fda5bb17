#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <sqlite3.h>

#include "vault-core/rows.hpp"
#include "vault-core/sql_value.hpp"
#include "vault-core/vault_error.hpp"

namespace vault_core {

// sqlite3_close_v2 never fails: with statements still open it defers the close until the last is
// finalized, so dropping a connection can never leak it.
struct CloseConnection {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Compiles text that holds exactly one statement; white space, comments and semicolons may follow it.
// "SQL" for a compile failure (a guard denial among them), no statement, or a second statement.
[[nodiscard]] VaultResult<Statement> prepare_single(sqlite3* db, std::string_view sql);

// Binds values by position, value i to parameter i + 1; "SQL" unless the counts match. The engine does
// not copy text and blobs, so the values must outlive every step of the statement.
[[nodiscard]] VaultResult<void> bind_values(sqlite3_stmt* statement, std::span<const SqlValue> values);

// The current row's value in one column: integers beyond +/-(2^53-1), infinite reals and text that is
// not UTF-8 cannot cross the bridge and give "INVALID_VALUE".
[[nodiscard]] VaultResult<SqlValue> read_column(sqlite3_stmt* statement, int column);

// Steps the statement to its end and collects every row; a later column replaces an earlier one of the
// same name. Any failure discards the rows read so far.
[[nodiscard]] VaultResult<Rows> collect_rows(sqlite3_stmt* statement);

// Compiles and steps each statement of the text once, in order; the first failure stops with "SQL" and
// the statements before it keep their effects.
[[nodiscard]] VaultResult<void> run_batch(sqlite3* db, std::string_view sql);

} // namespace vault_core
