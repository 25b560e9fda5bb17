/*
 * Runs SQL through an open vault and checks both the answer and what stays in the table t. The
 * base fixture opens a vault in a temporary directory and keeps its handle; tests write with run,
 * execute, batch or guarded_batch and read the ids back to see which changes survived. Batch
 * outcomes become short texts such as "SQL at 2" so that tables of cases can compare them. Guarded
 * batches carry a change mark from one call to the next. The checkpoint tests extend the fixture
 * with a copy of the database file without its log, which shows where a commit currently lives.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

// Integers are accepted strictly between -2^53 and 2^53, where a double holds them exactly:
// 9007199254740991 passes in both directions and 9007199254740992 is refused.
constexpr std::int64_t two_to_53 = std::int64_t{1} << 53;

// An open vault in a fresh directory with one small table.
class VaultStatements : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
    // handle without checking it again.
    void SetUp() override
    {
        auto opened = fixture.vault.open();
        ASSERT_TRUE(opened);
        handle = *opened;
        ASSERT_TRUE(vault().execute(handle, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"));
    }

    Vault& vault() { return fixture.vault; }

    // Reads on the vault's own connection, so changes of a transaction still open are included. A
    // failed query is reported as a test failure and gives an empty list, so a test expecting no
    // ids cannot pass by accident.
    std::vector<std::int64_t> ids()
    {
        std::vector<std::int64_t> result;
        auto rows = vault().query(handle, "SELECT id FROM t ORDER BY id", {});
        EXPECT_TRUE(rows);
        if (rows) {
            for (std::size_t i = 0; i < rows->size(); ++i)
                result.push_back(std::get<std::int64_t>(rows->at(i).at("id").content));
        }
        return result;
    }

    // The order of these members matters: the fixture needs temp when it is built, and destruction
    // runs in reverse, so the vault goes before the directory that holds its files.
    TempDir temp;
    VaultFixture fixture{temp.path()};
    // The handle that ids() uses. A test that closes and reopens the vault has to store the new
    // handle here before calling ids(), or the query is refused as closed.
    std::string handle;
};

TEST_F(VaultStatements, QueryReturnsEachColumnKindAsItsTaggedValue)
{
    struct Case {
        std::string sql;
        SqlValue expected;
    };
    // The integers sit at both ends of the accepted range. The empty text and the empty blob are
    // there because neither may turn into NULL on the way out.
    const std::vector<Case> cases = {
        {"SELECT NULL AS v", SqlValue::null()},
        {"SELECT 9007199254740991 AS v", SqlValue::integer(two_to_53 - 1)},
        {"SELECT -9007199254740991 AS v", SqlValue::integer(-(two_to_53 - 1))},
        {"SELECT 1.5 AS v", SqlValue::real(1.5)},
        {"SELECT 'Été' AS v", SqlValue::text("Été")},
        {"SELECT '' AS v", SqlValue::text("")},
        {"SELECT X'0001' AS v", SqlValue::blob({0, 1})},
        {"SELECT X'' AS v", SqlValue::blob({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto rows = vault().query(handle, c.sql, {});
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().at("v"), c.expected);
    }
}

TEST_F(VaultStatements, ColumnValuesThatCannotCrossTheBridgeFailTheWholeQuery)
{
    // The integers are 2^53 and -2^53, 1e999 overflows to infinity, and X'FF' is not valid UTF-8.
    // In the last case the first row is good and the second is not, so the query must fail as a
    // whole instead of answering one row.
    const std::vector<std::string> cases = {
        "SELECT 9007199254740992",
        "SELECT -9007199254740992",
        "SELECT 1e999",
        "SELECT CAST(X'FF' AS TEXT)",
        "SELECT CAST(X'EDA080' AS TEXT)", // an encoded surrogate
        "SELECT 1 UNION ALL SELECT 9007199254740992",
    };
    for (const std::string& sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(error_of(vault().query(handle, sql, {})), VaultError::INVALID_VALUE);
    }
}

TEST_F(VaultStatements, RowsAreKeyedByNameInByteOrderAndALaterColumnWins)
{
    auto rows = vault().query(handle, "SELECT 1 AS a, 2 AS a, 3 AS B, 4 AS b", {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Four columns become three names, because the second a replaces the first and leaves 2. B is
    // byte 0x42 and a is 0x61, so B comes first; an order that ignored case would put a first.
    const Row expected = {{"B", SqlValue::integer(3)}, {"a", SqlValue::integer(2)}, {"b", SqlValue::integer(4)}};
    EXPECT_EQ(rows->front(), expected);
    EXPECT_EQ(rows->names(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(VaultStatements, BoundValuesKeepTheirKind)
{
    struct Case {
        std::string name;
        SqlValue value;
        // What SQLite's typeof() answers for the bound value, so the kind is checked inside the
        // engine as well as after the way back.
        std::string engine_type;
    };
    // The real is 3.0 on purpose: it has no fraction, and a binding chosen by value instead of by
    // kind would turn it into an integer.
    const std::vector<Case> cases = {
        {"null", SqlValue::null(), "null"},
        {"integer", SqlValue::integer(-(two_to_53 - 1)), "integer"},
        {"real", SqlValue::real(3.0), "real"},
        {"text", SqlValue::text("Été"), "text"},
        {"empty text", SqlValue::text(""), "text"},
        {"blob", SqlValue::blob({0, 1, 255}), "blob"},
        {"empty blob binds as a blob, not as NULL", SqlValue::blob({}), "blob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SqlValue> values = {c.value};
        // The numbered parameter appears twice but counts once, so a single value fills it.
        auto rows = vault().query(handle, "SELECT ?1 AS v, typeof(?1) AS t", values);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().at("v"), c.value);
        EXPECT_EQ(rows->front().at("t"), SqlValue::text(c.engine_type));
    }
}

TEST_F(VaultStatements, OutOfRangeValuesGiveInvalidValueEvenWithAStaleHandle)
{
    const std::vector<SqlValue> cases = {
        SqlValue::integer(two_to_53),
        SqlValue::integer(-two_to_53),
        SqlValue::real(std::numeric_limits<double>::infinity()),
        SqlValue::real(std::nan("")),
    };
    for (const SqlValue& value : cases) {
        // The bad value comes second, so the check has to go through the whole list. With the
        // stale handle the answer is INVALID_VALUE and not CLOSED, which shows that values are
        // checked before the handle.
        const std::vector<SqlValue> values = {SqlValue::integer(1), value};
        EXPECT_EQ(
            error_of(vault().run("stale", "INSERT INTO t(id, v) VALUES (?, ?)", values)), VaultError::INVALID_VALUE);
        EXPECT_EQ(error_of(vault().query(handle, "SELECT ?, ?", values)), VaultError::INVALID_VALUE);
    }
    EXPECT_TRUE(ids().empty());
}

TEST_F(VaultStatements, ParameterCountMustMatchTheValues)
{
    const std::vector<SqlValue> one = {SqlValue::integer(1)};
    // One value for two placeholders. SQLite treats an unbound parameter as NULL, so without a
    // count check this would insert the row (1, NULL). The query below is the opposite case, one
    // value for no placeholder.
    EXPECT_EQ(error_of(vault().run(handle, "INSERT INTO t(id, v) VALUES (?, ?)", one)), VaultError::SQL);
    EXPECT_EQ(error_of(vault().query(handle, "SELECT 1", one)), VaultError::SQL);
    EXPECT_TRUE(ids().empty());
}

TEST_F(VaultStatements, QueryAndRunTakeExactlyOneStatement)
{
    EXPECT_EQ(error_of(vault().query(handle, "SELECT 1; SELECT 2", {})), VaultError::SQL);
    EXPECT_EQ(error_of(vault().query(handle, "", {})), VaultError::SQL);
    // A text with nothing but a comment compiles to no statement and is refused like an empty one.
    EXPECT_EQ(error_of(vault().query(handle, "  -- only a comment", {})), VaultError::SQL);
    // Spaces, comments and stray semicolons after the first statement are accepted, because none
    // of them is a second statement.
    EXPECT_TRUE(vault().query(handle, "SELECT 1 ; ;  -- trailing comment\n /* and another */ ;", {}));

    const std::string two_inserts = "INSERT INTO t(id) VALUES (1); INSERT INTO t(id) VALUES (2);";
    // The refusal has to come before the first insert runs, or id 1 would be in the table. The
    // same text is then given to execute, which runs both inserts.
    EXPECT_EQ(error_of(vault().run(handle, two_inserts, {})), VaultError::SQL);
    EXPECT_TRUE(ids().empty());
    ASSERT_TRUE(vault().execute(handle, two_inserts));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(VaultStatements, RunRefusesAStatementThatYieldsRows)
{
    EXPECT_EQ(error_of(vault().run(handle, "SELECT 1", {})), VaultError::SQL);
    // A read that yields nothing is a statement without rows.
    EXPECT_TRUE(vault().run(handle, "SELECT 1 WHERE 0", {}));
    EXPECT_TRUE(vault().run(handle, "PRAGMA user_version = 3", {}));
}

