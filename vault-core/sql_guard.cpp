#include "vault-core/sql_guard.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vault_core {

namespace {

// The pragmas the offline store needs; each reads the schema or touches only the user version and the WAL.
// Key, cipher, journal, synchronous, foreign-key and temporary-storage pragmas are set once at open and
// must not change afterwards.
constexpr std::array<std::string_view, 7> allowed_pragmas = {
    "table_info",
    "table_xinfo",
    "index_info",
    "index_list",
    "user_version",
    "data_version",
    "wal_checkpoint",
};

// Engine functions a page has no business calling: each hands out or takes a code address, or acts outside
// the statement (loading code, writing another database file, writing to the engine's log). The engine is built
// without extension loading and without the FTS3/FTS4 modules, so some of these do not even exist; the guard
// refuses them all the same, should the build change.
constexpr std::array<std::string_view, 5> refused_functions = {
    "load_extension", // loads a shared library
    "fts3_tokenizer", // returns a tokenizer's address, and registers one at any address the caller names
    "fts5", // hands the full-text module's function table to a bound pointer
    "sqlcipher_export", // copies the whole database into an attached one
    "sqlite_log", // writes caller text into the engine's error log
};

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(const char* text, std::string_view expected)
{
    if (!text)
        return false;
    const std::string_view actual(text);
    return actual.size() == expected.size() &&
        std::equal(actual.begin(), actual.end(), expected.begin(),
            [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// The whole decision. Only the action code, the pragma name, the attached file name and the function
// name matter; the pragma's argument and schema are deliberately ignored, so "user_version = 7" and
// "wal_checkpoint(TRUNCATE)" pass.
int decide(GuardMode mode, int action, const char* first, const char* second)
{
    switch (action) {
    case SQLITE_PRAGMA:
        if (mode == GuardMode::Sync)
            return equals_ignoring_ascii_case(first, "synchronous") ? SQLITE_OK : SQLITE_DENY;
        return std::any_of(allowed_pragmas.begin(), allowed_pragmas.end(),
                   [&](std::string_view name) { return equals_ignoring_ascii_case(first, name); })
            ? SQLITE_OK
            : SQLITE_DENY;
    case SQLITE_ATTACH:
        // VACUUM attaches its temporary copy under the empty file name; VACUUM INTO names a file and so
        // stays denied in both modes.
        return mode == GuardMode::Vacuum && first && first[0] == '\0' ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DETACH:
        return SQLITE_DENY;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return mode == GuardMode::Batch ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
        return std::any_of(refused_functions.begin(), refused_functions.end(),
                   [&](std::string_view name) { return equals_ignoring_ascii_case(second, name); })
            ? SQLITE_DENY
            : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

int authorize_by_mode(void* mode, int action, const char* first, const char* second, const char*, const char*)
{
    return decide(*static_cast<const GuardMode*>(mode), action, first, second);
}

} // namespace

VaultResult<void> authorize(sqlite3* db, const GuardMode* mode)
{
    // The engine's user data is not const; the guard only ever reads through it.
    if (!db || !mode ||
        sqlite3_set_authorizer(db, authorize_by_mode, const_cast<GuardMode*>(mode)) != SQLITE_OK) // NOLINT
        return shell::fail(VaultError::SQL);
    return {};
}

} // namespace vault_core
