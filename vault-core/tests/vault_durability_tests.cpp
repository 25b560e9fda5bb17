// What a commit keeps when the process crashes and when the power fails: a durable batch answers once the
// write-ahead log is synced; a refetchable one (a copy of what the service holds) only once it is written, and the
// next synced commit syncs it too.
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

// The engine's file system, seen through a stand-in that counts the syncs of the write-ahead log and remembers how
// many of its bytes the last one made durable: what a power failure would leave of it.
struct LogRecord {
    int syncs = 0; // syncs of the log since the stand-in was installed
    sqlite3_int64 synced_bytes = 0; // the log's size at its last sync
};

sqlite3_vfs* g_real_vfs = nullptr; // the engine's default file system, under the stand-in
LogRecord g_log; // of the log in g_watched_dir
std::string g_watched_dir; // the directory of the vault under test; copies of it open elsewhere

// A file of the stand-in: its methods, then the real file's state right after it.
struct ShimFile {
    sqlite3_file base;
    bool is_log;
};

sqlite3_file* real_of(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<ShimFile*>(file) + 1);
}

int shim_close(sqlite3_file* f)
{
    return real_of(f)->pMethods->xClose(real_of(f));
}
int shim_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return real_of(f)->pMethods->xRead(real_of(f), buffer, amount, offset);
}
int shim_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    return real_of(f)->pMethods->xWrite(real_of(f), buffer, amount, offset);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int shim_sync(sqlite3_file* f, int flags)
{
    const int code = real_of(f)->pMethods->xSync(real_of(f), flags);
    if (code == SQLITE_OK && reinterpret_cast<ShimFile*>(f)->is_log) {
        ++g_log.syncs;
        sqlite3_int64 size = 0;
        if (real_of(f)->pMethods->xFileSize(real_of(f), &size) == SQLITE_OK)
            g_log.synced_bytes = size;
    }
    return code;
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size)
{
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int shim_lock(sqlite3_file* f, int level)
{
    return real_of(f)->pMethods->xLock(real_of(f), level);
}
int shim_unlock(sqlite3_file* f, int level)
{
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved_lock(sqlite3_file* f, int* out)
{
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg)
{
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f)
{
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int shim_device_characteristics(sqlite3_file* f)
{
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags)
{
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f)
{
    real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int shim_shm_unmap(sqlite3_file* f, int remove)
{
    return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

const sqlite3_io_methods shim_methods = {3, shim_close, shim_read, shim_write, shim_truncate, shim_sync, shim_file_size,
    shim_lock, shim_unlock, shim_check_reserved_lock, shim_file_control, shim_sector_size, shim_device_characteristics,
    shim_shm_map, shim_shm_lock, shim_shm_barrier, shim_shm_unmap, shim_fetch, shim_unfetch};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* shim = reinterpret_cast<ShimFile*>(file);
    shim->base.pMethods = nullptr;
    shim->is_log = (flags & SQLITE_OPEN_WAL) != 0 && name && std::string_view(name).starts_with(g_watched_dir);
    const int code = g_real_vfs->xOpen(g_real_vfs, name, real_of(file), flags, out_flags);
    // The engine closes a file whose methods are set even when the open failed; a real file without methods is not.
    if (real_of(file)->pMethods)
        shim->base.pMethods = &shim_methods;
    return code;
}

// Installs the stand-in as the engine's default file system for the life of a test.
class LogWatch {
public:
    LogWatch()
    {
        g_real_vfs = sqlite3_vfs_find(nullptr);
        m_vfs = *g_real_vfs;
        m_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real_vfs->szOsFile;
        m_vfs.zName = "qm-log-watch";
        m_vfs.xOpen = shim_open;
        m_vfs.pNext = nullptr;
        g_log = {};
        sqlite3_vfs_register(&m_vfs, 1);
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;
    ~LogWatch() { sqlite3_vfs_unregister(&m_vfs); }

private:
    sqlite3_vfs m_vfs{};
};

// What is left on disk after the vault's process ended abruptly, copied beside it while it is still open.
enum class Loss {
    ProcessCrash, // the operating system keeps every write
    PowerFailure, // the log loses what its last sync did not cover; the shared index is gone
};

// One step of a test against the open vault, answering whether it succeeded.
using Step = std::function<bool(Vault& vault, const std::string& handle)>;

std::vector<BatchStatement> insert(std::int64_t id)
{
    return {{"INSERT INTO notes(id, body) VALUES (?, ?)", {SqlValue::integer(id), SqlValue::text("body")}}};
}

Step durable(std::int64_t id)
{
    return [id](Vault& vault, const std::string& handle) { return bool(vault.batch(handle, insert(id))); };
}

Step refetchable(std::int64_t id)
{
    return [id](Vault& vault, const std::string& handle) {
        return bool(vault.batch(handle, insert(id), std::nullopt, BatchKind::Refetchable));
    };
}

class VaultDurability : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_watched_dir = fixture.dir.string() + "/";
        auto opened = fixture.vault.open();
        ASSERT_TRUE(opened);
        handle = *opened;
        ASSERT_TRUE(fixture.vault.execute(handle, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
    }

    // The ids found in a copy of the vault's files as `loss` leaves them, with the copy's integrity checked.
    std::set<std::int64_t> ids_after(Loss loss)
    {
        const fs::path copy = temp.path() / "after";
        fs::create_directories(copy / "offline-vault");
        const auto files = fixture.vault.database_files();
        fs::copy_file(files[0], copy / "offline-vault" / files[0].filename());
        fs::copy_file(files[1], copy / "offline-vault" / files[1].filename());
        if (loss == Loss::PowerFailure)
            fs::resize_file(
                copy / "offline-vault" / files[1].filename(), static_cast<std::uintmax_t>(g_log.synced_bytes));
        else
            fs::copy_file(files[2], copy / "offline-vault" / files[2].filename());

        VaultFixture after(copy);
        after.keyring->key = fixture.keyring->key;
        std::set<std::int64_t> ids;
        {
            auto opened = after.vault.open();
            EXPECT_TRUE(opened);
            if (!opened)
                return ids;
            auto rows = after.vault.query(*opened, "SELECT id FROM notes", {});
            EXPECT_TRUE(rows);
            for (std::size_t i = 0; rows && i < rows->size(); ++i)
                ids.insert(std::get<std::int64_t>(rows->at(i).at("id").content));
            EXPECT_TRUE(after.vault.close(*opened));
        }
        Connection raw = open_raw(after.dir / files[0].filename(), *fixture.keyring->key);
        EXPECT_EQ(raw_text(raw.get(), "PRAGMA quick_check"), "ok");
        return ids;
    }

    LogWatch watch; // before the vault opens its files
    TempDir temp;
    VaultFixture fixture{temp.path()};
    std::string handle;
};

TEST_F(VaultDurability, ARefetchableBatchWaitsForNoSyncAndTheNextDurableCommitSyncsItWithItsOwn)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::set<std::int64_t> after_process_crash;
        std::set<std::int64_t> after_power_failure;
    };
    const Step failing_refetchable = [](Vault& vault, const std::string& h) {
        std::vector<BatchStatement> statements = insert(8);
        statements.push_back({"INSERT INTO missing VALUES (1)", {}});
        return !vault.batch(h, statements, std::nullopt, BatchKind::Refetchable);
    };
    const Step guarded_refetchable = [](Vault& vault, const std::string& h) {
        auto rows = vault.query(h, "SELECT total_changes() AS c, data_version AS v FROM pragma_data_version", {});
        if (!rows || rows->empty())
            return false;
        const ChangeMark since{std::get<std::int64_t>(rows->front().at("c").content),
            std::get<std::int64_t>(rows->front().at("v").content)};
        return bool(vault.guarded_batch(h, insert(9), std::nullopt, since, BatchKind::Refetchable));
    };
    const Step in_transaction_refetchable = [](Vault& vault, const std::string& h) {
        return vault.execute(h, "BEGIN") && vault.batch(h, insert(5), std::nullopt, BatchKind::Refetchable) &&
            vault.execute(h, "COMMIT");
    };
    const std::vector<Case> cases = {
        {"a durable batch, then a refetchable one", {durable(1), refetchable(2)}, {1, 2}, {1}},
        {"two refetchable batches after a durable one", {durable(1), refetchable(2), refetchable(3)}, {1, 2, 3}, {1}},
        {"a refetchable batch before a durable one", {durable(1), refetchable(2), durable(3)}, {1, 2, 3}, {1, 2, 3}},
        {"a refetchable batch before a plain write",
            {refetchable(2),
                [](Vault& vault, const std::string& h) {
                    const std::array<SqlValue, 2> values{SqlValue::integer(4), SqlValue::text("body")};
                    return bool(vault.run(h, "INSERT INTO notes(id, body) VALUES (?, ?)", values));
                }},
            {2, 4}, {2, 4}},
        {"a refetchable batch that failed, then a durable one", {failing_refetchable, durable(1)}, {1}, {1}},
        {"a guarded refetchable batch after a durable one", {durable(1), guarded_refetchable}, {1, 9}, {1}},
        {"a refetchable batch inside the page's transaction", {durable(1), in_transaction_refetchable}, {1, 5}, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture.vault.execute(handle, "DELETE FROM notes"));
        for (const Step& step : c.steps)
            ASSERT_TRUE(step(fixture.vault, handle));
        EXPECT_EQ(ids_after(Loss::ProcessCrash), c.after_process_crash);
        fs::remove_all(temp.path() / "after");
        EXPECT_EQ(ids_after(Loss::PowerFailure), c.after_power_failure);
        fs::remove_all(temp.path() / "after");
    }
}

TEST_F(VaultDurability, OnlyARefetchableCommitOutsideATransactionSkipsTheSyncOfTheLog)
{
    struct Case {
        std::string name;
        Step step;
        bool syncs;
    };
    const std::vector<Case> cases = {
        {"a durable batch", durable(1), true},
        {"a refetchable batch", refetchable(2), false},
        {"a durable batch after a refetchable one", durable(3), true},
        {"a refetchable batch in the page's transaction",
            [](Vault& vault, const std::string& h) {
                return vault.execute(h, "BEGIN") && vault.batch(h, insert(4), std::nullopt, BatchKind::Refetchable) &&
                    vault.execute(h, "COMMIT");
            },
            true},
        {"a refetchable batch once more", refetchable(5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = g_log.syncs;
        ASSERT_TRUE(c.step(fixture.vault, handle));
        EXPECT_EQ(g_log.syncs > before, c.syncs);
    }
}

} // namespace
} // namespace vault_core::testing
