#include "vault-core/vault.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "shell/core/hex.hpp"
#include "vault-core/path_guard.hpp"
#include "vault-core/search_rank.hpp"
#include "vault-core/search_snippet.hpp"
#include "vault-core/sql_guard.hpp"

namespace vault_core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view database_file_name = "vault.sqlite3";
constexpr std::array<std::string_view, 4> database_file_suffixes = {"", "-wal", "-shm", "-journal"};
constexpr int busy_timeout_ms = 5000;
constexpr std::size_t key_random_bytes = 32;
constexpr std::size_t key_hex_chars = 2 * key_random_bytes;
constexpr const char* main_schema = "main";

// Runs before the guard is installed, because the guard denies every one of these pragmas.
constexpr std::string_view connection_pragmas =
    "PRAGMA cipher_log_level = ERROR; PRAGMA cipher_memory_security = ON; PRAGMA temp_store = MEMORY; "
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

// A key the vault accepts: 64 digits of either case.
bool is_hex_key(const SecretBytes& key)
{
    const std::string_view text = key.text();
    return text.size() == key_hex_chars && std::all_of(text.begin(), text.end(), shell::is_hex_digit);
}

// Fills the buffer from the kernel's random source; false when it cannot.
bool fill_random(SecretBytes& buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Two lower-case hexadecimal digits per byte, in byte order, written straight into wiped memory.
SecretBytes to_lower_hex(const SecretBytes& bytes)
{
    SecretBytes hex(bytes.size() * 2);
    shell::hex_encode_into(bytes.bytes(), std::span(hex.data(), hex.size()));
    return hex;
}

// Reads the single row of a statement compiled before the guard exists; false when it yields none.
bool step_one_row(sqlite3* db, std::string_view sql, const auto& check_row)
{
    auto statement = prepare_single(db, sql);
    return statement && sqlite3_step(statement->get()) == SQLITE_ROW && check_row(statement->get());
}

bool has_cipher(sqlite3* db)
{
    // An engine built without the codec answers this pragma with no row at all.
    return step_one_row(db, "PRAGMA cipher_version", [](sqlite3_stmt* statement) {
        const unsigned char* version = sqlite3_column_text(statement, 0);
        return version && version[0] != '\0';
    });
}

bool key_opens_database(sqlite3* db)
{
    // The first read of the schema is where a wrong key shows: the page does not decrypt.
    return step_one_row(db, "SELECT count(*) FROM sqlite_master",
        [](sqlite3_stmt* statement) { return sqlite3_column_type(statement, 0) == SQLITE_INTEGER; });
}

// Below this much free space the engine cannot even make its shared-memory file (32 KiB) for a read.
constexpr unsigned long long low_space_bytes = 64 * 1024;

// Whether the file system holding the directory has (next to) no room left. The engine reports a full disk
// as "full" only when a write to the database runs out; making its companion files then fails as an I/O error.
bool no_space_left(const fs::path& dir)
{
    struct statvfs status { };
    if (::statvfs(dir.c_str(), &status) != 0)
        return false;
    // The superuser may use the blocks reserved for it as well.
    const unsigned long long blocks = ::geteuid() == 0 ? status.f_bfree : status.f_bavail;
    return blocks * status.f_frsize < low_space_bytes;
}

// Runs the engine's quick integrity check with the guard lifted (it denies the pragma); false when the check
// fails or finds damage. The codec answers every read after a page that failed to decrypt with "no memory".
bool passes_integrity_check(sqlite3* db, const GuardMode* mode)
{
    if (sqlite3_set_authorizer(db, nullptr, nullptr) != SQLITE_OK)
        return false;
    const bool intact = step_one_row(db, "PRAGMA quick_check(1)", [](sqlite3_stmt* statement) {
        const unsigned char* verdict = sqlite3_column_text(statement, 0);
        return verdict && std::string_view(reinterpret_cast<const char*>(verdict)) == "ok";
    });
    return authorize(db, mode) && intact;
}

// What the engine's last failure on the connection says about its cause, for the failures the user can act on:
// a full disk, a damaged file, a file system that refuses the vault's files. Any other failure stays as given.
VaultError cause_of(sqlite3* db, const fs::path& dir, VaultError otherwise)
{
    switch (sqlite3_extended_errcode(db) & 0xff) {
    case SQLITE_FULL:
        return VaultError::DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return VaultError::CORRUPT;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return no_space_left(dir) ? VaultError::DISK_FULL : VaultError::IO;
    default:
        return otherwise;
    }
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A lone VACUUM, in any letter case, with white space around it and semicolons after it. VACUUM with a
// schema name or INTO a file is not, and meets the guard in normal mode.
bool is_lone_vacuum(std::string_view sql)
{
    std::string_view text = trim(sql);
    while (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    text = trim(text);
    constexpr std::string_view vacuum = "VACUUM";
    return text.size() == vacuum.size() && std::equal(text.begin(), text.end(), vacuum.begin(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

// The guard's mode for the length of a scope; normal mode again when the scope ends, however it ends.
class GuardModeScope {
public:
    GuardModeScope(GuardMode& mode, GuardMode during)
        : m_mode(mode)
    {
        m_mode = during;
    }
    GuardModeScope(const GuardModeScope&) = delete;
    GuardModeScope& operator=(const GuardModeScope&) = delete;
    ~GuardModeScope() { m_mode = GuardMode::Normal; }

private:
    GuardMode& m_mode;
};

VaultResult<void> check_bindable_all(std::span<const SqlValue> values)
{
    for (const SqlValue& value : values) {
        if (auto bindable = check_bindable(value); !bindable)
            return bindable;
    }
    return {};
}

} // namespace

Vault::Vault(fs::path dir, std::unique_ptr<SecretStore> secrets)
    : m_dir(std::move(dir))
    , m_secrets(std::move(secrets))
{
}

std::array<fs::path, 4> Vault::database_files() const
{
    std::array<fs::path, 4> files;
    for (std::size_t i = 0; i < files.size(); ++i)
        files[i] = m_dir / (std::string(database_file_name) + std::string(database_file_suffixes[i]));
    return files;
}

VaultResult<void> Vault::prepare_directory() const
{
    auto presence = check_entry(m_dir, EntryType::Directory);
    if (!presence)
        return shell::fail(presence.error());
    if (*presence == Presence::Missing) {
        std::error_code error;
        fs::create_directories(m_dir, error);
        if (error)
            return shell::fail(VaultError::IO);
    }
    if (auto restricted = restrict(m_dir, EntryType::Directory); !restricted)
        return restricted;
    for (const fs::path& file : database_files()) {
        auto file_presence = check_entry(file, EntryType::File);
        if (!file_presence)
            return shell::fail(file_presence.error());
        if (*file_presence == Presence::Exists) {
            if (auto restricted = restrict(file, EntryType::File); !restricted)
                return restricted;
        }
    }
    return {};
}

VaultResult<SecretBytes> Vault::load_or_create_key(bool database_exists)
{
    auto loaded = m_secrets->load();
    if (!loaded)
        return shell::fail(loaded.error());
    if (*loaded)
        return std::move(**loaded);
    // Files without a key cannot be opened; making a new key here would hide that they are lost.
    if (database_exists)
        return shell::fail(VaultError::MISSING_KEY);

    SecretBytes random(key_random_bytes);
    if (!fill_random(random))
        return shell::fail(VaultError::SECURE_STORAGE);
    SecretBytes key = to_lower_hex(random);
    // Stored before the database exists, so a database never outlives the only copy of its key.
    if (auto created = m_secrets->create(key); !created)
        return shell::fail(created.error());
    return key;
}

VaultResult<std::string> Vault::open()
{
    if (m_conn)
        return shell::fail(VaultError::ALREADY_OPEN);
    if (auto prepared = prepare_directory(); !prepared)
        return shell::fail(prepared.error());

    bool database_exists = false;
    for (const fs::path& file : database_files()) {
        auto presence = check_entry(file, EntryType::File);
        if (!presence)
            return shell::fail(presence.error());
        database_exists = database_exists || *presence == Presence::Exists;
    }

    auto key = load_or_create_key(database_exists);
    if (!key)
        return shell::fail(key.error());
    if (!is_hex_key(*key))
        return shell::fail(VaultError::INVALID_KEY);

    sqlite3* raw = nullptr;
    const fs::path database = database_files()[0];
    const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection conn(raw);
    // A file that cannot be opened is no sign of a lost vault: the folder or the disk refuses it.
    if (opened != SQLITE_OK)
        return shell::fail(conn ? cause_of(conn.get(), m_dir, VaultError::IO) : VaultError::IO);
    if (sqlite3_extended_result_codes(conn.get(), 1) != SQLITE_OK ||
        sqlite3_busy_timeout(conn.get(), busy_timeout_ms) != SQLITE_OK)
        return shell::fail(VaultError::OPEN_FAILED);

    // The key text is the passphrase, exactly as "PRAGMA key = '<key>'" would pass it, but without
    // copying the key into SQL text that the engine keeps and frees unwiped.
    if (sqlite3_key_v2(conn.get(), main_schema, key->data(), static_cast<int>(key->size())) != SQLITE_OK)
        return shell::fail(VaultError::OPEN_FAILED);
    if (!has_cipher(conn.get()))
        return shell::fail(VaultError::OPEN_FAILED);
    // A wrong key and a file that is no vault both answer "not a database"; a full disk or a refusing file system
    // fail the same read with their own causes, and the vault is then not lost.
    if (!key_opens_database(conn.get())) {
        const int failure = sqlite3_extended_errcode(conn.get()) & 0xff;
        return shell::fail(
            failure == SQLITE_NOTADB ? VaultError::OPEN_FAILED : cause_of(conn.get(), m_dir, VaultError::OPEN_FAILED));
    }

    if (!run_batch(conn.get(), connection_pragmas) || sqlite3_busy_timeout(conn.get(), busy_timeout_ms) != SQLITE_OK)
        return shell::fail(cause_of(conn.get(), m_dir, VaultError::SQL));
    m_guard_mode = GuardMode::Normal;
    if (!add_search_rank(conn.get()) || !add_search_snippets(conn.get()) || !authorize(conn.get(), &m_guard_mode))
        return shell::fail(VaultError::SQL);
    // Replaces the engine's automatic checkpoint, which ran inside a commit about every 50 saves and made that save
    // wait for a copy of the log and a sync of the database (up to 80 ms); the owner checkpoints when the vault is
    // quiet instead.
    sqlite3_wal_hook(conn.get(), &Vault::on_log_commit, this);
    m_log_pages = 0;

    // The engine made new files with its default mode; links are followed here, as the engine does.
    for (const fs::path& file : database_files()) {
        struct stat status { };
        if (::stat(file.c_str(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            return shell::fail(VaultError::IO);
        }
        if (auto restricted = restrict(file, EntryType::File); !restricted)
            return shell::fail(restricted.error());
    }

    if (m_generation == std::numeric_limits<std::uint64_t>::max())
        return shell::fail(VaultError::CLOSED);
    ++m_generation;
    m_conn = std::move(conn);
    return std::to_string(m_generation);
}

VaultError Vault::explain(sqlite3* db, VaultError failure) const
{
    if (failure != VaultError::SQL)
        return failure;
    const VaultError cause = cause_of(db, m_dir, failure);
    if (cause != VaultError::SQL)
        return cause;
    // A page that failed to decrypt poisons every later read with "no memory"; only a check tells the two apart.
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_NOMEM && !passes_integrity_check(db, &m_guard_mode))
        return VaultError::CORRUPT;
    return failure;
}

int Vault::on_log_commit(void* vault, sqlite3* conn, const char* schema, int pages)
{
    auto* self = static_cast<Vault*>(vault);
    if (std::string_view(schema) != main_schema)
        return SQLITE_OK;
    ++self->m_log_commits;
    // A log that was wholly moved begins again, so a count below the last one is all this commit's.
    const int written = pages >= self->m_log_pages ? pages - self->m_log_pages : pages;
    self->m_log_pages = pages;
    // The commit is already in the log; a failed checkpoint here leaves the log for the next one and fails nothing.
    if (written >= bulk_commit_pages || pages >= log_pages_backstop)
        (void)self->move_log(conn);
    return SQLITE_OK;
}

int Vault::move_log(sqlite3* conn)
{
    int in_log = 0;
    int moved = 0;
    const int code = sqlite3_wal_checkpoint_v2(conn, main_schema, SQLITE_CHECKPOINT_PASSIVE, &in_log, &moved);
    // When every page was moved, the next commit starts the log again from its beginning.
    if (code == SQLITE_OK)
        m_log_pages = moved >= in_log ? 0 : in_log;
    return code;
}

VaultResult<void> Vault::checkpoint()
{
    if (!m_conn || sqlite3_get_autocommit(m_conn.get()) == 0)
        return {};
    if (move_log(m_conn.get()) != SQLITE_OK)
        return shell::fail(explain(m_conn.get(), VaultError::SQL));
    return {};
}

VaultResult<sqlite3*> Vault::db(std::string_view handle) const
{
    if (!m_conn || handle != std::to_string(m_generation))
        return shell::fail(VaultError::CLOSED);
    return m_conn.get();
}

VaultResult<Rows> Vault::query(std::string_view handle, std::string_view sql, std::span<const SqlValue> values)
{
    if (auto bindable = check_bindable_all(values); !bindable)
        return shell::fail(bindable.error());
    auto conn = db(handle);
    if (!conn)
        return shell::fail(conn.error());
    return query_on(*conn, sql, values, false);
}

VaultResult<Rows> Vault::query_on(sqlite3* conn, std::string_view sql, std::span<const SqlValue> values, bool read_only)
{
    auto statement = m_statements.acquire(conn, sql);
    if (!statement)
        return shell::fail(explain(conn, statement.error()));
    if (auto bound = bind_values(statement->get(), values); !bound)
        return shell::fail(bound.error());
    if (read_only && !sqlite3_stmt_readonly(statement->get()))
        return shell::fail(VaultError::SQL);
    auto rows = collect_rows(statement->get());
    if (!rows)
        return shell::fail(explain(conn, rows.error()));
    return rows;
}

VaultResult<void> Vault::run(std::string_view handle, std::string_view sql, std::span<const SqlValue> values)
{
    if (auto bindable = check_bindable_all(values); !bindable)
        return bindable;
    auto conn = db(handle);
    if (!conn)
        return shell::fail(conn.error());
    return run_on(*conn, sql, values);
}

VaultResult<void> Vault::run_on(sqlite3* conn, std::string_view sql, std::span<const SqlValue> values)
{
    auto statement = m_statements.acquire(conn, sql);
    if (!statement)
        return shell::fail(explain(conn, statement.error()));
    if (auto bound = bind_values(statement->get(), values); !bound)
        return bound;
    // run is for statements without rows. A writing statement with result columns (INSERT ... RETURNING)
    // does all its writes on the first step and commits them, so it is refused before that step instead
    // of reporting a failure for work that was done. A read-only one changes nothing and is stepped.
    if (sqlite3_column_count(statement->get()) > 0 && !sqlite3_stmt_readonly(statement->get()))
        return shell::fail(VaultError::SQL);
    if (sqlite3_step(statement->get()) != SQLITE_DONE)
        return shell::fail(explain(conn, VaultError::SQL));
    return {};
}

shell::Result<std::optional<Rows>, BatchFailure> Vault::batch(std::string_view handle,
    std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read, BatchKind kind)
{
    auto done = batch_with(handle, statements, read, std::nullopt, kind);
    if (!done)
        return shell::fail(done.error());
    return std::move(done->rows);
}

shell::Result<GuardedBatchAnswer, BatchFailure> Vault::guarded_batch(std::string_view handle,
    std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read, const ChangeMark& since,
    BatchKind kind)
{
    return batch_with(handle, statements, read, since, kind);
}

VaultResult<void> Vault::set_synchronous(sqlite3* conn, std::string_view level)
{
    // The engine applies this pragma while compiling it, so it is compiled afresh each time and never cached.
    const GuardModeScope sync_mode(m_guard_mode, GuardMode::Sync);
    if (auto set = run_batch(conn, "PRAGMA synchronous = " + std::string(level)); !set)
        return shell::fail(explain(conn, set.error()));
    return {};
}

VaultResult<ChangeMark> Vault::change_mark(sqlite3* conn)
{
    auto statement = m_statements.acquire(conn, "SELECT total_changes(), data_version FROM pragma_data_version");
    if (!statement)
        return shell::fail(explain(conn, statement.error()));
    if (sqlite3_step(statement->get()) != SQLITE_ROW)
        return shell::fail(explain(conn, VaultError::SQL));
    return ChangeMark{sqlite3_column_int64(statement->get(), 0), sqlite3_column_int64(statement->get(), 1)};
}

shell::Result<GuardedBatchAnswer, BatchFailure> Vault::batch_with(std::string_view handle,
    std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read,
    const std::optional<ChangeMark>& since, BatchKind kind)
{
    const auto failure = [](VaultError error, std::optional<std::size_t> statement = std::nullopt) {
        return shell::fail(BatchFailure{error, statement});
    };
    if (statements.size() > max_batch_statements)
        return failure(VaultError::INVALID_VALUE);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (auto bindable = check_bindable_all(statements[i].values); !bindable)
            return failure(bindable.error(), i);
    }
    const std::size_t read_index = statements.size();
    if (read) {
        if (auto bindable = check_bindable_all(read->values); !bindable)
            return failure(bindable.error(), read_index);
    }
    auto conn = db(handle);
    if (!conn)
        return failure(conn.error());
    if (statements.empty() && !read && !since)
        return GuardedBatchAnswer{};

    // Inside the page's transaction the batch commits with it, and that commit syncs the log.
    if (kind == BatchKind::Durable || sqlite3_get_autocommit(*conn) == 0)
        return batch_in_savepoint(*conn, statements, read, since);
    // A connection that cannot lower it commits this batch as a durable one.
    if (!set_synchronous(*conn, "NORMAL"))
        return batch_in_savepoint(*conn, statements, read, since);
    auto done = batch_in_savepoint(*conn, statements, read, since);
    if (!set_synchronous(*conn, "FULL")) {
        // Every later commit, saves included, would skip the sync of the log. Closing loses nothing committed; the
        // batch's answer stands, as it was kept.
        (void)close_current();
    }
    return done;
}

shell::Result<GuardedBatchAnswer, BatchFailure> Vault::batch_in_savepoint(sqlite3* conn,
    std::span<const BatchStatement> statements, const std::optional<BatchStatement>& read,
    const std::optional<ChangeMark>& since)
{
    const auto failure = [](VaultError error, std::optional<std::size_t> statement = std::nullopt) {
        return shell::fail(BatchFailure{error, statement});
    };
    const std::size_t read_index = statements.size();
    // A savepoint is a transaction of its own outside one, and a part of the page's transaction inside one.
    const bool inside_transaction = sqlite3_get_autocommit(conn) == 0;
    if (auto opened = run_batch(conn, "SAVEPOINT vault_batch"); !opened)
        return failure(explain(conn, opened.error()));
    std::optional<BatchFailure> failed;
    GuardedBatchAnswer answer;
    if (since) {
        // Read before the first write, in the batch's own transaction: no other connection commits between this
        // read and the batch's commit without the batch failing, so the count of their commits stays the one read.
        auto current = change_mark(conn);
        if (!current)
            failed = BatchFailure{current.error(), std::nullopt};
        else if (*current != *since)
            failed = BatchFailure{VaultError::STALE, std::nullopt};
        else
            answer.mark.data_version = current->data_version;
    }
    {
        // The cache keeps statements apart by mode, so none compiled in normal mode runs here.
        const GuardModeScope batch_mode(m_guard_mode, GuardMode::Batch);
        for (std::size_t i = 0; !failed && i < statements.size(); ++i) {
            if (auto ran = run_on(conn, statements[i].sql, statements[i].values); !ran)
                failed = BatchFailure{ran.error(), i};
        }
        if (!failed && read) {
            if (auto rows = query_on(conn, read->sql, read->values, true); rows)
                answer.rows = std::move(*rows);
            else
                failed = BatchFailure{rows.error(), read_index};
        }
    }
    if (!failed) {
        auto released = run_batch(conn, "RELEASE vault_batch");
        if (released) {
            // Counted after the commit: the full-text index writes the terms it held back while committing.
            answer.mark.changes = sqlite3_total_changes64(conn);
            return answer;
        }
        failed = BatchFailure{explain(conn, released.error()), std::nullopt};
    }

    // Undo everything the batch did. After a full disk or an I/O error the engine may already have rolled the
    // whole transaction back, and then nothing is left to undo.
    if (sqlite3_get_autocommit(conn) == 0) {
        const bool undone = run_batch(conn, "ROLLBACK TO vault_batch") && run_batch(conn, "RELEASE vault_batch");
        if (!undone && !inside_transaction)
            (void)run_batch(conn, "ROLLBACK");
    }
    return shell::fail(*failed);
}

VaultResult<void> Vault::execute(std::string_view handle, std::string_view sql)
{
    auto conn = db(handle);
    if (!conn)
        return shell::fail(conn.error());
    if (!is_lone_vacuum(sql)) {
        if (auto ran = run_batch(*conn, sql); !ran)
            return shell::fail(explain(*conn, ran.error()));
        return {};
    }

    // VACUUM attaches a temporary copy of the database, which the guard admits only in VACUUM mode.
    const auto vacuumed = [&] {
        const GuardModeScope vacuum_mode(m_guard_mode, GuardMode::Vacuum);
        return run_batch(*conn, "VACUUM");
    }();
    const VaultError vacuum_failure = vacuumed ? VaultError::SQL : explain(*conn, vacuumed.error());
    if (!vacuumed)
        return shell::fail(vacuum_failure);
    return {};
}

VaultResult<void> Vault::close(std::string_view handle)
{
    if (auto conn = db(handle); !conn)
        return shell::fail(conn.error());
    // From here the vault is closed whatever follows; a failure below still drops the connection.
    Connection conn = std::move(m_conn);
    m_statements.clear();
    if (!sqlite3_get_autocommit(conn.get()) && !run_batch(conn.get(), "ROLLBACK"))
        return shell::fail(VaultError::SQL);
    // Every statement of ours is finalized by now (the kept ones just above). Statements still open belong to
    // virtual-table modules (FTS5 keeps some per table), which finalize them when the close disconnects them;
    // finalizing them here first would free them twice.
    sqlite3* raw = conn.release();
    if (sqlite3_close(raw) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return shell::fail(VaultError::SQL);
    }
    return {};
}

VaultResult<void> Vault::close_current()
{
    if (!m_conn)
        return {};
    return close(std::to_string(m_generation));
}

VaultResult<void> Vault::discard()
{
    if (auto closed = close_current(); !closed)
        return closed;
    if (auto prepared = prepare_directory(); !prepared)
        return prepared;
    if (auto removed = remove_media_directory(m_dir); !removed)
        return removed;
    for (const fs::path& file : database_files()) {
        auto presence = check_entry(file, EntryType::File);
        if (!presence)
            return shell::fail(presence.error());
        if (*presence == Presence::Exists && ::unlink(file.c_str()) != 0)
            return shell::fail(VaultError::IO);
    }
    return m_secrets->clear();
}

VaultResult<void> Vault::media_write(std::string_view handle, std::string_view id, std::span<const std::uint8_t> bytes)
{
    if (auto conn = db(handle); !conn)
        return shell::fail(conn.error());
    return write_media(m_dir, id, bytes);
}

VaultResult<std::optional<Bytes>> Vault::media_read(std::string_view handle, std::string_view id)
{
    if (auto conn = db(handle); !conn)
        return shell::fail(conn.error());
    return read_media(m_dir, id);
}

VaultResult<void> Vault::media_delete(std::string_view handle, std::span<const std::string> ids)
{
    if (auto conn = db(handle); !conn)
        return shell::fail(conn.error());
    return delete_media(m_dir, ids);
}

VaultResult<void> Vault::media_retain(std::string_view handle, std::span<const std::string> keep)
{
    if (auto conn = db(handle); !conn)
        return shell::fail(conn.error());
    return retain_media(m_dir, keep);
}

VaultResult<std::vector<MediaEntry>> Vault::media_entries() const
{
    return list_media(m_dir);
}

} // namespace vault_core
