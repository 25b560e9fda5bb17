// The vault's own overhead: the same statements through Vault::run and Vault::query, and straight on the
// SQLCipher C API, on two encrypted databases side by side in one run, at 10,000 and at 100,000 rows. Prints
// both times and their ratio, and how each grows with the rows. Both sides prepare each insert afresh, as the
// vault must for every call it gets from the front end. The read is also timed up to the reply the bridge
// sends: the rows written straight as JSON text, and, for comparison, as a JSON document that is then dumped;
// and through the vault_query command itself (dispatcher, vault state, command body) up to the reply's bytes.
//
// Usage: qm_vault_bench [rows]   (default 10000 and 100000; best of three rounds, fresh databases each round)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/random.h>
#include <unistd.h>

#include "modules/host/tests/host_fakes.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/vault/vault_commands.hpp"
#include "shell/core/hex.hpp"
#include "shell/core/ipc_codec.hpp"
#include "vault-core/sql_value_json.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/vault.hpp"

namespace {

namespace fs = std::filesystem;
using vault_core::SqlValue;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
constexpr std::size_t payload_bytes = 32;
constexpr int busy_timeout_ms = 5000;

constexpr const char* create_sql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, title TEXT NOT NULL, size INTEGER NOT NULL, payload BLOB NOT NULL)";
constexpr const char* insert_sql = "INSERT INTO items(id, title, size, payload) VALUES (?, ?, ?, ?)";
constexpr const char* select_sql = "SELECT id, title, size, payload FROM items ORDER BY id";
constexpr const char* connection_pragmas =
    "PRAGMA cipher_log_level = ERROR; PRAGMA cipher_memory_security = ON; PRAGMA temp_store = MEMORY; "
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

// The round's key, shared by both sides: no built-in key, and the same key derivation on each side.
struct SharedKey {
    std::optional<std::string> text;
};

class MemorySecrets final : public vault_core::SecretStore {
public:
    explicit MemorySecrets(std::shared_ptr<SharedKey> key)
        : m_key(std::move(key))
    {
    }
    vault_core::VaultResult<std::optional<vault_core::SecretBytes>> load() override
    {
        if (!m_key->text)
            return std::optional<vault_core::SecretBytes>{};
        return std::optional<vault_core::SecretBytes>{vault_core::SecretBytes::copy_of(*m_key->text)};
    }
    vault_core::VaultResult<void> create(const vault_core::SecretBytes& key) override
    {
        m_key->text = std::string(key.text());
        return {};
    }
    vault_core::VaultResult<void> clear() override
    {
        m_key->text.reset();
        return {};
    }

private:
    std::shared_ptr<SharedKey> m_key;
};

struct Timing {
    double insert_seconds = 0;
    double read_seconds = 0;
    double reply_text_seconds = 0; // read, then the rows written straight as the reply's JSON text
    double reply_document_seconds = 0; // read, then a JSON document of the rows, dumped
    double command_seconds = 0; // the vault_query command through the dispatcher, up to the reply's bytes
};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string title_of(long i)
{
    return "note title number " + std::to_string(i);
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "[vault_bench] %s\n", what);
    std::exit(1);
}

// The same read as the page makes it: the vault_query command on the vault's managed state, answered through
// the dispatcher, encoded as the bridge's reply. The database is opened before the clock starts.
double through_command(const fs::path& dir, const std::shared_ptr<SharedKey>& key, const std::string& expected)
{
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    app.state.manage(std::make_shared<vault::DesktopVaultState>(dir, std::make_unique<MemorySecrets>(key)));
    shell::CommandRegistry registry{shell::command_table()};
    if (!vault_commands::define(registry, host.services))
        die("vault commands failed to define");
    const shell::Dispatcher dispatcher(registry, app.handle);
    auto call = [&](std::string name, nlohmann::json args) {
        shell::CommandCall command{std::move(name), std::move(args), shell::BodyForm::json, {}, {}, "main"};
        std::optional<shell::CommandResponse> answer;
        shell::Reply reply(command.name, [&](shell::CommandResponse response) { answer = std::move(response); });
        if (!dispatcher.dispatch(std::move(command), reply))
            die("vault command refused");
        while (!answer)
            app.main_thread.run_pending_for(std::chrono::milliseconds(1));
        return shell::encode_ipc_response(std::move(*answer));
    };
    const shell::IpcResponse opened = call("vault_open", nlohmann::json::object());
    if (opened.status != shell::ipc_status_ok)
        die("vault command open failed");
    const std::string handle = nlohmann::json::parse(opened.body).get<std::string>();

    // The first read of a fresh connection decrypts every page from the file; the other sides read through the
    // connection that wrote the rows, with its page cache warm. The pool's threads are new as well, and their
    // first large replies fault in fresh memory. The application's pool lives as long as the process: time the
    // best of the reads after the first.
    const nlohmann::json query = {{"handle", handle}, {"sql", select_sql}, {"values", nlohmann::json::array()}};
    if (call("vault_query", query).status != shell::ipc_status_ok)
        die("vault command query failed");
    double seconds = 1e300;
    for (int read = 0; read < rounds; ++read) {
        const auto start = Clock::now();
        const shell::IpcResponse reply = call("vault_query", query);
        seconds = std::min(seconds, seconds_since(start));
        if (reply.status != shell::ipc_status_ok || std::string(reply.body.begin(), reply.body.end()) != expected)
            die("vault command reply differs");
    }
    if (call("vault_close", {{"handle", handle}}).status != shell::ipc_status_ok)
        die("vault command close failed");
    return seconds;
}

