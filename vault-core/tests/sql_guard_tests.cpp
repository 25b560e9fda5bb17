#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vault-core/sql_guard.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

enum class Decision { Allow, Deny };

// Runs one step of a statement on a fresh in-memory connection of the engine under the guard, and reports
// whether the guard refused it. Some refusals come at compile time, some only when the statement runs (a
// pragma table compiles its pragma then). The table and index give the schema pragmas something to name,
// and harmless functions under the refused names show that the guard, not a missing function, refuses them (the
// engine is built without extension loading and without FTS3, so some of them do not exist here otherwise).
Decision decision_under_guard(GuardMode mode, const std::string& sql)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection db(raw);
    EXPECT_EQ(
        sqlite3_exec(db.get(), "CREATE TABLE t(id); CREATE INDEX i ON t(id);", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto stand_in = [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 1); };
    for (const char* name : {"load_extension", "fts3_tokenizer", "sqlcipher_export", "sqlite_log"})
        EXPECT_EQ(
            sqlite3_create_function(db.get(), name, -1, SQLITE_UTF8, nullptr, stand_in, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(authorize(db.get(), &mode));

    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr);
    Statement owner(statement);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return Decision::Allow;
    const std::string message = sqlite3_errmsg(db.get());
    EXPECT_NE(message.find("not authorized"), std::string::npos) << "failed for another reason: " << message;
    return Decision::Deny;
}

TEST(SqlGuard, DecidesByActionPragmaNameFileNameAndFunctionName)
{
    struct Case {
        GuardMode mode;
        std::string sql;
        Decision expected;
    };
    const std::vector<Case> cases = {
        {GuardMode::Normal, "PRAGMA table_info(t)", Decision::Allow},
        {GuardMode::Normal, "PRAGMA TABLE_INFO(t)", Decision::Allow},
        {GuardMode::Normal, "PRAGMA main.table_xinfo(t)", Decision::Allow},
        {GuardMode::Normal, "PRAGMA index_info(i)", Decision::Allow},
        {GuardMode::Normal, "PRAGMA index_list(t)", Decision::Allow},
        {GuardMode::Normal, "PRAGMA user_version", Decision::Allow},
        {GuardMode::Normal, "PRAGMA user_version = 7", Decision::Allow},
        {GuardMode::Normal, "PRAGMA data_version", Decision::Allow},
        {GuardMode::Normal, "PRAGMA wal_checkpoint(TRUNCATE)", Decision::Allow},
        {GuardMode::Normal, "SELECT * FROM pragma_table_info('t')", Decision::Allow},
        {GuardMode::Normal, "PRAGMA journal_mode", Decision::Deny},
        {GuardMode::Normal, "PRAGMA journal_mode = DELETE", Decision::Deny},
        {GuardMode::Normal, "PRAGMA foreign_keys = OFF", Decision::Deny},
        {GuardMode::Normal, "PRAGMA synchronous = OFF", Decision::Deny},
        {GuardMode::Normal, "PRAGMA temp_store = FILE", Decision::Deny},
        {GuardMode::Normal, "PRAGMA key = 'x'", Decision::Deny},
        {GuardMode::Normal, "PRAGMA rekey = 'x'", Decision::Deny},
        {GuardMode::Normal, "PRAGMA cipher_version", Decision::Deny},
        {GuardMode::Normal, "PRAGMA writable_schema = ON", Decision::Deny},
        {GuardMode::Normal, "PRAGMA table_info_x(t)", Decision::Deny},
        {GuardMode::Normal, "SELECT * FROM pragma_journal_mode", Decision::Deny},
        {GuardMode::Normal, "SELECT * FROM pragma_compile_options", Decision::Deny},
        {GuardMode::Normal, "ATTACH 'other.db' AS o", Decision::Deny},
        {GuardMode::Normal, "ATTACH '' AS o", Decision::Deny},
        {GuardMode::Normal, "DETACH o", Decision::Deny},
        {GuardMode::Normal, "SELECT load_extension('x')", Decision::Deny},
        {GuardMode::Normal, "SELECT LOAD_EXTENSION('x')", Decision::Deny},
        {GuardMode::Normal, "SELECT fts3_tokenizer('simple')", Decision::Deny},
        {GuardMode::Normal, "SELECT Fts3_Tokenizer('simple', x'0000000000000000')", Decision::Deny},
        {GuardMode::Normal, "SELECT fts5(NULL)", Decision::Deny},
        {GuardMode::Normal, "SELECT sqlcipher_export('main')", Decision::Deny},
        {GuardMode::Normal, "SELECT sqlite_log(1, 'x')", Decision::Deny},
        {GuardMode::Normal, "SELECT 1 WHERE 0 AND fts3_tokenizer('simple')", Decision::Deny},
        {GuardMode::Normal, "SELECT lower('A'), json_extract('{}', '$.a')", Decision::Allow},
        {GuardMode::Normal, "SELECT fts5_source_id(), sqlite_version(), randomblob(4)", Decision::Allow},
        {GuardMode::Normal, "CREATE TABLE u(x); ", Decision::Allow},
        {GuardMode::Normal,
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) SELECT x FROM n",
            Decision::Allow},
        {GuardMode::Vacuum, "ATTACH '' AS o", Decision::Allow},
        {GuardMode::Vacuum, "ATTACH 'other.db' AS o", Decision::Deny},
        {GuardMode::Vacuum, "DETACH o", Decision::Deny},
        {GuardMode::Vacuum, "PRAGMA journal_mode", Decision::Deny},
        {GuardMode::Vacuum, "SELECT load_extension('x')", Decision::Deny},
        {GuardMode::Vacuum, "SELECT fts3_tokenizer('simple')", Decision::Deny},
        {GuardMode::Normal, "BEGIN", Decision::Allow},
        {GuardMode::Normal, "SAVEPOINT s", Decision::Allow},
        {GuardMode::Batch, "INSERT INTO t VALUES (1)", Decision::Allow},
        {GuardMode::Batch, "BEGIN IMMEDIATE", Decision::Deny},
        {GuardMode::Batch, "COMMIT", Decision::Deny},
        {GuardMode::Batch, "END", Decision::Deny},
        {GuardMode::Batch, "ROLLBACK", Decision::Deny},
        {GuardMode::Batch, "SAVEPOINT s", Decision::Deny},
        {GuardMode::Batch, "RELEASE s", Decision::Deny},
        {GuardMode::Batch, "ROLLBACK TO s", Decision::Deny},
        {GuardMode::Batch, "PRAGMA journal_mode", Decision::Deny},
        {GuardMode::Batch, "ATTACH '' AS o", Decision::Deny},
        {GuardMode::Batch, "SELECT load_extension('x')", Decision::Deny},
        {GuardMode::Batch, "PRAGMA synchronous = NORMAL", Decision::Deny},
        {GuardMode::Normal, "PRAGMA synchronous = NORMAL", Decision::Deny},
        {GuardMode::Sync, "PRAGMA synchronous = NORMAL", Decision::Allow},
        {GuardMode::Sync, "PRAGMA SYNCHRONOUS = FULL", Decision::Allow},
        {GuardMode::Sync, "PRAGMA journal_mode = DELETE", Decision::Deny},
        {GuardMode::Sync, "PRAGMA user_version = 7", Decision::Deny},
        {GuardMode::Sync, "PRAGMA key = 'x'", Decision::Deny},
    };
    for (const Case& c : cases) {
        const char* mode = c.mode == GuardMode::Vacuum ? "vacuum mode: "
            : c.mode == GuardMode::Batch               ? "batch mode: "
            : c.mode == GuardMode::Sync                ? "sync mode: "
                                                       : "normal mode: ";
        SCOPED_TRACE(mode + c.sql);
        EXPECT_EQ(decision_under_guard(c.mode, c.sql), c.expected);
    }
}

