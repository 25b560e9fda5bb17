#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault-core/media_store.hpp"
#include "vault-core/secret_store.hpp"
#include "vault-core/sql_guard.hpp"
#include "vault-core/sql_value.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/statement_cache.hpp"
#include "vault-core/vault_error.hpp"

namespace vault_core {

// One statement of a batch: its text and the values bound to it, as `Vault::run` takes them.
struct BatchStatement {
    std::string sql;
    std::vector<SqlValue> values;
};

// Why a batch failed: the vault's code and, when a statement of the batch caused it, that statement's index
// (from 0). A failure outside the statements (a stale handle, the commit itself) names none.
struct BatchFailure {
    VaultError error;
    std::optional<std::size_t> statement;
};

// The vault's change mark: the connection's count of changed rows (the engine's total_changes()) and its count of
// commits by other connections (data_version). Every write moves one of them, so while a mark stays equal nothing
// in the vault was written; a write that was undone moves it all the same.
struct ChangeMark {
    std::int64_t changes = 0;
    std::int64_t data_version = 0;

    friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
};

// What a guarded batch answers: the rows of its read, when it had one, and the vault's mark once the batch is kept.
struct GuardedBatchAnswer {
    std::optional<Rows> rows;
    ChangeMark mark;
};

// What a batch writes, which decides whether its commit waits for the disk.
enum class BatchKind : std::uint8_t {
    // The user's work, the sync's state, anything the vault alone holds: the commit answers once the log is synced.
    Durable,
    // Only a copy of what the service holds and gives again (a fetched note's body). Outside a transaction the page
    // began, the commit answers once the log is written, without syncing it: a crash of the process keeps it, and the
    // next synced commit or checkpoint syncs the log up to it. A power failure before that loses this batch and any
    // other such batch after the last synced commit, whole (the log ends at its last whole commit), and never
    // anything committed before it.
    Refetchable,
};

// The most statements one batch may hold.
inline constexpr std::size_t max_batch_statements = 1000;

// How many compiled statements a connection keeps for reuse; past it, the one used longest ago goes.
inline constexpr std::size_t cached_statements = 64;

// A commit that itself writes this many pages to the write-ahead log (4 MiB: a bulk write such as a full sync, never a
// note's save) moves the log into the database before it answers; it is a long wait already, and the small writes
// after it then do not wait behind a long checkpoint.
inline constexpr int bulk_commit_pages = 1000;
// Past this many pages in the log (about 32 MiB) the commit that reached it moves the log into the database itself.
// The owner checkpoints long before, off the commit's path; this only bounds the log when it does not.
inline constexpr int log_pages_backstop = 8000;

// The offline vault: one SQLCipher database and a media directory inside one directory, with the
// database key kept by a SecretStore. It has no lock and no thread: its single owner serialises every
// call, and a connection may move between threads from one call to the next.
//
// A handle is the decimal text of the generation (the number of successful opens) after the open that
// made the connection. Generations only grow, so a closed handle never becomes valid again in this run.
class Vault {
public:
    Vault(std::filesystem::path dir, std::unique_ptr<SecretStore> secrets);
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;
    Vault(Vault&&) = delete;
    Vault& operator=(Vault&&) = delete;
    ~Vault() = default;

    // Opens the database (creating it and its key when neither exists) and returns the new handle.
    [[nodiscard]] VaultResult<std::string> open();
    // Runs one statement and returns all its rows.
    [[nodiscard]] VaultResult<Rows> query(
        std::string_view handle, std::string_view sql, std::span<const SqlValue> values);
    // Runs one statement that yields no rows.
    [[nodiscard]] VaultResult<void> run(
        std::string_view handle, std::string_view sql, std::span<const SqlValue> values);
    // Runs the statements in order as one transaction, each under the rules of `run`; all or nothing. Inside a
    // transaction the page began, the batch is a savepoint of it. No statement of a batch may begin, end or
    // split a transaction. With `read`, a statement that only reads runs last in the same transaction and its
    // rows are the answer (a failure of it names the index after the last statement, and undoes the batch);
    // without, the answer is no rows at all.
    [[nodiscard]] shell::Result<std::optional<Rows>, BatchFailure> batch(std::string_view handle,
        std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read = std::nullopt,
        BatchKind kind = BatchKind::Durable);
    // `batch`, run only while the vault's mark is still `since`: it is checked inside the batch's transaction before
    // the first statement, and when it moved nothing runs and the batch fails with "STALE" (naming no statement).
    // Answers, with the rows, the mark after the batch's commit, which the next guarded batch may give as `since`.
    [[nodiscard]] shell::Result<GuardedBatchAnswer, BatchFailure> guarded_batch(std::string_view handle,
        std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read, const ChangeMark& since,
        BatchKind kind = BatchKind::Durable);
    // Runs one or more statements without values; a lone VACUUM takes the guarded VACUUM path.
    [[nodiscard]] VaultResult<void> execute(std::string_view handle, std::string_view sql);
    // Moves the committed pages of the write-ahead log into the database, waiting for nobody (a passive checkpoint).
    // It changes no row, so the vault's mark stays. Does nothing while closed or inside a transaction the page began,
    // whose statements it must not come between; the log then stays for a later call. A commit is durable without
    // it: the log is synced at every durable commit (which syncs the refetchable commits before it too), and the
    // engine checkpoints what is left when the connection closes.
    [[nodiscard]] VaultResult<void> checkpoint();
    // Pages in the write-ahead log since a checkpoint last moved all of it; 0 while closed.
    [[nodiscard]] int log_pages() const { return m_conn ? m_log_pages : 0; }
    // Commits written to the log since the vault was made; it only grows.
    [[nodiscard]] std::uint64_t log_commits() const { return m_log_commits; }
    // Closes the connection, rolling back an open transaction. The vault is closed even when this fails.
    [[nodiscard]] VaultResult<void> close(std::string_view handle);
    [[nodiscard]] VaultResult<void> close_current();
    // Closes, then removes the media, the database files and the key. The directory itself stays.
    [[nodiscard]] VaultResult<void> discard();