Timing through_vault(const fs::path& dir, long rows, const std::shared_ptr<SharedKey>& key)
{
    vault_core::Vault vault(dir, std::make_unique<MemorySecrets>(key));
    auto handle = vault.open();
    if (!handle || !vault.execute(*handle, create_sql) || !vault.execute(*handle, "BEGIN"))
        die("vault set-up failed");

    Timing timing;
    const vault_core::Bytes payload(payload_bytes, 0xab);
    auto start = Clock::now();
    for (long i = 1; i <= rows; ++i) {
        const std::vector<SqlValue> values = {
            SqlValue::integer(i), SqlValue::text(title_of(i)), SqlValue::integer(i * 7), SqlValue::blob(payload)};
        if (!vault.run(*handle, insert_sql, values))
            die("vault insert failed");
    }
    if (!vault.execute(*handle, "COMMIT"))
        die("vault commit failed");
    timing.insert_seconds = seconds_since(start);

    start = Clock::now();
    auto result = vault.query(*handle, select_sql, {});
    timing.read_seconds = seconds_since(start);
    if (!result || static_cast<long>(result->size()) != rows)
        die("vault read failed");

    start = Clock::now();
    auto again = vault.query(*handle, select_sql, {});
    const std::string text = again ? vault_core::rows_json_text(*again) : std::string();
    timing.reply_text_seconds = seconds_since(start);

    start = Clock::now();
    auto once_more = vault.query(*handle, select_sql, {});
    const std::string dumped = once_more ? vault_core::to_json(*once_more).dump() : std::string();
    timing.reply_document_seconds = seconds_since(start);
    if (text.empty() || text != dumped)
        die("vault reply failed");
    if (!vault.close(*handle))
        die("vault close failed");
    timing.command_seconds = through_command(dir, key, text);
    return timing;
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Timing through_raw_api(const fs::path& dir, long rows, const std::string& key)
{
    fs::create_directories(dir);
    const fs::path file = dir / "raw.sqlite3";
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    vault_core::Connection db(raw);
    if (opened != SQLITE_OK ||
        sqlite3_key_v2(db.get(), "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK ||
        !exec(db.get(), "SELECT count(*) FROM sqlite_master") || !exec(db.get(), connection_pragmas) ||
        sqlite3_busy_timeout(db.get(), busy_timeout_ms) != SQLITE_OK || !exec(db.get(), create_sql) ||
        !exec(db.get(), "BEGIN"))
        die("raw set-up failed");

    Timing timing;
    const vault_core::Bytes payload(payload_bytes, 0xab);
    auto start = Clock::now();
    for (long i = 1; i <= rows; ++i) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db.get(), insert_sql, -1, 0, &statement, nullptr) != SQLITE_OK)
            die("raw prepare failed");
        vault_core::Statement owner(statement);
        const std::string title = title_of(i);
        sqlite3_bind_int64(statement, 1, i);
        sqlite3_bind_text64(statement, 2, title.data(), title.size(), nullptr, SQLITE_UTF8);
        sqlite3_bind_int64(statement, 3, i * 7);
        sqlite3_bind_blob64(statement, 4, payload.data(), payload.size(), nullptr);
        if (sqlite3_step(statement) != SQLITE_DONE)
            die("raw insert failed");
    }
    if (!exec(db.get(), "COMMIT"))
        die("raw commit failed");
    timing.insert_seconds = seconds_since(start);

    start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db.get(), select_sql, -1, 0, &statement, nullptr) != SQLITE_OK)
        die("raw prepare failed");
    vault_core::Statement owner(statement);
    long seen = 0;
    std::size_t checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        checksum += static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
        checksum += static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)); // after column_text's pointer
        checksum += sqlite3_column_text(statement, 1) ? 1 : 0;
        checksum += static_cast<std::size_t>(sqlite3_column_int64(statement, 2));
        checksum +=
            sqlite3_column_blob(statement, 3) ? static_cast<std::size_t>(sqlite3_column_bytes(statement, 3)) : 0;
        ++seen;
    }
    timing.read_seconds = seconds_since(start);
    if (seen != rows || checksum == 0)
        die("raw read failed");
    return timing;
}

