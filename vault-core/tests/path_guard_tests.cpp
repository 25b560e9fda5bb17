#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"
#include "vault-core/path_guard.hpp"

namespace vault_core::testing {
namespace {

namespace fs = std::filesystem;

TEST(PathGuard, CheckEntryRefusesLinksAndWrongTypesWithoutFollowingThem)
{
    TempDir temp;
    const fs::path root = temp.path();
    fs::create_directory(root / "dir");
    write_text_file(root / "file", "x");
    fs::create_directory_symlink(root / "dir", root / "link-to-dir");
    fs::create_symlink(root / "file", root / "link-to-file");
    fs::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        EntryType expected_type;
        VaultResult<Presence> expected;
    };
    const std::vector<Case> cases = {
        {"missing", EntryType::Directory, Presence::Missing},
        {"missing", EntryType::File, Presence::Missing},
        {"dir", EntryType::Directory, Presence::Exists},
        {"file", EntryType::File, Presence::Exists},
        {"dir", EntryType::File, shell::fail(VaultError::INVALID_PATH)},
        {"file", EntryType::Directory, shell::fail(VaultError::INVALID_PATH)},
        {"link-to-dir", EntryType::Directory, shell::fail(VaultError::INVALID_PATH)},
        {"link-to-file", EntryType::File, shell::fail(VaultError::INVALID_PATH)},
        {"dangling", EntryType::File, shell::fail(VaultError::INVALID_PATH)},
        {"fifo", EntryType::File, shell::fail(VaultError::INVALID_PATH)},
        {"file/below-a-file", EntryType::File, shell::fail(VaultError::IO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.expected_type == EntryType::Directory ? " as directory" : " as file"));
        EXPECT_EQ(check_entry(root / c.name, c.expected_type), c.expected);
    }
}

TEST(PathGuard, RestrictGivesOwnerOnlyModes)
{
    TempDir temp;
    const fs::path dir = temp.path() / "dir";
    const fs::path file = temp.path() / "file";
    fs::create_directory(dir);
    write_text_file(file, "x");
    fs::permissions(dir, fs::perms::all);
    fs::permissions(file, fs::perms::all);

    ASSERT_TRUE(restrict(dir, EntryType::Directory));
    ASSERT_TRUE(restrict(file, EntryType::File));
    EXPECT_EQ(permission_bits(dir), 0700u);
    EXPECT_EQ(permission_bits(file), 0600u);
    EXPECT_EQ(error_of(restrict(temp.path() / "missing", EntryType::File)), VaultError::IO);
}

} // namespace
} // namespace vault_core::testing