TEST_F(VaultStatements, RunRefusesReturningBeforeAnythingChanges)
{
    ASSERT_TRUE(vault().execute(handle, "INSERT INTO t(id, v) VALUES (1, 'kept');"));
    // SQLite makes all changes of a RETURNING statement in its first step, before the first row
    // comes out. Refusing the statement once a row appears would be too late, so run has to
    // recognise it beforehand. The kept row is compared after each attempt.
    const std::vector<std::string> cases = {
        "INSERT INTO t(id, v) VALUES (2, 'new') RETURNING id",
        "UPDATE t SET v = 'changed' RETURNING id",
        "DELETE FROM t RETURNING id",
        "INSERT INTO t(id, v) VALUES (1, 'x') ON CONFLICT(id) DO UPDATE SET v = excluded.v RETURNING v",
    };
    for (const std::string& sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(error_of(vault().run(handle, sql, {})), VaultError::SQL);
        auto rows = vault().query(handle, "SELECT id, v FROM t", {});
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        const Row expected = {{"id", SqlValue::integer(1)}, {"v", SqlValue::text("kept")}};
        EXPECT_EQ(rows->front(), expected);
    }
}

TEST_F(VaultStatements, ExecuteStopsAtTheFirstFailureAndKeepsWhatRanBefore)
{
    EXPECT_EQ(error_of(vault().execute(handle,
                  "INSERT INTO t(id) VALUES (1); INSERT INTO missing VALUES (2);"
                  "INSERT INTO t(id) VALUES (3);")),
        VaultError::SQL);
    // Outside a transaction each statement commits by itself, so id 1 stays although the second
    // statement failed, and the third insert is not reached.
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    // Statements that yield rows are accepted in a batch.
    EXPECT_TRUE(vault().execute(handle, "SELECT 1; INSERT INTO t(id) VALUES (4) RETURNING id; SELECT 2"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 4}));
}

TEST_F(VaultStatements, CloseRollsBackAnOpenTransaction)
{
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    ASSERT_TRUE(vault().run(handle, "INSERT INTO t(id) VALUES (?)", std::vector<SqlValue>{SqlValue::integer(9)}));
    ASSERT_TRUE(vault().close(handle));

    auto reopened = vault().open();
    ASSERT_TRUE(reopened);
    // The old handle ended with the close, and ids() reads this member.
    handle = *reopened;
    EXPECT_TRUE(ids().empty());
}

TEST_F(VaultStatements, AFailedStatementLeavesTheCallersTransactionOpen)
{
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    ASSERT_TRUE(vault().execute(handle, "INSERT INTO t(id) VALUES (1)"));
    // A constraint failure in SQLite undoes the one statement and leaves the transaction open. If
    // the vault rolled back here as well, the COMMIT below would fail for lack of a transaction
    // and id 1 would be lost.
    EXPECT_EQ(error_of(vault().run(handle, "INSERT INTO t(id) VALUES (1)", {})), VaultError::SQL);
    ASSERT_TRUE(vault().execute(handle, "COMMIT"));
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
}