// A fresh key per round, 64 lower-case hexadecimal characters as the vault makes them.
std::string random_key()
{
    std::uint8_t bytes[32];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        die("no random bytes");
    return shell::hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

struct SizeResult {
    long rows = 0;
    Timing vault;
    Timing raw;
};

SizeResult measure(const fs::path& root, long rows)
{
    constexpr double never = 1e300;
    SizeResult result{rows, {never, never, never, never, never}, {never, never, never, never, never}};
    for (int round = 0; round < rounds; ++round) {
        const auto key = std::make_shared<SharedKey>();
        key->text = random_key();
        const fs::path round_dir = root / (std::to_string(rows) + "-" + std::to_string(round));
        Timing vault_timing;
        Timing raw_timing;
        // The sides take turns going first, so neither always meets the page cache in the same state.
        if (round % 2 == 0) {
            vault_timing = through_vault(round_dir / "vault", rows, key);
            raw_timing = through_raw_api(round_dir / "raw", rows, *key->text);
        } else {
            raw_timing = through_raw_api(round_dir / "raw", rows, *key->text);
            vault_timing = through_vault(round_dir / "vault", rows, key);
        }
        std::error_code ignored;
        fs::remove_all(round_dir, ignored);
        result.vault.insert_seconds = std::min(result.vault.insert_seconds, vault_timing.insert_seconds);
        result.vault.read_seconds = std::min(result.vault.read_seconds, vault_timing.read_seconds);
        result.vault.reply_text_seconds = std::min(result.vault.reply_text_seconds, vault_timing.reply_text_seconds);
        result.vault.reply_document_seconds =
            std::min(result.vault.reply_document_seconds, vault_timing.reply_document_seconds);
        result.vault.command_seconds = std::min(result.vault.command_seconds, vault_timing.command_seconds);
        result.raw.insert_seconds = std::min(result.raw.insert_seconds, raw_timing.insert_seconds);
        result.raw.read_seconds = std::min(result.raw.read_seconds, raw_timing.read_seconds);
    }
    return result;
}

void print_phase(const char* phase, double vault_seconds, double raw_seconds)
{
    constexpr double ms_per_second = 1000.0;
    std::printf("  %-22s %10.2f %10.2f %8.2f\n", phase, vault_seconds * ms_per_second, raw_seconds * ms_per_second,
        vault_seconds / raw_seconds);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes = {10'000, 100'000};
    if (argc > 1) {
        sizes = {std::strtol(argv[1], nullptr, 10)};
        if (sizes.front() <= 0)
            die("the row count must be positive");
    }

    std::string pattern = (fs::temp_directory_path() / "vault-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        die("cannot make a temporary directory");
    const fs::path root = pattern;
    std::vector<SizeResult> results;
    for (const long rows : sizes)
        results.push_back(measure(root, rows));
    std::error_code ignored;
    fs::remove_all(root, ignored);

    std::printf(
        "vault_bench: best of %d rounds, milliseconds; goals: read <= 2x the raw engine, insert <= 1.2x\n", rounds);
    for (const SizeResult& r : results) {
        std::printf("%ld rows:%15s %10s %10s %8s\n", r.rows, "", "vault", "raw", "ratio");
        print_phase("insert", r.vault.insert_seconds, r.raw.insert_seconds);
        print_phase("read", r.vault.read_seconds, r.raw.read_seconds);
        print_phase("read, reply text", r.vault.reply_text_seconds, r.raw.read_seconds);
        print_phase("read, reply document", r.vault.reply_document_seconds, r.raw.read_seconds);
        print_phase("vault_query command", r.vault.command_seconds, r.raw.read_seconds);
    }
    if (results.size() == 2) {
        const SizeResult& small = results[0];
        const SizeResult& large = results[1];
        std::printf("growth from %ld to %ld rows (%.0fx): insert %.2fx (raw %.2fx), read %.2fx (raw %.2fx), "
                    "reply text %.2fx, command %.2fx\n",
            small.rows, large.rows, static_cast<double>(large.rows) / static_cast<double>(small.rows),
            large.vault.insert_seconds / small.vault.insert_seconds,
            large.raw.insert_seconds / small.raw.insert_seconds, large.vault.read_seconds / small.vault.read_seconds,
            large.raw.read_seconds / small.raw.read_seconds,
            large.vault.reply_text_seconds / small.vault.reply_text_seconds,
            large.vault.command_seconds / small.vault.command_seconds);
    }
    return 0;
}
