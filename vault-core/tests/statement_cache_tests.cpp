#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vault-core/statement_cache.hpp"

namespace vault_core::testing {
namespace {

// An in-memory engine connection under the guard, with a cache of three statements over it.
class StatementCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        db.reset(raw);
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        ASSERT_TRUE(authorize(db.get(), &mode));
    }

    void TearDown() override { cache.clear(); }

    // The statement a lease for the text holds; the lease ends at once.
    sqlite3_stmt* statement_for(const std::string& sql)
    {
        auto lease = cache.acquire(db.get(), sql);
        EXPECT_TRUE(lease) << sql;
        return lease ? lease->get() : nullptr;
    }

    // The text column of the single row the statement's next step gives, or "NULL".
    static std::string step_text(sqlite3_stmt* statement)
    {
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const unsigned char* text = sqlite3_column_text(statement, 0);
        return text ? reinterpret_cast<const char*>(text) : "NULL";
    }

    GuardMode mode = GuardMode::Normal;
    Connection db;
    StatementCache cache{mode, 3};
};

TEST_F(StatementCacheTest, TheSameTextIsCompiledOnceAndOtherTextsAreNotConfused)
{
    sqlite3_stmt* first = statement_for("SELECT v FROM t WHERE id = ?");
    EXPECT_EQ(statement_for("SELECT v FROM t WHERE id = ?"), first);
    // A text that differs in one character, even white space only, is a statement of its own.
    for (const std::string other : {"SELECT v FROM t WHERE id = ? ", "SELECT id FROM t WHERE id = ?"}) {
        SCOPED_TRACE(other);
        sqlite3_stmt* statement = statement_for(other);
        EXPECT_NE(statement, first);
        EXPECT_EQ(std::string(sqlite3_sql(statement)), other);
    }
    EXPECT_EQ(std::string(sqlite3_sql(statement_for("SELECT v FROM t WHERE id = ?"))), "SELECT v FROM t WHERE id = ?");
    EXPECT_EQ(cache.size(), 3u);
}

TEST_F(StatementCacheTest, AStatementComesBackResetAndBoundToNothing)
{
    const std::string sql = "SELECT ? UNION ALL SELECT 'second'";
    sqlite3_stmt* used = nullptr;
    {
        auto lease = cache.acquire(db.get(), sql);
        ASSERT_TRUE(lease);
        used = lease->get();
        ASSERT_EQ(sqlite3_bind_text(used, 1, "secret words", -1, SQLITE_TRANSIENT), SQLITE_OK);
        EXPECT_EQ(step_text(used), "secret words");
        // The lease ends in the middle of the rows, the statement still active.
        EXPECT_TRUE(sqlite3_stmt_busy(used));
    }
    EXPECT_FALSE(sqlite3_stmt_busy(used));
    auto again = cache.acquire(db.get(), sql);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->get(), used);
    // The first row again, and the value bound before is gone.
    EXPECT_EQ(step_text(again->get()), "NULL");
}

TEST_F(StatementCacheTest, KeepsTheMostRecentlyUsedUpToItsCapacity)
{
    sqlite3_stmt* one = statement_for("SELECT 1");
    statement_for("SELECT 2");
    sqlite3_stmt* three = statement_for("SELECT 3");
    EXPECT_EQ(statement_for("SELECT 1"), one); // now the most recent; "SELECT 2" is the oldest
    sqlite3_stmt* four = statement_for("SELECT 4"); // "SELECT 2" goes
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(statement_for("SELECT 3"), three);
    EXPECT_EQ(statement_for("SELECT 4"), four);
    EXPECT_EQ(statement_for("SELECT 1"), one);
}

TEST_F(StatementCacheTest, TheSameTextLeasedTwiceAtOnceGivesTwoStatements)
{
    auto first = cache.acquire(db.get(), "SELECT 1");
    auto second = cache.acquire(db.get(), "SELECT 1");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->get(), second->get());
}

TEST_F(StatementCacheTest, ClearFinalizesEveryStatementSoTheConnectionCloses)
{
    statement_for("SELECT v FROM t");
    statement_for("INSERT INTO t(v) VALUES (?)");
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // A statement left unfinalized would make the close fail as busy.
    EXPECT_EQ(sqlite3_close(db.release()), SQLITE_OK);
}

TEST_F(StatementCacheTest, AStatementOfOneGuardModeNeverServesAnother)
{
    sqlite3_stmt* normal = statement_for("SAVEPOINT mine");
    ASSERT_NE(normal, nullptr);
    mode = GuardMode::Batch;
    // The same text in batch mode is compiled again, under batch mode, and the guard refuses it.
    auto refused = cache.acquire(db.get(), "SAVEPOINT mine");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VaultError::SQL);
    // A refusal is not kept: asked again, the guard refuses again.
    EXPECT_FALSE(cache.acquire(db.get(), "SAVEPOINT mine"));
    sqlite3_stmt* batch = statement_for("SELECT v FROM t");
    mode = GuardMode::Normal;
    EXPECT_EQ(statement_for("SAVEPOINT mine"), normal);
    EXPECT_NE(statement_for("SELECT v FROM t"), batch);
}

TEST_F(StatementCacheTest, RefusesWhatPrepareSingleRefuses)
{
    for (const std::string sql : {"SELECT 1; SELECT 2", "", "SELEC 1", "PRAGMA synchronous = OFF"}) {
        SCOPED_TRACE(sql);
        auto lease = cache.acquire(db.get(), sql);
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), VaultError::SQL);
    }
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace vault_core::testing
