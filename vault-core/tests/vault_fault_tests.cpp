// The vault on a disk that is full or fills up, and on a file with a damaged page: each failure is reported by
// its cause, so that the user is told what happened and a healthy vault is never taken for a lost one.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

// A small file system of its own (tmpfs), so that a test can fill it up. Mounting needs the right to mount;
// without it the tests that need one are skipped.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& where, std::size_t bytes)
        : m_path(where)
    {
        fs::create_directories(m_path);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const fs::path& path() const { return m_path; }

    // Writes a filler file until the file system refuses more, leaving about `keep` bytes free.
    void fill(std::size_t keep = 0)
    {
        const int fd = ::open((m_path / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'f');
        for (;;) {
            if (::write(fd, block.data(), block.size()) < 0)
                break;
        }
        ::close(fd);
        if (keep > 0) {
            const auto size = fs::file_size(m_path / "filler");
            ASSERT_EQ(::truncate((m_path / "filler").c_str(), static_cast<off_t>(size - keep)), 0);
        }
    }

    void free_space() { fs::remove(m_path / "filler"); }

private:
    fs::path m_path;
    bool m_mounted = false;
};

std::int64_t count_of(Vault& vault, const std::string& handle, const std::string& table)
{
    auto rows = vault.query(handle, "SELECT count(*) AS n FROM " + table, {});
    if (!rows || rows->size() != 1)
        return -1;
    return std::get<std::int64_t>(rows->front().at("n").content);
}

// Notes enough to span a few hundred pages, plus a small table of their own pages.
void write_notes(Vault& vault, const std::string& handle, int count)
{
    ASSERT_TRUE(vault.execute(handle,
        "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, body TEXT);"
        "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
        "INSERT OR REPLACE INTO meta VALUES ('owner', 'me');"));
    ASSERT_TRUE(vault.execute(handle,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(count) +
            ") INSERT INTO notes(body) SELECT printf('note %d %0500d', x, x) FROM c;"));
}

TEST(VaultDiskFull, OpenOnAFullDiskSaysSoAndTheSameVaultOpensWithEveryRowOnceSpaceIsFreed)
{
    TempDir temp;
    SmallFileSystem disk(temp.path() / "data", 4 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no right to mount a small file system here";
    VaultFixture f(disk.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    write_notes(f.vault, *first, 300);
    ASSERT_TRUE(f.vault.close(*first));
    const auto key = f.keyring->key;

    disk.fill();
    EXPECT_EQ(error_of(f.vault.open()), VaultError::DISK_FULL);
    EXPECT_EQ(f.keyring->key, key);
    EXPECT_EQ(error_of(f.vault.query("2", "SELECT 1", {})), VaultError::CLOSED);

    disk.free_space();
    auto reopened = f.vault.open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(count_of(f.vault, *reopened, "notes"), 300);
    EXPECT_EQ(count_of(f.vault, *reopened, "meta"), 1);
}

TEST(VaultDiskFull, WritesOnADiskThatFillsWhileOpenSayDiskFullAndKeepWhatWasWritten)
{
    TempDir temp;
    SmallFileSystem disk(temp.path() / "data", 4 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no right to mount a small file system here";
    VaultFixture f(disk.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    write_notes(f.vault, *handle, 100);
    disk.fill(128 * 1024);

    const std::string big =
        "INSERT INTO notes(body) SELECT printf('%0900000d', x) FROM "
        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4) SELECT x FROM c)";
    EXPECT_EQ(error_of(f.vault.run(*handle, big, {})), VaultError::DISK_FULL);
    EXPECT_EQ(error_of(f.vault.execute(*handle, "BEGIN; " + big + "; COMMIT;")), VaultError::DISK_FULL);
    // The engine rolled the transaction back itself when the disk ran out.
    EXPECT_EQ(error_of(f.vault.execute(*handle, "ROLLBACK")), VaultError::SQL);
    EXPECT_EQ(error_of(f.vault.run(*handle, "INSERT INTO meta VALUES (?, ?)",
                  std::vector<SqlValue>{SqlValue::text("big"), SqlValue::text(std::string(1024 * 1024, 'x'))})),
        VaultError::DISK_FULL);
    // A failure that has nothing to do with the disk keeps its own code.
    EXPECT_EQ(error_of(f.vault.run(*handle, "INSERT INTO missing VALUES (1)", {})), VaultError::SQL);
    EXPECT_EQ(count_of(f.vault, *handle, "notes"), 100);

    disk.free_space();
    ASSERT_TRUE(f.vault.run(*handle, big, {}));
    EXPECT_EQ(count_of(f.vault, *handle, "notes"), 104);
}

TEST(VaultDiskFull, ABatchThatRunsOutOfSpaceLeavesNothingOfItself)
{
    TempDir temp;
    SmallFileSystem disk(temp.path() / "data", 4 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no right to mount a small file system here";
    VaultFixture f(disk.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    write_notes(f.vault, *handle, 100);
    disk.fill(128 * 1024);

    const std::vector<BatchStatement> save = {
        {"INSERT OR REPLACE INTO meta VALUES ('owner', 'someone else')", {}},
        {"INSERT INTO notes(body) VALUES (?)", {SqlValue::text(std::string(2 * 1024 * 1024, 'x'))}},
    };
    auto failed = f.vault.batch(*handle, save);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error, VaultError::DISK_FULL);
    EXPECT_EQ(failed.error().statement, 1u);
    EXPECT_EQ(count_of(f.vault, *handle, "notes"), 100);
    auto owner = f.vault.query(*handle, "SELECT v FROM meta WHERE k = 'owner'", {});
    ASSERT_TRUE(owner);
    EXPECT_EQ(std::get<std::string>(owner->front().at("v").content), "me");

    disk.free_space();
    ASSERT_TRUE(f.vault.batch(*handle, save));
    EXPECT_EQ(count_of(f.vault, *handle, "notes"), 101);
}

// Overwrites 4 KiB of the database file at the given page (counting from 0), as a failing disk might.
void damage_page(const fs::path& database, std::size_t page)
{
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file);
    file.seekp(static_cast<std::streamoff>(page * 4096));
    const std::string junk(4096, 'Z');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(file);
}

struct DamageCase {
    const char* name;
    std::function<VaultError(Vault&, const std::string&)> first_touch;
};

class VaultDamagedPage : public ::testing::TestWithParam<DamageCase> { };

TEST_P(VaultDamagedPage, ReadsOfTheDamagedPageAndEveryLaterStatementSayCorrupt)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    write_notes(f.vault, *first, 2000);
    ASSERT_TRUE(f.vault.close(*first));
    damage_page(f.vault.database_files()[0], 100);

    // The schema's pages are whole, so the vault opens; the damage shows when a read reaches the page.
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(GetParam().first_touch(f.vault, *handle), VaultError::CORRUPT);
    // The engine then answers every statement alike; a check tells that apart from a plain failure.
    EXPECT_EQ(error_of(f.vault.query(*handle, "SELECT v FROM meta WHERE k = 'owner'", {})), VaultError::CORRUPT);
    EXPECT_EQ(error_of(f.vault.run(*handle, "INSERT INTO meta VALUES ('x', 'y')", {})), VaultError::CORRUPT);
    EXPECT_EQ(error_of(f.vault.execute(*handle, "UPDATE meta SET v = 'z'")), VaultError::CORRUPT);
    // A plain mistake is still reported as one.
    EXPECT_EQ(error_of(f.vault.query(*handle, "SELECT * FROM", {})), VaultError::SQL);
    ASSERT_TRUE(f.vault.close(*handle));

    // Nothing is removed on the way: the removal is the user's choice.
    EXPECT_TRUE(fs::exists(f.vault.database_files()[0]));
    EXPECT_TRUE(f.keyring->key.has_value());
}

INSTANTIATE_TEST_SUITE_P(FirstTouch, VaultDamagedPage,
    ::testing::Values(DamageCase{"query",
                          [](Vault& vault, const std::string& handle) {
                              return error_of(vault.query(handle, "SELECT sum(length(body)) AS n FROM notes", {}))
                                  .value_or(VaultError::CLOSED);
                          }},
        DamageCase{"run",
            [](Vault& vault, const std::string& handle) {
                return error_of(vault.run(handle, "UPDATE notes SET body = body || '!'", {}))
                    .value_or(VaultError::CLOSED);
            }},
        DamageCase{"execute",
            [](Vault& vault, const std::string& handle) {
                return error_of(vault.execute(handle, "DELETE FROM notes WHERE body LIKE '%9'"))
                    .value_or(VaultError::CLOSED);
            }}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

TEST(VaultDamagedFile, AFileThatIsNoVaultOrAWrongKeyStaysOpenFailedNotCorrupt)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    write_notes(f.vault, *first, 50);
    ASSERT_TRUE(f.vault.close(*first));

    // The first page carries the schema: with it damaged no key opens the file, as with a wrong key.
    damage_page(f.vault.database_files()[0], 0);
    EXPECT_EQ(error_of(f.vault.open()), VaultError::OPEN_FAILED);
}

} // namespace
} // namespace vault_core::testing