// Makes one insert per id in the given order, so the position of an id is the index a failure
// names: in {1, 2, 5, 3} the 5 is statement 2.
std::vector<BatchStatement> inserts(std::initializer_list<std::int64_t> ids)
{
    std::vector<BatchStatement> statements;
    for (const std::int64_t id : ids)
        statements.push_back({"INSERT INTO t(id, v) VALUES (?, ?)", {SqlValue::integer(id), SqlValue::text("x")}});
    return statements;
}

// The statements with one more at the end.
std::vector<BatchStatement> with_statement(std::vector<BatchStatement> statements, BatchStatement extra)
{
    statements.push_back(std::move(extra));
    return statements;
}

// The failure of a batch as "<code> at <index>" (or "<code>" alone), or "ok"; compares and prints well.
template <class Answer> std::string outcome(const shell::Result<Answer, BatchFailure>& result)
{
    if (result)
        return "ok";
    std::string text(to_text(result.error().error));
    // The index is absent when the failure belongs to the call as a whole, such as a stale handle,
    // too many statements or a stale mark.
    if (result.error().statement)
        text += " at " + std::to_string(*result.error().statement);
    return text;
}

TEST_F(VaultStatements, BatchRunsEveryStatementAsOneTransaction)
{
    EXPECT_EQ(outcome(vault().batch(handle, inserts({1, 2, 3}))), "ok");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3}));
    // A batch without statements succeeds and is not treated as an error.
    EXPECT_EQ(outcome(vault().batch(handle, {})), "ok");
    // Nothing is left open: a transaction of the caller's own begins and ends as usual.
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    ASSERT_TRUE(vault().execute(handle, "COMMIT"));
}

