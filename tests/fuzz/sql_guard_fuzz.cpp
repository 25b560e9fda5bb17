// Fuzz target for the vault's SQL guard: any SQL text, compiled and run statement by statement on a connection
// set up as the vault sets up its own (the same pragmas, a schema like the offline store's), with the guard
// installed in normal mode or, when the input starts with "V", in the mode used around VACUUM.
//
// Properties, checked with the guard set aside after each input: no other database file is attached (in the
// VACUUM mode only the engine's own empty-named one), the connection's settings that only the open may make
// are unchanged, and no file was opened (ATTACH, VACUUM INTO). Work per input is bounded
// by the engine's progress handler and length limit, so the target measures the guard, not the engine's speed.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "tests/fuzz/fuzz_support.hpp"
#include "vault-core/sql_guard.hpp"

namespace {

using fuzz::require;

// The connection settings the vault makes at open, before the guard is installed.
constexpr const char* connection_sql =
    "PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;";
// The schema, made once and copied into each input's database.
constexpr const char* schema_sql =
    "CREATE TABLE nodes(id TEXT PRIMARY KEY, parent TEXT REFERENCES nodes(id), body BLOB, rank REAL);"
    "CREATE INDEX nodes_parent ON nodes(parent);"
    "CREATE VIRTUAL TABLE search USING fts5(title, body);"
    "CREATE TRIGGER nodes_gone AFTER DELETE ON nodes BEGIN DELETE FROM search WHERE title = old.id; END;"
    "INSERT INTO nodes VALUES ('a', NULL, x'00ff', 1.5), ('b', 'a', NULL, 2);"
    "INSERT INTO search VALUES ('a', 'hello world'), ('b', 'other words');";

constexpr int max_steps_per_statement = 64;
constexpr int max_progress_calls = 2000; // the handler is called every 100 engine instructions
constexpr int max_length = 1 << 20;

// A file system layer over the default one that remembers whether any named file was opened. The database lives
// in memory and temporary storage is in memory, so SQL text that opens a file (ATTACH, VACUUM INTO) got past the
// guard; the open is refused as well, so nothing is written.
bool g_named_file_opened = false;
sqlite3_vfs g_watching_vfs;

int open_watched(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    if (name != nullptr && name[0] != '\0') {
        g_named_file_opened = true;
        return SQLITE_CANTOPEN;
    }
    auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return real->xOpen(real, name, file, flags, out_flags);
}

void install_watching_vfs()
{
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    require(real != nullptr, "finding the default file system layer");
    g_watching_vfs = *real;
    g_watching_vfs.zName = "qm-watching";
    g_watching_vfs.pAppData = real;
    g_watching_vfs.xOpen = open_watched;
    require(sqlite3_vfs_register(&g_watching_vfs, /*makeDflt=*/1) == SQLITE_OK, "registering the file system layer");
}

std::vector<unsigned char> schema_image()
{
    sqlite3* db = nullptr;
    require(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
        "opening the schema database");
    require(sqlite3_exec(db, schema_sql, nullptr, nullptr, nullptr) == SQLITE_OK, "making the schema");
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    require(bytes != nullptr, "copying the schema");
    std::vector<unsigned char> image(bytes, bytes + size);
    sqlite3_free(bytes);
    sqlite3_close(db);
    return image;
}

int count_progress(void* calls)
{
    return ++*static_cast<int*>(calls) > max_progress_calls ? 1 : 0;
}

std::int64_t pragma_integer(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, "reading a setting compiles");
    require(sqlite3_step(statement) == SQLITE_ROW, "reading a setting gives a row");
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

void check_databases(sqlite3* db, vault_core::GuardMode mode)
{
    sqlite3_stmt* statement = nullptr;
    require(sqlite3_prepare_v2(db, "PRAGMA database_list", -1, &statement, nullptr) == SQLITE_OK, "listing databases");
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string_view name(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        const auto* file = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        if (name == "main" || name == "temp")
            continue;
        require(mode == vault_core::GuardMode::Vacuum, "no database is attached outside the VACUUM mode");
        require(file == nullptr || file[0] == '\0', "the VACUUM mode attaches only the empty-named database");
    }
    sqlite3_finalize(statement);
}

void run_statements(sqlite3* db, std::string_view sql)
{
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const int compiled = sqlite3_prepare_v3(db, next, static_cast<int>(end - next), 0, &statement, &tail);
        if (compiled != SQLITE_OK || tail == nullptr || tail <= next)
            break; // the vault stops a batch at the first failure as well
        next = tail;
        if (!statement)
            continue; // white space or a comment
        for (int step = 0; step < max_steps_per_statement && sqlite3_step(statement) == SQLITE_ROW; ++step) { }
        sqlite3_finalize(statement);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (install_watching_vfs(), true);
    (void)installed;
    g_named_file_opened = false;
    std::string_view sql = fuzz::as_text(data, size);
    const auto mode = sql.starts_with('V') ? vault_core::GuardMode::Vacuum : vault_core::GuardMode::Normal;
    if (mode == vault_core::GuardMode::Vacuum)
        sql.remove_prefix(1);

    static const std::vector<unsigned char> image = schema_image();
    sqlite3* db = nullptr;
    require(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
        "opening a database");
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    std::memcpy(copy, image.data(), image.size());
    require(sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(image.size()),
                static_cast<sqlite3_int64>(image.size()),
                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK,
        "loading the schema");
    require(sqlite3_exec(db, connection_sql, nullptr, nullptr, nullptr) == SQLITE_OK, "setting up");
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, max_length);
    int progress_calls = 0;
    sqlite3_progress_handler(db, 100, count_progress, &progress_calls);
    require(vault_core::authorize(db, &mode).has_value(), "installing the guard");

    run_statements(db, sql);

    sqlite3_set_authorizer(db, nullptr, nullptr);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    check_databases(db, mode);
    require(pragma_integer(db, "PRAGMA foreign_keys") == 1, "foreign keys stay on");
    require(pragma_integer(db, "PRAGMA temp_store") == 2, "temporary storage stays in memory");
    require(pragma_integer(db, "PRAGMA synchronous") == 2, "writes stay fully synchronous");
    require(!g_named_file_opened, "no file is opened by SQL text");
    require(sqlite3_close(db) == SQLITE_OK, "closing the database");
    return 0;
}
