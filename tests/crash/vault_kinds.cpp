// Vault transactions and media items under the crash runner.
#include <sqlite3.h>

#include <array>
#include <string>

#include "tests/crash/crash_runner.hpp"
#include "vault-core/secret_store.hpp"
#include "vault-core/vault.hpp"

namespace crash {

namespace {

namespace fs = std::filesystem;
using vault_core::SqlValue;
using vault_core::Vault;

constexpr std::string_view key_text = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::size_t media_items = 3;

// The key the vault would keep in the keyring, the same in the writer and in the checking process.
class FixedKey final : public vault_core::SecretStore {
public:
    vault_core::VaultResult<std::optional<vault_core::SecretBytes>> load() override
    {
        return std::optional(vault_core::SecretBytes::copy_of(key_text));
    }
    vault_core::VaultResult<void> create(const vault_core::SecretBytes&) override { return {}; }
    vault_core::VaultResult<void> clear() override { return {}; }
};

// The engine derives the page key from the key text with many rounds of PBKDF2 at every open; the runner opens
// the vault twice per kill, so it lowers the rounds for this process. Everything written is written as always.
void use_quick_key_derivation()
{
    static const bool done = [] {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "PRAGMA cipher_default_kdf_iter = 2", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return true;
    }();
    (void)done;
}

shell::Error failed(std::string_view what, vault_core::VaultError error)
{
    return {std::string(what) + ": " + std::string(vault_core::to_text(error))};
}

std::unique_ptr<Vault> make_vault(const fs::path& dir)
{
    use_quick_key_derivation();
    return std::make_unique<Vault>(dir / "offline-vault", std::make_unique<FixedKey>());
}

// --- vault transactions ----------------------------------------------------------------------------------
// Each transaction adds a note of a version-dependent size, drops notes more than 20 versions old and moves a
// counter to its version, so a torn or half-applied transaction shows as a gap, a wrong body or a wrong counter.

constexpr std::string_view schema = "CREATE TABLE IF NOT EXISTS notes(seq INTEGER PRIMARY KEY, body BLOB NOT NULL);"
                                    "CREATE TABLE IF NOT EXISTS counter(id INTEGER PRIMARY KEY, last INTEGER NOT NULL);"
                                    "INSERT OR IGNORE INTO counter VALUES (1, 0);";
constexpr std::int64_t kept_notes = 20;

std::size_t note_size(std::uint64_t sequence)
{
    return 16 + (sequence * 2654435761u) % 20000;
}

shell::Error write_transactions(const fs::path& dir, std::uint64_t first, const Reporter& reporter)
{
    auto vault = make_vault(dir);
    auto handle = vault->open();
    if (!handle)
        return failed("open", handle.error());
    if (auto made = vault->execute(*handle, schema); !made)
        return failed("schema", made.error());
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        const auto n = static_cast<std::int64_t>(sequence);
        const std::array<SqlValue, 2> note{
            SqlValue::integer(n), SqlValue::blob(versioned_bytes(sequence, note_size(sequence)))};
        const std::array<SqlValue, 1> version{SqlValue::integer(n)};
        const std::array<SqlValue, 1> oldest{SqlValue::integer(n - kept_notes)};
        if (auto r = vault->execute(*handle, "BEGIN"); !r)
            return failed("begin", r.error());
        if (auto r = vault->run(*handle, "INSERT INTO notes VALUES (?, ?)", note); !r)
            return failed("insert", r.error());
        if (auto r = vault->run(*handle, "DELETE FROM notes WHERE seq <= ?", oldest); !r)
            return failed("delete", r.error());
        if (auto r = vault->run(*handle, "UPDATE counter SET last = ? WHERE id = 1", version); !r)
            return failed("update", r.error());
        if (auto r = vault->execute(*handle, "COMMIT"); !r)
            return failed("commit", r.error());
        reporter.done(sequence);
    }
}

// Whether the writer moves the log into the database between batches, as the host does after writes.
enum class Checkpoints {
    Never,
    AfterEachBatch,
};

// What kind of batch the writer sends: always durable, as a save; or every other one refetchable, as a fetched note's
// body kept between saves, whose commit only writes the log. A kill of the process loses neither once it answered.
enum class Kinds {
    Durable,
    Alternating,
};

// The same transactions as one batch each, as the front end saves a note: the kill lands inside the batch's savepoint
// as often as between batches, and the check finds each one whole or not at all. With checkpoints, it lands between a
// reported commit and its checkpoint as well as inside the checkpoint.
shell::Error write_batches(
    const fs::path& dir, std::uint64_t first, const Reporter& reporter, Checkpoints checkpoints, Kinds kinds)
{
    auto vault = make_vault(dir);
    auto handle = vault->open();
    if (!handle)
        return failed("open", handle.error());
    if (auto made = vault->execute(*handle, schema); !made)
        return failed("schema", made.error());
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        const auto n = static_cast<std::int64_t>(sequence);
        const std::array<vault_core::BatchStatement, 3> statements{{
            {"INSERT INTO notes VALUES (?, ?)",
                {SqlValue::integer(n), SqlValue::blob(versioned_bytes(sequence, note_size(sequence)))}},
            {"DELETE FROM notes WHERE seq <= ?", {SqlValue::integer(n - kept_notes)}},
            {"UPDATE counter SET last = ? WHERE id = 1", {SqlValue::integer(n)}},
        }};
        const auto kind = kinds == Kinds::Alternating && sequence % 2 == 0 ? vault_core::BatchKind::Refetchable
                                                                           : vault_core::BatchKind::Durable;
        if (auto r = vault->batch(*handle, statements, std::nullopt, kind); !r)
            return failed("batch", r.error().error);
        reporter.done(sequence);
        if (checkpoints == Checkpoints::AfterEachBatch) {
            if (auto r = vault->checkpoint(); !r)
                return failed("checkpoint", r.error());
        }
    }
}

