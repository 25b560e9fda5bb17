/*
 * Exercises media item storage through an open vault on a real directory, checking both the result
 * of each call and what is left on disk. The fixture opens the vault and keeps the handle that
 * write, read, delete and retain need; listing entries takes no handle, so it still serves as a
 * check after a close. Limits on the directory total are approached with sparse files, and a
 * failing disk is imitated by lowering the process's file-size limit. Refused calls are generally
 * followed by a look at the directory, since a refusal must also leave the stored items as they
 * were.
 */
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "test_support.hpp"
#include "vault-core/media_store.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

// A different byte tells new content from old of the same size, as 0x11 against the default 0x5a.
Bytes filled(std::uint64_t size, std::uint8_t byte = 0x5a)
{
    return Bytes(static_cast<std::size_t>(size), byte);
}

// An open vault in a fresh directory.
class MediaStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty handle.
        auto opened = fixture.vault.open();
        ASSERT_TRUE(opened);
        handle = *opened;
    }

    Vault& vault() { return fixture.vault; }
    fs::path media() const { return fixture.dir / "media"; }

    // Sorted, so that tests can compare whole lists without relying on the order of the listing. A
    // failed listing is recorded as a test failure and gives an empty list.
    std::vector<std::string> entry_names()
    {
        std::vector<std::string> names;
        auto entries = vault().media_entries();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do.
        EXPECT_TRUE(entries);
        if (entries) {
            for (const MediaEntry& entry : *entries)
                names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A file of the given apparent size that takes no disk space.
    void place_sparse_file(const std::string& name, std::uint64_t size)
    {
        // Lets a test place a file before the first write has made the directory.
        fs::create_directories(media());
        write_text_file(media() / name, "");
        fs::resize_file(media() / name, size);
    }

    // Declared before the fixture, which is built from its path; members are destroyed in reverse
    // order, so the vault goes before its directory.
    TempDir temp;
    VaultFixture fixture{temp.path()};
    std::string handle;
};

TEST(MediaPath, AcceptsOnlyShortIdentifiersOfTheSafeCharacters)
{
    const fs::path dir = "/vault";
    struct Case {
        std::string name;
        std::string id;
        bool accepted;
    };
    // The NUL case gives its length of 3 explicitly: built from the bare literal, the string would
    // end at the NUL and be the valid identifier "a".
    const std::vector<Case> cases = {
        {"one character", "a", true},
        {"128 characters", std::string(128, 'Z'), true},
        {"every allowed kind", "AZaz09_-", true},
        {"empty", "", false},
        {"129 characters", std::string(129, 'Z'), false},
        {"full stop", "a.b", false},
        {"parent", "..", false},
        {"slash", "a/b", false},
        {"space", "a b", false},
        {"non-ASCII", "é", false},
        {"NUL", std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = media_path(dir, c.id);
        if (c.accepted) {
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, dir / "media" / c.id);
        } else {
            EXPECT_EQ(error_of(path), VaultError::INVALID_VALUE);
        }
    }
}

TEST_F(MediaStore, WriteThenReadGivesTheBytesWithOwnerOnlyModes)
{
    // Includes 0 and 255, so content cut at a NUL byte would show.
    const Bytes bytes = {0, 1, 2, 255};
    ASSERT_TRUE(vault().media_write(handle, "att-1", bytes));
    auto read = vault().media_read(handle, "att-1");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    EXPECT_EQ(permission_bits(media()), 0700u);
    EXPECT_EQ(permission_bits(media() / "att-1"), 0600u);
    EXPECT_EQ(entry_names(), std::vector<std::string>{"att-1"});

    // The result has two levels: the read succeeds, and the empty inner value says there is no
    // such item.
    auto never_written = vault().media_read(handle, "att-2");
    ASSERT_TRUE(never_written);
    EXPECT_FALSE(*never_written);
}

TEST_F(MediaStore, ItemSizeLimitsHoldAtTheirExactBoundaries)
{
    EXPECT_TRUE(vault().media_write(handle, "max", filled(max_media_item_bytes)));
    EXPECT_EQ(
        error_of(vault().media_write(handle, "over", filled(max_media_item_bytes + 1))), VaultError::INVALID_VALUE);
    EXPECT_EQ(error_of(vault().media_write(handle, "empty", Bytes{})), VaultError::INVALID_VALUE);
    // Neither refused write may leave an entry, not even an empty or partial one.
    EXPECT_EQ(entry_names(), std::vector<std::string>{"max"});
    auto read = vault().media_read(handle, "max");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->size(), max_media_item_bytes);
}

TEST_F(MediaStore, DirectoryTotalHoldsAtItsExactBoundary)
{
    // Leaves room for exactly 10 bytes: 11 would make the total one more than the maximum, while
    // 10 reaches it and is accepted.
    place_sparse_file("others", max_media_directory_bytes - 10);

    EXPECT_EQ(error_of(vault().media_write(handle, "item", filled(11))), VaultError::MEDIA_FULL);
    EXPECT_TRUE(vault().media_write(handle, "item", filled(10)));
    // Rewriting an item counts only its new size, not the old one as well.
    EXPECT_TRUE(vault().media_write(handle, "item", filled(10, 0x11)));
    // The old 10 bytes are not counted, but the other file's size plus 11 is still one over.
    EXPECT_EQ(error_of(vault().media_write(handle, "item", filled(11))), VaultError::MEDIA_FULL);
    EXPECT_EQ(error_of(vault().media_write(handle, "another", filled(1))), VaultError::MEDIA_FULL);
    auto read = vault().media_read(handle, "item");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, filled(10, 0x11));
}