enum class Path { Execute, Run, Query };

TEST(SqlGuard, VaultStatementsMeetTheGuardAfterOpen)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(f.vault.execute(*handle, "CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"));
    const std::string other_file = (temp.path() / "other.db").string();
    const std::string copy_file = (temp.path() / "copy.db").string();

    struct Case {
        Path path;
        std::string sql;
        std::optional<VaultError> expected;
    };
    const std::vector<Case> cases = {
        {Path::Query, "PRAGMA TABLE_INFO(t)", std::nullopt},
        {Path::Execute, "PRAGMA user_version = 7", std::nullopt},
        {Path::Execute, "PRAGMA wal_checkpoint(TRUNCATE)", std::nullopt},
        {Path::Execute, "VACUUM", std::nullopt},
        {Path::Execute, "  vacuum ;; ", std::nullopt},
        {Path::Execute, "\n\tVaCuUm;\n", std::nullopt},
        {Path::Execute, "PRAGMA journal_mode = DELETE", VaultError::SQL},
        {Path::Query, "PRAGMA journal_mode", VaultError::SQL},
        {Path::Run, "PRAGMA foreign_keys = OFF", VaultError::SQL},
        {Path::Execute, "PRAGMA key = 'x'", VaultError::SQL},
        {Path::Execute, "PRAGMA rekey = 'x'", VaultError::SQL},
        {Path::Query, "PRAGMA cipher_version", VaultError::SQL},
        {Path::Execute, "ATTACH '" + other_file + "' AS o", VaultError::SQL},
        {Path::Execute, "ATTACH '' AS o", VaultError::SQL},
        {Path::Execute, "DETACH o", VaultError::SQL},
        {Path::Execute, "VACUUM INTO '" + copy_file + "'", VaultError::SQL},
        {Path::Execute, "VACUUM main", VaultError::SQL},
        {Path::Execute, "VACUUM; SELECT 1", VaultError::SQL},
        {Path::Run, "VACUUM", VaultError::SQL},
        {Path::Query, "VACUUM", VaultError::SQL},
        {Path::Query, "SELECT load_extension('x')", VaultError::SQL},
        {Path::Query, "SELECT * FROM pragma_journal_mode", VaultError::SQL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        switch (c.path) {
        case Path::Execute:
            EXPECT_EQ(error_of(f.vault.execute(*handle, c.sql)), c.expected);
            break;
        case Path::Run:
            EXPECT_EQ(error_of(f.vault.run(*handle, c.sql, {})), c.expected);
            break;
        case Path::Query:
            EXPECT_EQ(error_of(f.vault.query(*handle, c.sql, {})), c.expected);
            break;
        }
    }

    // The guard is back in normal mode after each VACUUM, and nothing refused took effect.
    EXPECT_EQ(error_of(f.vault.execute(*handle, "ATTACH '' AS o")), VaultError::SQL);
    auto version = f.vault.query(*handle, "PRAGMA user_version", {});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->front().at("user_version"), SqlValue::integer(7));
    EXPECT_FALSE(fs::exists(other_file));
    EXPECT_FALSE(fs::exists(copy_file));
    ASSERT_TRUE(f.vault.execute(*handle, "CREATE TABLE child(parent INTEGER REFERENCES t(id))"));
    EXPECT_EQ(error_of(f.vault.run(*handle, "INSERT INTO child VALUES (2)", {})), VaultError::SQL);
    ASSERT_TRUE(f.vault.close(*handle));
    Connection raw = open_raw(f.vault.database_files()[0], *f.keyring->key);
    EXPECT_EQ(raw_text(raw.get(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw_text(raw.get(), "SELECT count(*) FROM t"), "1");
}

// The functions come from the page with bound arguments, as an attacker would send an address. Each statement is
// refused while it compiles, so nothing of it runs, not even the insert around the call; the vault works on.
TEST(SqlGuard, RefusedFunctionsWithBoundArgumentsChangeNothing)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(f.vault.execute(*handle, "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT)"));
    const SqlValue address = SqlValue::blob(Bytes(8, 0x41));
    const SqlValue name = SqlValue::text("simple");

    struct Case {
        Path path;
        std::string sql;
        std::vector<SqlValue> params;
    };
    const std::vector<Case> cases = {
        {Path::Query, "SELECT fts3_tokenizer(?)", {name}},
        {Path::Run, "INSERT INTO t(note) VALUES (fts3_tokenizer(?, ?))", {name, address}},
        {Path::Run, "INSERT INTO t(note) SELECT 'x' WHERE fts3_tokenizer(?1, ?2) IS NULL", {name, address}},
        {Path::Query, "SELECT fts5(?)", {address}},
        {Path::Run, "INSERT INTO t(note) VALUES (sqlcipher_export(?))", {SqlValue::text("main")}},
        {Path::Run, "INSERT INTO t(note) VALUES (sqlite_log(?, ?))", {SqlValue::integer(1), name}},
        {Path::Query, "SELECT load_extension(?)", {SqlValue::text("/tmp/x.so")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.path == Path::Run)
            EXPECT_EQ(error_of(f.vault.run(*handle, c.sql, c.params)), VaultError::SQL);
        else
            EXPECT_EQ(error_of(f.vault.query(*handle, c.sql, c.params)), VaultError::SQL);
    }
    EXPECT_EQ(error_of(f.vault.execute(*handle, "INSERT INTO t(note) VALUES ('first'); SELECT fts3_tokenizer('x')")),
        VaultError::SQL);

    // Only the statement before the refused one in the batch ran; the vault still reads and writes.
    const std::vector<SqlValue> after = {SqlValue::text("after")};
    ASSERT_TRUE(f.vault.run(*handle, "INSERT INTO t(note) VALUES (?)", after));
    auto rows = f.vault.query(*handle, "SELECT note FROM t ORDER BY id", {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).at("note"), SqlValue::text("first"));
    EXPECT_EQ(rows->at(1).at("note"), SqlValue::text("after"));
}

// Full-text search is FTS5 alone: the FTS3 and FTS4 modules, and with them fts3_tokenizer, are not in the engine.
TEST(SqlGuard, EngineHasFullTextSearchFiveOnly)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(error_of(f.vault.execute(*handle, "CREATE VIRTUAL TABLE a USING fts3(body)")), VaultError::SQL);
    EXPECT_EQ(error_of(f.vault.execute(*handle, "CREATE VIRTUAL TABLE b USING fts4(body)")), VaultError::SQL);
    EXPECT_TRUE(f.vault.execute(*handle, "CREATE VIRTUAL TABLE c USING fts5(body)"));

    sqlite3* raw = nullptr;
    sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection db(raw);
    sqlite3_stmt* statement = nullptr;
    EXPECT_NE(sqlite3_prepare_v2(db.get(), "SELECT fts3_tokenizer('simple')", -1, &statement, nullptr), SQLITE_OK);
    Statement owner(statement);
    EXPECT_NE(std::string(sqlite3_errmsg(db.get())).find("no such function"), std::string::npos);
}

} // namespace
} // namespace vault_core::testing