TEST_F(VaultStatements, AFailingStatementRollsBackTheWholeBatchAndIsNamed)
{
    // This row makes the insert of 5 collide in the first case, and it has to outlive every
    // failing batch in the list.
    ASSERT_TRUE(vault().run(handle, "INSERT INTO t(id) VALUES (5)", {}));
    struct Case {
        std::string name;
        std::vector<BatchStatement> statements;
        std::string expected;
    };
    // Puts the extra statement at the given position, which is then the index the failure should
    // name. The list is taken by value because it is changed here.
    auto with = [](std::vector<BatchStatement> statements, BatchStatement extra, std::size_t at) {
        statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
        return statements;
    };
    // In the first case 1 and 2 go in at indexes 0 and 1, 5 collides at index 2, 3 is not reached,
    // and the rollback leaves {5}. Transaction statements are refused because a COMMIT in the
    // middle would keep half a batch, and a RELEASE or ROLLBACK would take away what the batch
    // relies on to undo itself.
    const std::vector<Case> cases = {
        {"a constraint", inserts({1, 2, 5, 3}), "SQL at 2"},
        {"a missing table", with(inserts({1, 2}), {"INSERT INTO missing VALUES (1)", {}}, 1), "SQL at 1"},
        {"two statements in one text", with(inserts({1}), {"DELETE FROM t; DELETE FROM t", {}}, 1), "SQL at 1"},
        {"rows from a statement", with(inserts({1}), {"SELECT id FROM t", {}}, 1), "SQL at 1"},
        {"a write with RETURNING", with(inserts({1}), {"DELETE FROM t RETURNING id", {}}, 1), "SQL at 1"},
        {"a parameter count", with(inserts({1}), {"DELETE FROM t WHERE id = ?", {}}, 1), "SQL at 1"},
        {"a guarded pragma", with(inserts({1}), {"PRAGMA synchronous = OFF", {}}, 1), "SQL at 1"},
        {"a commit inside", with(inserts({1, 2}), {"COMMIT", {}}, 1), "SQL at 1"},
        {"a begin inside", with(inserts({1, 2}), {"BEGIN", {}}, 0), "SQL at 0"},
        {"the batch's own savepoint released", with(inserts({1, 2}), {"RELEASE vault_batch", {}}, 1), "SQL at 1"},
        {"a savepoint of its own", with(inserts({1, 2}), {"SAVEPOINT mine", {}}, 1), "SQL at 1"},
        {"a rollback inside", with(inserts({1, 2}), {"ROLLBACK", {}}, 2), "SQL at 2"},
        {"an integer beyond 2^53",
            with(inserts({1}), {"DELETE FROM t WHERE id = ?", {SqlValue::integer(two_to_53)}}, 1),
            "INVALID_VALUE at 1"},
        {"a stale handle", inserts({1}), "CLOSED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale case differs from a good batch by its handle alone, so it is picked out by
        // name.
        const std::string used = c.name == "a stale handle" ? "99" : handle;
        EXPECT_EQ(outcome(vault().batch(used, c.statements)), c.expected);
        EXPECT_EQ(ids(), std::vector<std::int64_t>{5});
        // The vault is usable as before: the guard is back in normal mode and no transaction was left open.
        ASSERT_TRUE(vault().execute(handle, "BEGIN; SAVEPOINT s; RELEASE s; COMMIT;"));
    }
}

TEST_F(VaultStatements, BatchRefusesMoreThanItsLimitBeforeRunningAny)
{
    // One statement above the limit, then exactly the limit after pop_back, so both sides of the
    // boundary are tried. The inserts give no id, so SQLite assigns a new one to each row and none
    // of them collide.
    std::vector<BatchStatement> statements(max_batch_statements + 1, {"INSERT INTO t(v) VALUES ('x')", {}});
    EXPECT_EQ(outcome(vault().batch(handle, statements)), "INVALID_VALUE");
    EXPECT_TRUE(ids().empty());
    statements.pop_back();
    EXPECT_EQ(outcome(vault().batch(handle, statements)), "ok");
    EXPECT_EQ(ids().size(), max_batch_statements);
}

TEST_F(VaultStatements, InsideTheCallersTransactionAFailedBatchUndoesOnlyItself)
{
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    ASSERT_TRUE(vault().run(handle, "INSERT INTO t(id) VALUES (7)", {}));
    // The batch inserts 1 and then collides with the caller's 7. Its own 1 has to go while the 7
    // stays, so it can undo back to its own start at most; rolling back the whole transaction
    // would lose the caller's row.
    EXPECT_EQ(outcome(vault().batch(handle, inserts({1, 7}))), "SQL at 1");
    EXPECT_EQ(outcome(vault().batch(handle, inserts({8}))), "ok");
    ASSERT_TRUE(vault().execute(handle, "COMMIT"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{7, 8}));

    // A batch inside a transaction that is rolled back goes with it.
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    EXPECT_EQ(outcome(vault().batch(handle, inserts({9}))), "ok");
    ASSERT_TRUE(vault().execute(handle, "ROLLBACK"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{7, 8}));
}

// The integer column `name` of every row, in order.
std::vector<std::int64_t> integers(const Rows& rows, const std::string& name)
{
    std::vector<std::int64_t> result;
    for (const Row& row : rows)
        result.push_back(std::get<std::int64_t>(row.at(name).content));
    return result;
}

TEST_F(VaultStatements, ABatchAnswersTheRowsOfItsReadFromInsideItsTransaction)
{
    // The bound 1 leaves out id 1, which shows that the read's own values are used: from ids 1 to
    // 4 it answers 2, 3 and 4.
    const BatchStatement read_ids = {"SELECT id FROM t WHERE id > ? ORDER BY id", {SqlValue::integer(1)}};
    auto without = vault().batch(handle, inserts({1, 2}));
    ASSERT_TRUE(without);
    // There are two layers here: the result says whether the batch succeeded, and the optional
    // inside it holds rows when a read was given.
    EXPECT_FALSE(*without);

    auto with = vault().batch(handle, inserts({3, 4}), read_ids);
    ASSERT_TRUE(with);
    ASSERT_TRUE(*with);
    // The ids 3 and 4 were inserted by this same batch, so the read ran after its statements and
    // saw their changes.
    EXPECT_EQ(integers(**with, "id"), (std::vector<std::int64_t>{2, 3, 4}));

    // A read alone runs too, and so does a batch with a read inside the caller's transaction.
    auto alone = vault().batch(handle, {}, read_ids);
    ASSERT_TRUE(alone && *alone);
    EXPECT_EQ(integers(**alone, "id"), (std::vector<std::int64_t>{2, 3, 4}));
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    auto inside = vault().batch(handle, inserts({5}), read_ids);
    ASSERT_TRUE(inside && *inside);
    EXPECT_EQ(integers(**inside, "id"), (std::vector<std::int64_t>{2, 3, 4, 5}));
    // The read above already answered id 5, but the row belongs to the caller's transaction and
    // goes with it.
    ASSERT_TRUE(vault().execute(handle, "ROLLBACK"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// The mark a page reads before its first guarded batch, in a statement of its own.
ChangeMark read_mark(Vault& vault, const std::string& handle)
{
    // total_changes() counts the rows this connection has changed, and data_version moves when
    // another connection commits, so the pair notices writes from either side. Both come from one
    // statement, so no write of this connection can fall between them.
    auto rows =
        vault.query(handle, "SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version", {});
    EXPECT_TRUE(rows && rows->size() == 1);
    if (!rows || rows->size() != 1)
        return {};
    const Row row = rows->front();
    return {std::get<std::int64_t>(row.at("changes").content), std::get<std::int64_t>(row.at("version").content)};
}

TEST_F(VaultStatements, AGuardedBatchAnswersAMarkThatCountsWhatTheFullTextIndexWritesWhileCommitting)
{
    ASSERT_TRUE(vault().execute(handle, "CREATE VIRTUAL TABLE words USING fts5(body);"));
    const auto indexed = [](std::int64_t id) {
        return std::vector<BatchStatement>{{"INSERT INTO t(id) VALUES (?)", {SqlValue::integer(id)}},
            {"INSERT INTO words(body) VALUES (?)", {SqlValue::text("some words to index " + std::to_string(id))}}};
    };
    // The mark is read once before the loop. After that each batch uses the mark answered by the
    // one before, as a page making several guarded writes would.
    ChangeMark mark = read_mark(vault(), handle);
    for (std::int64_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        auto done = vault().guarded_batch(handle, indexed(id), std::nullopt, mark);
        ASSERT_TRUE(done) << to_text(done.error().error);
        EXPECT_FALSE(done->rows);
        // FTS5 holds new entries in memory and writes them to its own tables at commit, which
        // raises total_changes(). A mark taken before the commit would be too low, so this
        // comparison would fail and the next batch would be refused as stale.
        EXPECT_EQ(done->mark, read_mark(vault(), handle));
        mark = done->mark;
    }
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(VaultStatements, AGuardedBatchBehindAnotherWriteFailsAsStaleAndKeepsNothing)
{
    const ChangeMark before = read_mark(vault(), handle);
    struct Case {
        std::string name;
        std::function<void()> write;
    };
    // The first write moves the change count and the second moves the data version, so each half
    // of the mark is tried by itself.
    const std::vector<Case> cases = {
        {"a write of this connection", [&] { ASSERT_TRUE(vault().run(handle, "INSERT INTO t(id) VALUES (7)", {})); }},
        {"a commit of another connection",
            [&] {
                const Connection other = open_raw(vault().database_files()[0], *fixture.keyring->key);
                ASSERT_EQ(
                    sqlite3_exec(other.get(), "INSERT INTO t(id) VALUES (8)", nullptr, nullptr, nullptr), SQLITE_OK);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChangeMark mark = read_mark(vault(), handle);
        const std::vector<std::int64_t> kept = ids();
        c.write();
        // The mark was read before the write, so it is out of date by now. The statement itself is
        // valid and id 1 is free, so staleness is the one reason left for this batch to fail.
        auto done = vault().guarded_batch(handle, inserts({1}), std::nullopt, mark);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error, VaultError::STALE);
        EXPECT_FALSE(done.error().statement);
        const std::vector<std::int64_t> after = ids();
        // The list differs because the write in between stays, while id 1 from the refused batch
        // must be absent.
        EXPECT_NE(after, kept);
        EXPECT_EQ(std::count(after.begin(), after.end(), 1), 0);
        // BEGIN fails inside a transaction, so this shows that the refused batch left none open.
        ASSERT_TRUE(vault().execute(handle, "BEGIN; COMMIT;"));
    }
    EXPECT_NE(read_mark(vault(), handle), before);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{7, 8}));
}

TEST_F(VaultStatements, AReadThatFailsOrWritesUndoesTheWholeBatchAndIsNamedAfterTheLastStatement)
{
    struct Case {
        std::string name;
        BatchStatement read;
        std::string expected;
    };
    // The two inserts take indexes 0 and 1, so a failing read is named 2, one past the last
    // statement. The plain insert is a valid statement elsewhere in a batch and is refused here
    // because it stands in the place of the read.
    const std::vector<Case> cases = {
        {"a write", {"INSERT INTO t(id) VALUES (9)", {}}, "SQL at 2"},
        {"a write with RETURNING", {"DELETE FROM t RETURNING id", {}}, "SQL at 2"},
        {"a missing table", {"SELECT * FROM missing", {}}, "SQL at 2"},
        {"two statements", {"SELECT 1; SELECT 2", {}}, "SQL at 2"},
        {"a commit", {"COMMIT", {}}, "SQL at 2"},
        {"a savepoint", {"SAVEPOINT mine", {}}, "SQL at 2"},
        {"a guarded pragma", {"PRAGMA synchronous", {}}, "SQL at 2"},
        {"a parameter count", {"SELECT id FROM t WHERE id = ?", {}}, "SQL at 2"},
        {"a value that cannot cross the bridge", {"SELECT 9007199254740992 AS n", {}}, "INVALID_VALUE at 2"},
        {"an integer beyond 2^53", {"SELECT ?", {SqlValue::integer(two_to_53)}}, "INVALID_VALUE at 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(vault().batch(handle, inserts({1, 2}), c.read)), c.expected);
        // Whether the read is refused before the inserts or fails after them, neither insert may
        // stay.
        EXPECT_TRUE(ids().empty());
        ASSERT_TRUE(vault().execute(handle, "BEGIN; SAVEPOINT s; RELEASE s; COMMIT;"));
    }
}

TEST_F(VaultStatements, ReusedStatementsTakeEachCallsValuesAndFollowTheSchema)
{
    const std::string insert = "INSERT INTO t(id, v) VALUES (?, ?)";
    // The same text runs with new values each time, so a kept statement has to be reset and bound
    // again. A binding left from the first round would repeat id 1 and collide.
    for (std::int64_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(
            vault().run(handle, insert, std::vector{SqlValue::integer(id), SqlValue::text(std::to_string(id))}));
    const std::string by_id = "SELECT v FROM t WHERE id = ?";
    for (std::int64_t id = 1; id <= 3; ++id) {
        auto rows = vault().query(handle, by_id, std::vector{SqlValue::integer(id)});
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->front().at("v"), SqlValue::text(std::to_string(id)));
    }
    // A statement kept from before a change of the schema reads the schema as it is now.
    auto before = vault().query(handle, "SELECT * FROM t WHERE id = 1", {});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->names(), (std::vector<std::string>{"id", "v"}));
    ASSERT_TRUE(vault().execute(handle, "ALTER TABLE t ADD COLUMN w INTEGER DEFAULT 7"));
    // The text is the same as before the ALTER on purpose, so that a kept statement would be used.
    // SELECT * is expanded when a statement is compiled, and an outdated one would still give two
    // columns instead of three.
    auto after = vault().query(handle, "SELECT * FROM t WHERE id = 1", {});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->names(), (std::vector<std::string>{"id", "v", "w"}));
    // A lone VACUUM needs every statement idle, the kept ones among them.
    EXPECT_TRUE(vault().execute(handle, "VACUUM"));
    EXPECT_TRUE(vault().query(handle, by_id, std::vector{SqlValue::integer(1)}));

    // The kept statements go before the connection closes: the close succeeds, and the next open compiles afresh.
    ASSERT_TRUE(vault().close(handle));
    auto reopened = vault().open();
    ASSERT_TRUE(reopened);
    auto rows = vault().query(*reopened, by_id, std::vector{SqlValue::integer(2)});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().at("v"), SqlValue::text("2"));
}

TEST_F(VaultStatements, WhatTheGuardRefusesInABatchStaysRefusedAfterTheSameTextRanOutsideOne)
{
    // Both texts run outside a batch first, so they are already known and admitted there. What the
    // guard allows depends on the mode, so that admission must not carry over into the batches
    // below.
    ASSERT_TRUE(vault().run(handle, "SAVEPOINT mine", {}));
    ASSERT_TRUE(vault().run(handle, "RELEASE mine", {}));
    // The insert is statement 0 and the savepoint statement 1. The refusal also takes the insert
    // back, as the empty table below shows.
    EXPECT_EQ(outcome(vault().batch(handle, with_statement(inserts({1}), {"SAVEPOINT mine", {}}))), "SQL at 1");
    EXPECT_EQ(outcome(vault().batch(handle, with_statement(inserts({1}), {"RELEASE mine", {}}))), "SQL at 1");
    EXPECT_TRUE(ids().empty());
    // And outside a batch the same texts run as before, after the batch compiled them in its own mode.
    ASSERT_TRUE(vault().run(handle, "SAVEPOINT mine", {}));
    ASSERT_TRUE(vault().run(handle, "INSERT INTO t(id) VALUES (1)", {}));
    ASSERT_TRUE(vault().run(handle, "RELEASE mine", {}));
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    // A refusal is never kept as an admission.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(error_of(vault().run(handle, "PRAGMA synchronous = OFF", {})), VaultError::SQL);
}

TEST_F(VaultStatements, FullTextSearchFoldsDiacritics)
{
    ASSERT_TRUE(vault().execute(handle,
        "CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, body, "
        "tokenize='unicode61 remove_diacritics 2');"));
    const std::vector<SqlValue> summer = {SqlValue::text("n1"), SqlValue::text("Été 2024 à la plage")};
    const std::vector<SqlValue> winter = {SqlValue::text("n2"), SqlValue::text("Hiver")};
    ASSERT_TRUE(vault().run(handle, "INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)", summer));
    ASSERT_TRUE(vault().run(handle, "INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)", winter));

    // The values follow the placeholders: opening mark, closing mark, search text, row limit. The
    // search is a quoted prefix in plain lower-case letters and finds "Été" because the tokenizer
    // drops accents and case, while "Hiver" does not match.
    const std::vector<SqlValue> search = {
        SqlValue::text("\x02"), SqlValue::text("\x03"), SqlValue::text("\"ete\"*"), SqlValue::integer(10)};
    auto rows = vault().query(handle,
        "SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet FROM nodes_fts WHERE nodes_fts MATCH ? "
        "ORDER BY rank LIMIT ?",
        search);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().at("node_id"), SqlValue::text("n1"));
    // The marks stand around the original "Été", so folding affects the index and not the stored
    // text. The space after \x03 also ends the escape; a digit directly behind it would be read as
    // part of it.
    EXPECT_EQ(rows->front().at("snippet"), SqlValue::text("\x02Été\x03 2024 à la plage"));
}

// The page chooses every argument of search_snippet, so a places blob of any other form is refused before use.
TEST_F(VaultStatements, SearchSnippetRefusesMalformedPlacesAndMarksWellFormedOnes)
{
    // The places blob is a run of 32-bit integers: the column's size in tokens, the number of
    // phrases, one size per phrase, then pairs of phrase index and token offset. The text used
    // here has four tokens, alpha 0, beta 1, gamma 2 and alpha 3.
    const auto snippet = [&](std::vector<std::int32_t> words, std::int64_t tokens = 12) {
        std::vector<std::uint8_t> blob(words.size() * 4);
        // The words are copied in the machine's own byte order, four bytes each.
        std::memcpy(blob.data(), words.data(), blob.size());
        const std::vector<SqlValue> values = {
            SqlValue::text("alpha beta. gamma alpha"), SqlValue::blob(std::move(blob)), SqlValue::integer(tokens)};
        return vault().query(handle, "SELECT search_snippet(?, ?, '[', ']', '…', ?) AS snippet", values);
    };
    // Size 4 tokens, one phrase of one token, matches at 0 and 3.
    auto marked = snippet({4, 1, 1, 0, 0, 0, 3});
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->front().at("snippet"), SqlValue::text("[alpha] beta. gamma [alpha]"));
    // A short fragment prefers the one starting the sentence, as the full-text module's snippet() does.
    auto short_fragment = snippet({4, 1, 1, 0, 0, 0, 3}, 2);
    ASSERT_TRUE(short_fragment);
    // The limit is two tokens, so the fragment is gamma and the last alpha. The ellipsis stands
    // for the text cut off in front, and none follows because the fragment reaches the end.
    EXPECT_EQ(short_fragment->front().at("snippet"), SqlValue::text("…gamma [alpha]"));

    const std::vector<std::vector<std::int32_t>> malformed = {
        {}, // no header
        {4}, // no phrase count
        {-1, 1, 1, 0, 0}, // negative size
        {4, -1, 0, 0}, // negative phrase count
        {4, 5, 1}, // more phrases than the blob holds
        {4, 1, 1, 0}, // a match without its offset
        {4, 1, 1, 1, 0}, // a phrase index past the phrases
        {4, 1, 1, -1, 0}, // a negative phrase index
        {4, 1, 1, 0, -2}, // a negative offset
        {4, 1, -3, 0, 0}, // a negative phrase size
        {4, 1, 1, 0, 9}, // a match past the column's end (an error of the input, never a damaged vault)
    };
    for (const auto& words : malformed)
        EXPECT_EQ(error_of(snippet(words)), VaultError::SQL) << words.size() << " words";
    // The blob is well formed here and the token count is what is wrong: zero, negative, and 2^40,
    // which does not fit in 32 bits and must be refused instead of cut down.
    for (std::int64_t tokens : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1} << 40})
        EXPECT_EQ(error_of(snippet({4, 1, 1, 0, 0}, tokens)), VaultError::SQL) << tokens;
    // Three bytes are not a whole number of four-byte words.
    std::vector<std::uint8_t> odd = {1, 2, 3};
    const std::vector<SqlValue> odd_values = {SqlValue::text("alpha"), SqlValue::blob(std::move(odd))};
    EXPECT_EQ(
        error_of(vault().query(handle, "SELECT search_snippet(?, ?, '[', ']', '…', 12)", odd_values)), VaultError::SQL);
}

