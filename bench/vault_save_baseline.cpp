// The baseline of the save benchmark (bench/vault_save_bench.mjs): the statements of one note's save, exactly as
// the page sent them in its batch, run by the raw engine in one transaction on the same vault file, with the key
// the application keeps in the keyring and the vault's connection settings (WAL, full synchronous writes). No
// bridge, no guard, no JSON, each statement compiled once: what the engine itself needs for the save.
//
// Usage: qm_vault_save_baseline <vault directory> <statements.json> <saves>
// Prints one line of JSON: {"times":[milliseconds of each save]}. The keyring is the one the session bus reaches.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "modules/vault/desktop_vault.hpp"
#include "vault-core/sql_value_json.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The vault's own settings at open, so that both sides write alike.
constexpr const char* connection_pragmas =
    "PRAGMA cipher_log_level = ERROR; PRAGMA cipher_memory_security = ON; PRAGMA temp_store = MEMORY; "
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "[vault_save_baseline] %s\n", what.c_str());
    std::exit(1);
}

// The statements of the page's batch; the one marked "read" (the batch's read back of the saved note) comes last.
struct Save {
    std::vector<vault_core::BatchStatement> statements;
    bool ends_with_read = false;
};

Save read_statements(const std::filesystem::path& path)
{
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array())
        die("the statements file is not a JSON array");
    Save save;
    for (const auto& item : json) {
        if (save.ends_with_read)
            die("the read is not the last statement");
        auto values = vault_core::sql_values_from_json(item.value("values", nlohmann::json::array()));
        if (!values)
            die("a statement's values do not read: " + values.error().message);
        save.statements.push_back({item.value("sql", ""), std::move(*values)});
        save.ends_with_read = item.value("read", false);
    }
    return save;
}

void run(sqlite3* db, const std::string& sql)
{
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        die(sql + ": " + sqlite3_errmsg(db));
}

// Every statement compiled once, as a program that keeps its statements would (the host keeps them too).
std::vector<vault_core::Statement> compile(sqlite3* db, const std::vector<vault_core::BatchStatement>& statements)
{
    std::vector<vault_core::Statement> compiled;
    for (const auto& statement : statements) {
        auto one = vault_core::prepare_single(db, statement.sql);
        if (!one)
            die("does not compile: " + statement.sql);
        compiled.push_back(std::move(*one));
    }
    return compiled;
}

// One save: every statement bound and stepped, between BEGIN and COMMIT; the read's rows are collected.
void save(sqlite3* db, const Save& one, const std::vector<vault_core::Statement>& compiled)
{
    run(db, "BEGIN");
    for (std::size_t i = 0; i < one.statements.size(); ++i) {
        sqlite3_stmt* statement = compiled[i].get();
        const auto& given = one.statements[i];
        if (!vault_core::bind_values(statement, given.values))
            die("does not bind: " + given.sql);
        const bool read = one.ends_with_read && i + 1 == one.statements.size();
        if (read ? !vault_core::collect_rows(statement) : sqlite3_step(statement) != SQLITE_DONE)
            die(given.sql + ": " + sqlite3_errmsg(db));
        sqlite3_reset(statement);
    }
    run(db, "COMMIT");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <vault directory> <statements.json> <saves>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const auto statements = read_statements(argv[2]);
    const int saves = std::stoi(argv[3]);

    vault::DesktopSecrets secrets;
    auto key = secrets.load();
    if (!key || !*key)
        die("no vault key in the keyring");
    sqlite3* raw = nullptr;
    const std::string database = (dir / "vault.sqlite3").string();
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        die("the vault does not open");
    vault_core::Connection db(raw);
    if (sqlite3_key_v2(db.get(), "main", (*key)->data(), static_cast<int>((*key)->size())) != SQLITE_OK)
        die("the key is refused");
    run(db.get(), "SELECT count(*) FROM sqlite_master");
    run(db.get(), connection_pragmas);
    sqlite3_busy_timeout(db.get(), 5000);

    // The first save reads the pages it touches from the file; the page's saves ran on a warm connection.
    const auto compiled = compile(db.get(), statements.statements);
    save(db.get(), statements, compiled);
    std::string times;
    for (int i = 0; i < saves; ++i) {
        const auto start = Clock::now();
        save(db.get(), statements, compiled);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times += (times.empty() ? "" : ",") + std::to_string(ms);
    }
    std::printf("{\"times\":[%s]}\n", times.c_str());
    return 0;
}