// Runs the engine's own integrity check on a plain connection with the vault's key (the vault's guard refuses it).
shell::Result<void> integrity_check(const fs::path& database)
{
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string result;
    if (opened == SQLITE_OK && sqlite3_key(db, key_text.data(), static_cast<int>(key_text.size())) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
    if (result != "ok")
        return shell::fail("integrity check: " + (result.empty() ? std::string("could not run") : result));
    return {};
}

shell::Result<std::uint64_t> check_transactions(const fs::path& dir, std::uint64_t done)
{
    const fs::path database = dir / "offline-vault" / "vault.sqlite3";
    auto vault = make_vault(dir);
    auto handle = vault->open();
    if (!handle)
        return shell::fail("the vault does not open: " + std::string(vault_core::to_text(handle.error())));
    if (done == 0) {
        // Killed before its first commit, perhaps before the schema: nothing was promised.
        auto made = vault->execute(*handle, schema);
        if (!made)
            return shell::fail("the schema cannot be made");
    }
    auto counter = vault->query(*handle, "SELECT last FROM counter", {});
    auto notes = vault->query(*handle, "SELECT seq, body FROM notes ORDER BY seq", {});
    (void)vault->close(*handle);
    if (!counter || counter->size() != 1 || !notes)
        return shell::fail("the tables cannot be read");
    const auto last = std::get<std::int64_t>(counter->front().at("last").content);
    const std::int64_t oldest = std::max<std::int64_t>(1, last - kept_notes + 1);
    if (static_cast<std::int64_t>(notes->size()) != (last == 0 ? 0 : last - oldest + 1))
        return shell::fail("the notes do not match the counter " + std::to_string(last));
    std::int64_t expected = oldest;
    for (const auto& row : *notes) {
        const auto seq = std::get<std::int64_t>(row.at("seq").content);
        const auto& body = std::get<vault_core::Bytes>(row.at("body").content);
        const auto version = version_of({reinterpret_cast<const char*>(body.data()), body.size()});
        if (seq != expected || !version || *version != static_cast<std::uint64_t>(seq))
            return shell::fail("note " + std::to_string(seq) + " is missing or damaged");
        ++expected;
    }
    if (auto checked = integrity_check(database); !checked)
        return tl::unexpected(checked.error());
    (void)done;
    return static_cast<std::uint64_t>(last);
}

// --- media items ---------------------------------------------------------------------------------------------
// Versions go round three items ("item-0", "item-1", "item-2"), each write replacing an item with a new version of
// a new size.

std::string item_id(std::uint64_t sequence)
{
    return "item-" + std::to_string(sequence % media_items);
}

std::size_t item_size(std::uint64_t sequence)
{
    return 1 + (sequence * 40503u) % 200'000;
}

shell::Error write_media(const fs::path& dir, std::uint64_t first, const Reporter& reporter)
{
    auto vault = make_vault(dir);
    auto handle = vault->open();
    if (!handle)
        return failed("open", handle.error());
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        if (auto r = vault->media_write(*handle, item_id(sequence), versioned_bytes(sequence, item_size(sequence))); !r)
            return failed("write", r.error());
        reporter.done(sequence);
    }
}

shell::Result<std::uint64_t> check_media(const fs::path& dir, std::uint64_t done)
{
    auto vault = make_vault(dir);
    auto handle = vault->open();
    if (!handle)
        return shell::fail("the vault does not open: " + std::string(vault_core::to_text(handle.error())));
    std::uint64_t newest = 0;
    for (std::uint64_t item = 0; item < media_items; ++item) {
        const std::string id = "item-" + std::to_string(item);
        auto read = vault->media_read(*handle, id);
        if (!read)
            return shell::fail(id + " cannot be read: " + std::string(vault_core::to_text(read.error())));
        // The newest version of this item that was reported, and the one in flight if it is this item's.
        const std::uint64_t reported = done >= item && done > 0 ? done - (done - item) % media_items : 0;
        const std::uint64_t in_flight = (done + 1) % media_items == item ? done + 1 : 0;
        if (!*read) {
            if (reported > 0)
                return shell::fail(id + " is missing after version " + std::to_string(reported) + " was written");
            continue;
        }
        const auto& bytes = **read;
        const auto version = version_of({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        if (!version)
            return shell::fail(id + " is torn: its " + std::to_string(bytes.size()) + " bytes are no whole version");
        if (*version != reported && *version != in_flight)
            return shell::fail(id + " holds version " + std::to_string(*version) + ", not " + std::to_string(reported));
        newest = std::max(newest, *version);
    }
    (void)vault->close(*handle);
    return std::max(newest, done);
}

} // namespace

std::vector<Kind> vault_kinds()
{
    return {
        {"vault", write_transactions, check_transactions},
        {"vault_batch",
            [](const fs::path& dir, std::uint64_t first, const Reporter& reporter) {
                return write_batches(dir, first, reporter, Checkpoints::Never, Kinds::Durable);
            },
            check_transactions},
        {"vault_refetchable",
            [](const fs::path& dir, std::uint64_t first, const Reporter& reporter) {
                return write_batches(dir, first, reporter, Checkpoints::Never, Kinds::Alternating);
            },
            check_transactions},
        {"vault_checkpoint",
            [](const fs::path& dir, std::uint64_t first, const Reporter& reporter) {
                return write_batches(dir, first, reporter, Checkpoints::AfterEachBatch, Kinds::Durable);
            },
            check_transactions},
        {"media", write_media, check_media},
    };
}

} // namespace crash