TEST_F(VaultStatements, ClosingAfterFullTextWorkLeavesTheIndexIntactForTheNextOpen)
{
    // The full-text module keeps statements of its own open; the close must leave them to the module.
    ASSERT_TRUE(vault().execute(handle, "CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, body);"));
    const std::vector<SqlValue> note = {SqlValue::text("n1"), SqlValue::text("winter walk")};
    ASSERT_TRUE(vault().run(handle, "INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)", note));
    const std::vector<SqlValue> search = {SqlValue::text("walk")};
    ASSERT_TRUE(vault().query(handle, "SELECT node_id FROM nodes_fts WHERE nodes_fts MATCH ?", search));
    ASSERT_TRUE(vault().close(handle));

    auto reopened = vault().open();
    ASSERT_TRUE(reopened);
    // Finding the row after reopening shows that the index entries reached the database and can
    // still be searched.
    auto rows = vault().query(*reopened, "SELECT node_id FROM nodes_fts WHERE nodes_fts MATCH ?", search);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE(vault().discard());
}

TEST_F(VaultStatements, UpsertUpdatesTheExistingRow)
{
    const std::string upsert = "INSERT INTO t(id, v) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET v = excluded.v";
    ASSERT_TRUE(vault().run(handle, upsert, std::vector<SqlValue>{SqlValue::integer(1), SqlValue::text("first")}));
    // The second call meets the row with id 1 and takes excluded.v, the value it tried to insert,
    // so one row with "second" remains.
    ASSERT_TRUE(vault().run(handle, upsert, std::vector<SqlValue>{SqlValue::integer(1), SqlValue::text("second")}));
    auto rows = vault().query(handle, "SELECT id, v FROM t", {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const Row expected = {{"id", SqlValue::integer(1)}, {"v", SqlValue::text("second")}};
    EXPECT_EQ(rows->front(), expected);
}

TEST_F(VaultStatements, ForeignKeysAreEnforcedAndJsonFunctionsExist)
{
    ASSERT_TRUE(vault().execute(handle,
        "CREATE TABLE child(id INTEGER PRIMARY KEY, "
        "parent INTEGER NOT NULL REFERENCES t(id) ON DELETE CASCADE);"
        "INSERT INTO t(id) VALUES (1); INSERT INTO child(id, parent) VALUES (10, 1);"));
    // Parent 2 does not exist. SQLite ignores REFERENCES clauses unless foreign key enforcement is
    // on, so this refusal and the cascade below both depend on it being on for the vault's
    // connection.
    EXPECT_EQ(error_of(vault().run(handle, "INSERT INTO child(id, parent) VALUES (11, 2)", {})), VaultError::SQL);
    ASSERT_TRUE(vault().run(handle, "DELETE FROM t WHERE id = 1", {}));
    auto children = vault().query(handle, "SELECT count(*) AS n FROM child", {});
    ASSERT_TRUE(children);
    EXPECT_EQ(children->front().at("n"), SqlValue::integer(0));

    // JSON array positions count from zero, so [1] picks the 2 out of [1,2].
    auto json = vault().query(handle, "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]') AS v", {});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->front().at("v"), SqlValue::integer(2));
}

// --- the write-ahead log and its checkpoint ---------------------------------------------------------------------

// The rows of t that the database file holds by itself, read from a copy of it without the log; none when the copy
// has no table t yet.
std::optional<std::string> rows_in_database_file(const Vault& vault, const fs::path& scratch, const std::string& key)
{
    const fs::path copy = scratch / "database-alone.sqlite3";
    // Companions of an earlier copy have to go too. SQLite would treat a log beside the new copy
    // as belonging to it, and the count could then include more than the database file holds.
    fs::remove(copy);
    fs::remove(fs::path(copy.string() + "-wal"));
    fs::remove(fs::path(copy.string() + "-shm"));
    fs::copy_file(vault.database_files()[0], copy);
    const Connection db = open_raw(copy, key);
    return db ? raw_text(db.get(), "SELECT count(*) FROM t") : std::nullopt;
}

// Inserts `count` rows of `bytes` random bytes each, one commit per row; answers the most pages the log held after
// any of those commits.
int insert_blobs(Vault& vault, const std::string& handle, int count, std::int64_t bytes)
{
    int most = 0;
    for (int i = 0; i < count; ++i) {
        const std::array<SqlValue, 1> size{SqlValue::integer(bytes)};
        EXPECT_TRUE(vault.run(handle, "INSERT INTO t(v) VALUES (randomblob(?))", size));
        // The size is taken after each commit because a checkpoint may shorten the log during the
        // loop, so the size at the end can be below the highest one.
        most = std::max(most, vault.log_pages());
    }
    return most;
}

// Lets a test tell rows that are committed but still in the log from rows already moved into the
// database file.
class VaultCheckpoints : public VaultStatements {
protected:
    void SetUp() override
    {
        VaultStatements::SetUp();
        // The creation of t is still in the log at this point. Moving it first gives each test an
        // empty log and a database file that can already answer "0" by itself.
        ASSERT_TRUE(vault().checkpoint());
        ASSERT_EQ(rows_in_file(), "0");
    }

    std::optional<std::string> rows_in_file() { return rows_in_database_file(vault(), temp.path(), key()); }
    const std::string& key() { return *fixture.keyring->key; }
};

TEST_F(VaultCheckpoints, CommitsStayInTheLogUntilACheckpointMovesThemIntoTheDatabase)
{
    // 100 rows of 48 KiB: more than the 1000 pages at which the engine would have checkpointed inside a commit.
    const int most = insert_blobs(vault(), handle, 100, 48 * 1024);
    // 48 KiB is 12 pages of 4096 bytes, so 100 rows need at least 1200 pages. The equal sizes on
    // the next line show that the log was not shortened on the way.
    EXPECT_GT(most, 1000);
    EXPECT_EQ(vault().log_pages(), most);
    EXPECT_EQ(rows_in_file(), "0");

    ASSERT_TRUE(vault().checkpoint());
    EXPECT_EQ(vault().log_pages(), 0);
    EXPECT_EQ(rows_in_file(), "100");
    // With every page moved, the next commit writes the log from its beginning again.
    (void)insert_blobs(vault(), handle, 1, 16);
    EXPECT_GT(vault().log_pages(), 0);
    // A commit this small writes a few pages. Had it been added behind the old ones, the count
    // would be above 1000.
    EXPECT_LT(vault().log_pages(), 10);
}

TEST_F(VaultCheckpoints, ACheckpointLeavesTheGuardsMarkAsItWas)
{
    struct Case {
        std::string name;
        std::function<void()> write_between; // after the mark is read, before the checkpoint
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing else writes", [] {}, "ok"},
        {"another connection commits",
            [&] {
                const Connection other = open_raw(vault().database_files()[0], key());
                ASSERT_EQ(sqlite3_exec(other.get(), "INSERT INTO t(v) VALUES ('other')", nullptr, nullptr, nullptr),
                    SQLITE_OK);
            },
            "STALE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)insert_blobs(vault(), handle, 3, 100);
        const ChangeMark mark = read_mark(vault(), handle);
        c.write_between();
        // The checkpoint falls between reading the mark and using it. It changes no rows, so it
        // must not make the mark stale, and in the second case it must not hide the other
        // connection's commit either.
        ASSERT_TRUE(vault().checkpoint());
        // Confirms that the checkpoint really emptied the log; otherwise the rest of the case
        // would say nothing about its effect.
        ASSERT_EQ(vault().log_pages(), 0);
        const std::vector<std::int64_t> kept = ids();
        // The other rows get low ids from SQLite, so 1000 and the ids after it are free and can be
        // deleted as a group at the end of the case.
        auto done = vault().guarded_batch(handle, inserts({1000}), std::nullopt, mark);
        ASSERT_EQ(outcome(done), c.expected);
        if (!done) {
            EXPECT_EQ(ids(), kept);
            // A refused batch answers no mark, so there is nothing to carry on with.
            continue;
        }
        // The answered mark holds across a checkpoint too, the one after the log began again included.
        ChangeMark next = done->mark;
        for (std::int64_t id = 1001; id <= 1003; ++id) {
            ASSERT_TRUE(vault().checkpoint());
            EXPECT_EQ(read_mark(vault(), handle), next);
            auto again = vault().guarded_batch(handle, inserts({id}), std::nullopt, next);
            ASSERT_EQ(outcome(again), "ok");
            next = again->mark;
        }
        // Without this, the next case's rows would get ids from 1004 on, since SQLite continues
        // from the highest id in the table, and 1000 would already be taken.
        ASSERT_TRUE(vault().execute(handle, "DELETE FROM t WHERE id >= 1000"));
    }
}

TEST_F(VaultCheckpoints, ACheckpointWaitsUntilThePagesTransactionEnds)
{
    (void)insert_blobs(vault(), handle, 2, 100);
    const int committed = vault().log_pages();
    ASSERT_TRUE(vault().execute(handle, "BEGIN"));
    (void)insert_blobs(vault(), handle, 1, 100);
    ASSERT_TRUE(vault().checkpoint());
    // The checkpoint answered success but moved nothing while the transaction was open. The count
    // equals the size before BEGIN, so the uncommitted row is not part of it.
    EXPECT_EQ(vault().log_pages(), committed);
    EXPECT_EQ(rows_in_file(), "0");
    // The transaction is still the page's to finish or undo.
    ASSERT_TRUE(vault().execute(handle, "ROLLBACK"));
    EXPECT_EQ(ids().size(), 2u);

    ASSERT_TRUE(vault().checkpoint());
    EXPECT_EQ(vault().log_pages(), 0);
    // The same call now moves the log, and the file holds the two committed rows without the one
    // rolled back.
    EXPECT_EQ(rows_in_file(), "2");
}

TEST_F(VaultCheckpoints, WithoutCheckpointsTheLogStaysBelowItsBackstop)
{
    // 48 commits of 1 MiB (about 256 pages each) would put 12,000 pages in the log.
    const int most = insert_blobs(vault(), handle, 48, 1024 * 1024);
    // Two bounds hold the log in place: it grows past half the backstop, so it is not moved
    // needlessly early, and it stays below the backstop although no checkpoint is asked for.
    EXPECT_GT(most, log_pages_backstop / 2);
    EXPECT_LT(most, log_pages_backstop);
    const auto in_file = rows_in_file();
    ASSERT_TRUE(in_file);
    // At about 256 pages a row, the backstop divided by 256 is roughly the number of rows in one
    // full log. At least that many must have reached the database file without an explicit
    // checkpoint.
    EXPECT_GE(std::stoi(*in_file), log_pages_backstop / 256);
}

TEST_F(VaultCheckpoints, ABulkCommitMovesTheLogIntoTheDatabaseBeforeItAnswers)
{
    (void)insert_blobs(vault(), handle, 3, 1000);
    const int small = vault().log_pages();
    ASSERT_GT(small, 0);
    // Just below the bulk size the commit leaves its pages in the log; at it, the log is moved.
    (void)insert_blobs(vault(), handle, 1, (bulk_commit_pages - 100) * 4096);
    // The row's bytes fill bulk_commit_pages - 100 pages. The expected growth is set another 100
    // lower, so the exact number of pages written does not matter.
    EXPECT_GT(vault().log_pages(), small + bulk_commit_pages - 200);
    EXPECT_EQ(rows_in_file(), "0");
    (void)insert_blobs(vault(), handle, 1, bulk_commit_pages * 4096);
    EXPECT_EQ(vault().log_pages(), 0);
    // Three small rows, the one just below the bulk size and the bulk row make five, so the whole
    // log was moved and not just the last commit.
    EXPECT_EQ(rows_in_file(), "5");
}

TEST_F(VaultCheckpoints, ClosingMovesTheLogIntoTheDatabase)
{
    (void)insert_blobs(vault(), handle, 5, 10'000);
    ASSERT_GT(vault().log_pages(), 0);
    ASSERT_TRUE(vault().close(handle));
    EXPECT_EQ(vault().log_pages(), 0);
    const fs::path log = vault().database_files()[1];
    // Entry 1 of the list is the log. SQLite normally deletes it when the last connection closes,
    // and an empty file left behind is accepted as well.
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
    // This works on a closed vault because the file list and the key in the keyring do not depend
    // on an open handle.
    EXPECT_EQ(rows_in_file(), "5");
}

} // namespace
} // namespace vault_core::testing