    // Creates the directory when missing and gives it and the existing database files owner-only modes.
    [[nodiscard]] VaultResult<void> prepare_directory() const;
    // "vault.sqlite3" and its "-wal", "-shm" and "-journal" companions, in that order.
    [[nodiscard]] std::array<std::filesystem::path, 4> database_files() const;

    [[nodiscard]] VaultResult<void> media_write(
        std::string_view handle, std::string_view id, std::span<const std::uint8_t> bytes);
    [[nodiscard]] VaultResult<std::optional<Bytes>> media_read(std::string_view handle, std::string_view id);
    [[nodiscard]] VaultResult<void> media_delete(std::string_view handle, std::span<const std::string> ids);
    // Keeps only the listed items; an empty list clears the store.
    [[nodiscard]] VaultResult<void> media_retain(std::string_view handle, std::span<const std::string> keep);
    [[nodiscard]] VaultResult<std::vector<MediaEntry>> media_entries() const;

private:
    // The open connection for a handle; "CLOSED" for a stale or never issued one.
    [[nodiscard]] VaultResult<sqlite3*> db(std::string_view handle) const;
    [[nodiscard]] VaultResult<SecretBytes> load_or_create_key(bool database_exists);
    // The body of `batch` and `guarded_batch`; with `since`, the batch is guarded and the answer carries a mark.
    [[nodiscard]] shell::Result<GuardedBatchAnswer, BatchFailure> batch_with(std::string_view handle,
        std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read,
        const std::optional<ChangeMark>& since, BatchKind kind);
    // The batch's savepoint on the open connection, from its opening to its release or undoing.
    [[nodiscard]] shell::Result<GuardedBatchAnswer, BatchFailure> batch_in_savepoint(sqlite3* conn,
        std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read,
        const std::optional<ChangeMark>& since);
    // Sets whether the connection's commits sync the log ("FULL") or only write it ("NORMAL"); outside a
    // transaction only (the engine refuses a change inside one).
    [[nodiscard]] VaultResult<void> set_synchronous(sqlite3* conn, std::string_view level);
    // The connection's mark, read by a statement, which inside a transaction begins its read of the database
    // first: the count of other connections' commits is then the one the transaction sees.
    [[nodiscard]] VaultResult<ChangeMark> change_mark(sqlite3* conn);
    // One statement without rows on the open connection (the body of `run`).
    [[nodiscard]] VaultResult<void> run_on(sqlite3* conn, std::string_view sql, std::span<const SqlValue> values);
    // One statement that only reads, with its rows, on the open connection (the body of `query`, and the read of a
    // batch when `read_only`).
    [[nodiscard]] VaultResult<Rows> query_on(
        sqlite3* conn, std::string_view sql, std::span<const SqlValue> values, bool read_only);
    // An engine failure ("SQL") told apart by its cause: "DISK_FULL", "CORRUPT" (the engine's answer, or a failed
    // integrity check when the codec answers "no memory"), "IO"; any other code is returned unchanged.
    [[nodiscard]] VaultError explain(sqlite3* db, VaultError failure) const;
    // The engine's call after each commit to the log, in place of its automatic checkpoint.
    static int on_log_commit(void* vault, sqlite3* conn, const char* schema, int pages);
    // A passive checkpoint of the connection, answering the engine's code; a complete one leaves no page to move. Runs
    // no statement, so the commit hook may call it.
    [[nodiscard]] int move_log(sqlite3* conn);

    std::filesystem::path m_dir; // the vault directory
    GuardMode m_guard_mode = GuardMode::Normal; // the mode the connection's SQL guard decides by
    Connection m_conn; // null while closed
    StatementCache m_statements{m_guard_mode, cached_statements}; // the connection's; emptied before it closes
    std::uint64_t m_generation = 0; // successful opens so far; never lowered
    std::unique_ptr<SecretStore> m_secrets; // keeps the database key
    int m_log_pages = 0; // pages in the log not yet moved into the database, as of the last commit or checkpoint
    std::uint64_t m_log_commits = 0; // commits to the log so far; never lowered
};

} // namespace vault_core
