/*
 * Opens, closes and discards a vault in a temporary directory and checks the outcome from three
 * sides: the handle or error returned, the files on disk, and the key in the fixture's keyring.
 * The fixture ties one vault to one keyring object, so a test arranges a stored key, a store
 * failure or a file on disk first and then calls open. Handles are decimal strings that advance
 * with successful opens, which is why tests expect "1" and then "2". Where the file's content
 * matters, it is read from outside after the vault has closed.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

// Well formed at 64 hexadecimal characters, so it passes the format check and a failure with it
// comes from the key not matching the file.
const std::string other_key(64, 'b');

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so the names are sorted before a
    // caller compares them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Answers -1, which no count can be, when the query fails or gives other than one row, so the
// caller's comparison fails instead of reading a missing row. The table name is joined into the
// text because SQL cannot bind a name as a parameter.
std::int64_t count_rows(Vault& vault, const std::string& handle, const std::string& table)
{
    auto rows = vault.query(handle, "SELECT count(*) AS n FROM " + table, {});
    if (!rows || rows->size() != 1)
        return -1;
    return std::get<std::int64_t>(rows->front().at("n").content);
}

TEST(VaultOpen, FirstOpenStoresANewKeyAndCreatesAnEncryptedWalDatabase)
{
    TempDir temp;
    // The vault's directory lies below this path, which does not exist yet, so open has to create
    // more than one level.
    VaultFixture f(temp.path() / "missing-parent");

    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, "1");
    ASSERT_TRUE(f.keyring->key);
    // A created key is 64 lower-case hexadecimal digits, which stand for 32 bytes. Stored keys
    // with upper-case digits are accepted too, as the key format test below shows.
    EXPECT_EQ(f.keyring->key->size(), 64u);
    EXPECT_TRUE(std::all_of(f.keyring->key->begin(), f.keyring->key->end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    ASSERT_TRUE(f.vault.execute(*handle,
        "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
        "INSERT INTO notes(body) VALUES ('secret text');"));
    EXPECT_EQ(permission_bits(f.dir), 0700u);
    // The list also names companion files such as the log, and not all of them need exist, so
    // missing ones are skipped. This runs while the vault is open because SQLite normally deletes
    // the log when the last connection closes.
    for (const fs::path& file : f.vault.database_files()) {
        if (fs::exists(file)) {
            EXPECT_EQ(permission_bits(file), 0600u) << file;
        }
    }
    // Closing comes before reading the file, so that the inserted row has left the log for the
    // database file. Otherwise the search for the plain text below would prove nothing.
    ASSERT_TRUE(f.vault.close(*handle));

    const fs::path database = f.vault.database_files()[0];
    const std::string content = read_text_file(database);
    ASSERT_GE(content.size(), 16u);
    // The header is 15 visible characters and a zero byte. The explicit length 16 keeps that zero,
    // which a string built from the literal alone would drop.
    EXPECT_NE(content.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(content.find("secret text"), std::string::npos);

    // The file opens with the stored key given as "PRAGMA key = '<key>'", in WAL mode, on SQLCipher 4.
    Connection raw = open_raw(database, *f.keyring->key);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw_text(raw.get(), "SELECT body FROM notes"), "secret text");
    EXPECT_EQ(raw_text(raw.get(), "PRAGMA journal_mode"), "wal");
    const auto version = raw_text(raw.get(), "PRAGMA cipher_version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->substr(0, 2), "4.");
    // The vault turned on the engine's memory security, for the whole process: every block the engine frees is wiped.
    EXPECT_EQ(raw_text(raw.get(), "PRAGMA cipher_memory_security"), "1");

    // SQLCipher does not check a key when it is set but when the file is first read, so this
    // connection exists and the query on it is what fails.
    Connection wrong = open_raw(database, other_key);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(raw_text(wrong.get(), "SELECT count(*) FROM sqlite_master"));
}

TEST(VaultOpen, ExistingDirectoryAndFilesAreTightenedToOwnerOnly)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(f.vault.close(*first));
    // This is mode 0755, and the database file gets 0604 below, so other users could reach and
    // read it. The next open has to bring the two back to 0700 and 0600.
    fs::permissions(f.dir,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
            fs::perms::others_exec);
    fs::permissions(
        f.vault.database_files()[0], fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    ASSERT_TRUE(f.vault.open());
    EXPECT_EQ(permission_bits(f.dir), 0700u);
    EXPECT_EQ(permission_bits(f.vault.database_files()[0]), 0600u);
}

TEST(VaultOpen, HandlesFollowTheGenerationAndStaleOnesGiveClosed)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, "1");
    ASSERT_TRUE(f.vault.close("1"));
    auto second = f.vault.open();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "2");

    // A handle has to match as exact text: "01", " 2" and "+2" would parse as numbers but are
    // refused, while "2" still works after the loop. "3" belongs to an open that has not happened.
    for (const std::string stale : {"1", "01", " 2", "2 ", "", "3", "+2"}) {
        SCOPED_TRACE("handle '" + stale + "'");
        EXPECT_EQ(error_of(f.vault.query(stale, "SELECT 1", {})), VaultError::CLOSED);
        EXPECT_EQ(error_of(f.vault.execute(stale, "SELECT 1")), VaultError::CLOSED);
        EXPECT_EQ(error_of(f.vault.close(stale)), VaultError::CLOSED);
    }
    EXPECT_TRUE(f.vault.query("2", "SELECT 1", {}));
    ASSERT_TRUE(f.vault.close("2"));
    EXPECT_EQ(error_of(f.vault.query("2", "SELECT 1", {})), VaultError::CLOSED);
    // Unlike close with a stale handle, close_current succeeds when nothing is open.
    EXPECT_TRUE(f.vault.close_current());
}

TEST(VaultOpen, SecondOpenGivesAlreadyOpenAndKeepsTheFirstHandle)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    EXPECT_EQ(error_of(f.vault.open()), VaultError::ALREADY_OPEN);
    EXPECT_TRUE(f.vault.query(*first, "SELECT 1", {}));
}

TEST(VaultOpen, DatabaseFilesWithoutAKeyGiveMissingKeyAndChangeNothing)
{
    TempDir temp;
    VaultFixture f(temp.path());
    fs::create_directories(f.dir);
    // A leftover log without a main database file already counts as an existing database. A newly
    // made key could not read it, so open refuses instead of creating one.
    write_text_file(f.dir / "vault.sqlite3-wal", "left over");

    EXPECT_EQ(error_of(f.vault.open()), VaultError::MISSING_KEY);
    EXPECT_EQ(names_in(f.dir), std::vector<std::string>{"vault.sqlite3-wal"});
    EXPECT_EQ(read_text_file(f.dir / "vault.sqlite3-wal"), "left over");
    EXPECT_EQ(f.keyring->creates, 0);
    EXPECT_FALSE(f.keyring->key);
}

TEST(VaultOpen, StoredKeyMustBe64HexadecimalCharacters)
{
    struct Case {
        std::string name;
        std::string key;
        // Holds nullopt where open must succeed, which is also what error_of gives for a success.
        std::optional<VaultError> expected;
    };
    const std::vector<Case> cases = {
        {"upper case", std::string(32, 'A') + std::string(32, 'F'), std::nullopt},
        {"mixed case", "0123456789abcdefABCDEF" + std::string(42, '9'), std::nullopt},
        {"63 characters", std::string(63, 'a'), VaultError::INVALID_KEY},
        {"65 characters", std::string(65, 'a'), VaultError::INVALID_KEY},
        {"one non-hex character", std::string(63, 'a') + "g", VaultError::INVALID_KEY},
        {"a quote", std::string(63, 'a') + "'", VaultError::INVALID_KEY},
        {"empty", "", VaultError::INVALID_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        VaultFixture f(temp.path());
        f.keyring->key = c.key;
        auto handle = f.vault.open();
        EXPECT_EQ(error_of(handle), c.expected);
        if (handle) {
            EXPECT_EQ(*handle, "1");
        }
        // The stored key stays as it was either way: an accepted upper-case key is not rewritten
        // in lower case, and a refused one is not replaced.
        EXPECT_EQ(f.keyring->key, c.key);
    }
}

TEST(VaultOpen, WrongKeyFailsTheKeyCheckAndLeavesTheVaultClosedAndRetryable)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(f.vault.execute(*first, "CREATE TABLE t(x); INSERT INTO t VALUES (42);"));
    ASSERT_TRUE(f.vault.close(*first));
    const std::string right_key = *f.keyring->key;

    f.keyring->key = other_key;
    EXPECT_EQ(error_of(f.vault.open()), VaultError::OPEN_FAILED);
    // The first handle is stale and the failed open handed out no number, so "2" is still free and
    // goes to the retry below.
    EXPECT_EQ(error_of(f.vault.query("1", "SELECT 1", {})), VaultError::CLOSED);
    EXPECT_EQ(error_of(f.vault.query("2", "SELECT 1", {})), VaultError::CLOSED);
    EXPECT_EQ(f.keyring->key, other_key);

    f.keyring->key = right_key;
    auto retried = f.vault.open();
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, "2");
    EXPECT_EQ(count_rows(f.vault, *retried, "t"), 1);
}

TEST(VaultOpen, PlainSqliteFileIsRefusedNotOpenedUnencrypted)
{
    TempDir temp;
    VaultFixture f(temp.path());
    fs::create_directories(f.dir);
    {
        // The inner scope closes this plain connection before the vault opens the file. The table
        // is needed because SQLite writes the file header with the first change; until then the
        // file is empty.
        sqlite3* raw = nullptr;
        sqlite3_open_v2(f.vault.database_files()[0].c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Connection plain(raw);
        ASSERT_EQ(sqlite3_exec(plain.get(), "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // With a key in the store, open gets past the missing-key refusal and has to judge the file
    // itself.
    f.keyring->key = other_key;

    EXPECT_EQ(error_of(f.vault.open()), VaultError::OPEN_FAILED);
    EXPECT_EQ(read_text_file(f.vault.database_files()[0]).substr(0, 15), "SQLite format 3");
}

TEST(VaultOpen, LinksAndWrongEntryTypesGiveInvalidPathBeforeTheKeyStoreIsAsked)
{
    struct Case {
        std::string name;
        // Runs before open: root is the existing temporary directory, and dir is the vault's
        // directory below it, which the case has to create in whatever wrong form it needs.
        std::function<void(const fs::path& root, const fs::path& dir)> arrange;
    };
    const std::vector<Case> cases = {
        {"database file is a link",
            [](const fs::path& root, const fs::path& dir) {
                fs::create_directories(dir);
                write_text_file(root / "elsewhere.db", "");
                fs::create_symlink(root / "elsewhere.db", dir / "vault.sqlite3");
            }},
        {"companion file is a dangling link",
            [](const fs::path&, const fs::path& dir) {
                fs::create_directories(dir);
                // The target does not exist, so a check that follows links would find no file
                // here. The entry itself has to be examined.
                fs::create_symlink("nowhere", dir / "vault.sqlite3-journal");
            }},
        {"database path is a directory",
            [](const fs::path&, const fs::path& dir) { fs::create_directories(dir / "vault.sqlite3"); }},
        {"vault directory is a link",
            [](const fs::path& root, const fs::path& dir) {
                fs::create_directories(root / "real");
                fs::create_directory_symlink(root / "real", dir);
            }},
        {"vault directory is a file", [](const fs::path&, const fs::path& dir) { write_text_file(dir, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        VaultFixture f(temp.path());
        c.arrange(temp.path(), f.dir);
        EXPECT_EQ(error_of(f.vault.open()), VaultError::INVALID_PATH);
        EXPECT_EQ(f.keyring->loads, 0);
    }
}

TEST(VaultOpen, KeyStoreFailuresArePassedOnAndNoDatabaseOutlivesItsKey)
{
    TempDir temp;
    {
        VaultFixture f(temp.path() / "load");
        f.keyring->load_failure = VaultError::SECURE_STORAGE;
        EXPECT_EQ(error_of(f.vault.open()), VaultError::SECURE_STORAGE);
        // A database file made before its key would be found without one at the next open and give
        // MISSING_KEY, so the key has to be obtained first.
        EXPECT_FALSE(fs::exists(f.vault.database_files()[0]));
    }
    {
        VaultFixture f(temp.path() / "create");
        f.keyring->create_failure = VaultError::SECURE_STORAGE;
        EXPECT_EQ(error_of(f.vault.open()), VaultError::SECURE_STORAGE);
        EXPECT_FALSE(fs::exists(f.vault.database_files()[0]));
        // A later open with a working store starts cleanly: no database was made without its key.
        f.keyring->create_failure.reset();
        EXPECT_TRUE(f.vault.open());
    }
}

TEST(VaultDiscard, RemovesDatabaseMediaAndKeyAndTheNextOpenStartsAfresh)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto first = f.vault.open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(f.vault.execute(*first, "CREATE TABLE t(x)"));
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(f.vault.media_write(*first, "item", bytes));
    const std::string old_key = *f.keyring->key;

    ASSERT_TRUE(f.vault.discard());
    // The vault was still open when discard was called, so discard ends the current handle itself.
    EXPECT_EQ(error_of(f.vault.query(*first, "SELECT 1", {})), VaultError::CLOSED);
    EXPECT_TRUE(fs::is_directory(f.dir));
    EXPECT_TRUE(fs::is_empty(f.dir));
    EXPECT_FALSE(f.keyring->key);

    auto second = f.vault.open();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "2");
    EXPECT_NE(*f.keyring->key, old_key);
    // An empty schema table shows a new database: had the old file survived, its table t would
    // count as 1.
    EXPECT_EQ(count_rows(f.vault, *second, "sqlite_master"), 0);
}

TEST(VaultDiscard, ClosedVaultWithoutFilesSucceedsTwice)
{
    TempDir temp;
    VaultFixture f(temp.path());
    f.keyring->key = other_key;
    // Nothing is open and no file exists, yet the stored key is still removed. The second call
    // finds nothing left to remove and succeeds too, so a caller may repeat a discard.
    EXPECT_TRUE(f.vault.discard());
    EXPECT_FALSE(f.keyring->key);
    EXPECT_TRUE(f.vault.discard());
}

TEST(VaultDiscard, DirectoryInsideMediaFailsWithIoAndKeepsDatabaseAndKey)
{
    TempDir temp;
    VaultFixture f(temp.path());
    auto handle = f.vault.open();
    ASSERT_TRUE(handle);
    fs::create_directories(f.dir / "media" / "nested");

    // A failed discard still closes the vault, but the database and its key stay together, because
    // the media could not be cleared. Losing the key first would leave a file that nothing can
    // read.
    EXPECT_EQ(error_of(f.vault.discard()), VaultError::IO);
    EXPECT_EQ(error_of(f.vault.query(*handle, "SELECT 1", {})), VaultError::CLOSED);
    EXPECT_TRUE(fs::exists(f.vault.database_files()[0]));
    EXPECT_TRUE(f.keyring->key);
}

} // namespace
} // namespace vault_core::testing