TEST_F(MediaStore, LeftoverPartialFilesCountTowardsTheTotalAndAreReplacedByTheNextWrite)
{
    // With this leftover counted, 11 bytes for another item go one over the total.
    place_sparse_file("item.partial", max_media_directory_bytes - 10);
    EXPECT_EQ(error_of(vault().media_write(handle, "other", filled(11))), VaultError::MEDIA_FULL);
    ASSERT_TRUE(vault().media_write(handle, "item", filled(10)));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"item"});
}

// Holds the process's file-size limit low for its lifetime, so writes past it fail with EFBIG, the way a
// full or failing disk fails them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of SIGXFSZ ends the process; ignored, the signal lets the write
        // return its error instead. This is set before the limit drops.
        m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit is lowered: an unprivileged process may raise it again up to the
        // hard limit, but could not restore a lowered hard limit.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        // Restored after the limit, so no write can meet the low limit with the default action
        // back in force.
        std::signal(SIGXFSZ, m_saved_handler);
    }

private:
    rlimit m_saved{};
    void (*m_saved_handler)(int) = nullptr;
};

TEST_F(MediaStore, FailedWriteKeepsTheOldItemAndLeavesNoPartialFile)
{
    const Bytes old_bytes = filled(1000, 0x01);
    ASSERT_TRUE(vault().media_write(handle, "item", old_bytes));

    // Declared outside the block so that the limit, which covers the whole process, ends before
    // the checks read files or print.
    VaultResult<void> failed;
    {
        FileSizeLimit limit(4096);
        // 100,000 bytes pass the 4096-byte limit part of the way through the write.
        failed = vault().media_write(handle, "item", filled(100'000, 0x02));
    }
    EXPECT_EQ(error_of(failed), VaultError::IO);
    auto read = vault().media_read(handle, "item");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, old_bytes);
    EXPECT_FALSE(fs::exists(media() / "item.partial"));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"item"});
}

TEST_F(MediaStore, DeleteSkipsMissingItemsAndStopsAtAnInvalidIdentifier)
{
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(vault().media_write(handle, id, filled(3)));

    const std::vector<std::string> with_missing = {"a", "never-written"};
    EXPECT_TRUE(vault().media_delete(handle, with_missing));
    // Identifiers are handled in order, without checking the list first: "b" is already gone when
    // the invalid one stops the call, and "c" stays.
    const std::vector<std::string> with_invalid = {"b", "not valid", "c"};
    EXPECT_EQ(error_of(vault().media_delete(handle, with_invalid)), VaultError::INVALID_VALUE);
    EXPECT_EQ(entry_names(), std::vector<std::string>{"c"});

    auto deleted = vault().media_read(handle, "a");
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
}

TEST_F(MediaStore, RetainRemovesEveryOtherEntryButLeavesSubdirectories)
{
    for (const char* id : {"keep", "drop"})
        ASSERT_TRUE(vault().media_write(handle, id, filled(3)));
    write_text_file(media() / "drop.partial", "left over");
    write_text_file(media() / "stray.txt", "placed here");
    fs::create_directory(media() / "subdir");
    write_text_file(media() / "subdir" / "inner", "x");

    // A name to keep that has no file is not an error.
    const std::vector<std::string> keep = {"keep", "not-there"};
    ASSERT_TRUE(vault().media_retain(handle, keep));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"keep"});

    // An empty list keeps nothing, yet the subdirectory and its content survive.
    ASSERT_TRUE(vault().media_retain(handle, {}));
    EXPECT_TRUE(entry_names().empty());
    EXPECT_TRUE(fs::exists(media() / "subdir" / "inner"));
}

TEST_F(MediaStore, LinkedMediaDirectoryIsRefusedAndNothingBehindItIsTouched)
{
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    write_text_file(elsewhere / "item", "outside");
    // Creating the link throws if the path exists, so this must come before any media write.
    fs::create_directory_symlink(elsewhere, media());

    const std::vector<std::string> ids = {"item"};
    EXPECT_EQ(error_of(vault().media_write(handle, "item", filled(3))), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_read(handle, "item")), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_delete(handle, ids)), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_retain(handle, {})), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_entries()), VaultError::INVALID_PATH);
    EXPECT_EQ(read_text_file(elsewhere / "item"), "outside");
    // The count shows that no new or partial file was left behind the link either.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST_F(MediaStore, ItemPathThatIsALinkOrDirectoryIsRefused)
{
    fs::create_directories(media() / "dir-item");
    // The link's target does not exist, so a write that followed the link would create it; the
    // last check shows none did.
    fs::create_symlink(temp.path() / "target", media() / "link-item");
    EXPECT_EQ(error_of(vault().media_write(handle, "dir-item", filled(3))), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_write(handle, "link-item", filled(3))), VaultError::INVALID_PATH);
    EXPECT_EQ(error_of(vault().media_read(handle, "link-item")), VaultError::INVALID_PATH);
    EXPECT_FALSE(fs::exists(temp.path() / "target"));
}

TEST_F(MediaStore, StaleHandleGivesClosedAndTouchesNothing)
{
    ASSERT_TRUE(vault().media_write(handle, "item", filled(3)));
    ASSERT_TRUE(vault().close(handle));
    const std::vector<std::string> ids = {"item"};
    EXPECT_EQ(error_of(vault().media_write(handle, "other", filled(3))), VaultError::CLOSED);
    EXPECT_EQ(error_of(vault().media_read(handle, "item")), VaultError::CLOSED);
    EXPECT_EQ(error_of(vault().media_delete(handle, ids)), VaultError::CLOSED);
    EXPECT_EQ(error_of(vault().media_retain(handle, {})), VaultError::CLOSED);
    // Shows that the stale delete and retain left "item" in place and that "other" was not
    // written.
    EXPECT_EQ(entry_names(), std::vector<std::string>{"item"});
}

} // namespace
} // namespace vault_core::testing
