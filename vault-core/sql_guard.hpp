#pragma once

#include <cstdint>

#include <sqlite3.h>

#include "vault-core/vault_error.hpp"

namespace vault_core {

// Vacuum mode admits only the empty-named ATTACH that the engine itself issues while it runs VACUUM. Batch mode is
// normal mode that also denies BEGIN, COMMIT, ROLLBACK and savepoints: the statements of a batch run inside the
// vault's own savepoint, which none of them may end or split. Sync mode admits the synchronous pragma alone of all
// pragmas: the vault sets it around a batch whose commit need not wait for the disk, and nothing else is compiled then.
enum class GuardMode : std::uint8_t { Normal = 0, Vacuum = 1, Batch = 2, Sync = 3 };

// Installs the SQL guard as the connection's authorizer, replacing the one before. The engine then asks
// it about every action of every statement it compiles: pragmas outside a short read-mostly list, ATTACH,
// DETACH and the engine functions that expose addresses or act outside the statement (load_extension,
// fts3_tokenizer and a few more) are denied, everything else is allowed. "SQL" when it cannot be set.
//
// The guard decides by the mode `mode` points at when the engine asks, so switching modes is a store to it: the
// connection's compiled statements stay compiled (installing an authorizer makes the engine compile every one of
// them again). A statement keeps the decisions of the mode it was compiled under and must only be stepped in that
// mode. `mode` must outlive the installation.
[[nodiscard]] VaultResult<void> authorize(sqlite3* db, const GuardMode* mode);

} // namespace vault_core
