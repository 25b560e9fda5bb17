/*
 * Checks when DesktopVaultState moves its write-ahead log into the database, using real database
 * files in a temporary directory and a key kept in memory. Two tests hold the queued jobs in
 * HeldJobs, to count them and release them by hand; the other two use a TaskPool and real time.
 * The vault helpers go through access, as commands do, so their commits are what queues the
 * checkpoints. Each policy puts at least one of its two triggers, the pause and the log size, out
 * of reach.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "modules/vault/desktop_vault.hpp"
#include "shell/core/task_pool.hpp"
#include "vault-core/memory_secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vault_core::SqlValue;
using vault_core::Vault;
using vault_core::VaultResult;

// The jobs a state queued, kept for the test to run when it chooses.
struct HeldJobs {
    std::mutex mutex;
    std::vector<std::function<void()>> jobs;

    // The returned function keeps a pointer to this object, which must therefore live as long as
    // anything is written through the state.
    vault::SpawnBlocking spawn()
    {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return jobs.size();
    }
    // Runs the held jobs on threads of their own (a job may wait) and waits for them.
    void run_all()
    {
        std::vector<std::function<void()>> taken;
        {
            // Swapped out under the lock but run without it: a job may wait for long, and holding
            // the mutex would block spawn and count meanwhile.
            std::lock_guard lock(mutex);
            taken.swap(jobs);
        }
        std::vector<std::thread> threads;
        for (auto& job : taken)
            threads.emplace_back(std::move(job));
        for (auto& thread : threads)
            thread.join();
    }
};

class DesktopVaultCheckpoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char name[] = "/tmp/qm-vault-checkpoints-XXXXXX";
        root = ::mkdtemp(name);
        state = std::make_unique<vault::DesktopVaultState>(
            root / "offline-vault", std::make_unique<vault_core::MemorySecretStore>());
    }
    void TearDown() override
    {
        // The state goes first: its destructor waits for the checkpoint job and ends its use of
        // the files removed next.
        state.reset();
        fs::remove_all(root);
    }

    void open_with_table()
    {
        auto opened = state->access([](Vault& vault) { return vault.open(); });
        ASSERT_TRUE(opened);
        handle = *opened;
        // Creating the table is a commit of its own, so with checkpoints set it already queues a
        // job.
        ASSERT_TRUE(write("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)"));
    }

    VaultResult<void> write(const std::string& sql)
    {
        return state->access([&](Vault& vault) { return vault.execute(handle, sql); });
    }

    // One commit of a row of `bytes` random bytes, through the state as a command's write goes.
    void insert(std::int64_t bytes)
    {
        const std::array<SqlValue, 1> size{SqlValue::integer(bytes)};
        ASSERT_TRUE(state->access(
            [&](Vault& vault) { return vault.run(handle, "INSERT INTO t(v) VALUES (randomblob(?))", size); }));
    }

    // Goes through access but commits nothing, so polling it does not put off a waiting
    // checkpoint.
    int log_pages()
    {
        return *state->access([](Vault& vault) -> VaultResult<int> { return vault.log_pages(); });
    }

    // Waits up to `limit` for the log to be empty; whether it came to be.
    bool log_empties_within(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log_pages() > 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    fs::path root;
    std::unique_ptr<vault::DesktopVaultState> state;
    std::string handle;
};

TEST_F(DesktopVaultCheckpoints, WritesQueueOneCheckpointThatRunsUnderTheLockAfterThem)
{
    HeldJobs held;
    // With a pause of 0 ms the job checkpoints as soon as it is run, and the page limit is far
    // beyond what these few rows fill.
    state->set_checkpoints(held.spawn(), {0ms, 1'000'000});
    auto opened = state->access([](Vault& vault) { return vault.open(); });
    ASSERT_TRUE(opened);
    handle = *opened;
    EXPECT_EQ(held.count(), 0u) << "an open writes nothing";

    ASSERT_TRUE(write("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)"));
    insert(100);
    insert(100);
    EXPECT_EQ(held.count(), 1u) << "one job waits for all the writes";
    EXPECT_GT(log_pages(), 0);
    (void)state->access([](Vault& vault) -> VaultResult<int> { return vault.log_pages(); });
    EXPECT_EQ(held.count(), 1u) << "a read queues nothing";

    held.run_all();
    EXPECT_EQ(log_pages(), 0);
    insert(100);
    EXPECT_EQ(held.count(), 1u) << "the next write queues a new job";
    held.run_all();
    EXPECT_EQ(log_pages(), 0);
}

TEST_F(DesktopVaultCheckpoints, TheCheckpointWaitsForAQuietMomentAfterTheLastWrite)
{
    shell::TaskPool pool({0, 4, 1s});
    state->set_checkpoints([&pool](std::function<void()> job) { pool.spawn(std::move(job)); }, {1500ms, 1'000'000});
    open_with_table();
    // Writes 50 ms apart for about a second: never a pause as long as the policy's.
    const auto end = std::chrono::steady_clock::now() + 1s;
    int fewest = 1'000'000;
    while (std::chrono::steady_clock::now() < end) {
        insert(1000);
        fewest = std::min(fewest, log_pages());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(fewest, 0) << "no checkpoint while the writes went on";
    EXPECT_TRUE(log_empties_within(10s));
    state->close();
}

TEST_F(DesktopVaultCheckpoints, SteadyWritesAreCheckpointedOnceTheLogReachesThePolicysSize)
{
    shell::TaskPool pool({0, 4, 1s});
    // A pause of an hour never comes; only the size makes the checkpoints.
    state->set_checkpoints([&pool](std::function<void()> job) { pool.spawn(std::move(job)); }, {1h, 50});
    open_with_table();
    int most = 0;
    int drops = 0;
    int previous = 0;
    for (int i = 0; i < 100; ++i) {
        insert(16 * 1024);
        const int pages = log_pages();
        most = std::max(most, pages);
        // A count below the previous one means that a checkpoint ran in between. About 500 pages
        // against a limit of 50 leave room for some ten; asking for three allows for slow
        // scheduling.
        drops += pages < previous ? 1 : 0;
        previous = pages;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(drops, 3);
    EXPECT_LT(most, 400) << "100 rows of 16 KiB put about 500 pages in the log";
    // With a pause of an hour a job may still be waiting. Closing empties the log and lets it
    // leave before `pool` goes out of scope.
    state->close();
}

TEST_F(DesktopVaultCheckpoints, ClosingMovesTheLogAndReleasesTheWaitingCheckpoint)
{
    HeldJobs held;
    state->set_checkpoints(held.spawn(), {1h, 1'000'000});
    open_with_table();
    insert(10'000);
    ASSERT_GT(log_pages(), 0);
    const fs::path log = root / "offline-vault" / "vault.sqlite3-wal";
    ASSERT_TRUE(fs::exists(log));
    // run_all joins the waiting job, so it needs a thread of its own while the test goes on to
    // close the vault.
    auto job = std::async(std::launch::async, [&held] { held.run_all(); });
    EXPECT_EQ(job.wait_for(200ms), std::future_status::timeout) << "the job waits for a quiet hour";

    state->close();
    EXPECT_EQ(job.wait_for(10s), std::future_status::ready) << "a closed vault leaves the job nothing to wait for";
    // The log file may be removed or left empty; either way nothing remains outside the database.
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
    // This must come before `job` is destroyed, since the future of std::async blocks in its
    // destructor until run_all returns.
    state.reset(); // releases the job in any case, so that a failure above ends
}

} // namespace
