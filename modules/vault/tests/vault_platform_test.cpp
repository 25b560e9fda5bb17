/*
 * Runs vault_platform::protect_directory against real directories, links and files, and checks
 * both the error it returns and what it leaves on disk. Each test gets its own temporary root,
 * made in SetUp and removed with everything below it in TearDown. The tests build their paths
 * under that root, call the function, then compare the result through error_of and the permissions
 * through mode_of.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/vault/vault_platform.hpp"

namespace {

namespace fs = std::filesystem;
using vault_core::VaultError;

class ProtectDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array.
        char name[] = "/tmp/qm-protect-XXXXXX";
        root = ::mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(root); }

    static mode_t mode_of(const fs::path& path)
    {
        struct stat info { };
        // lstat does not follow a final link, so a link would report its own mode, not its
        // target's.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        // Drops the file type bits: a directory's 040700 becomes 0700.
        return info.st_mode & 07777;
    }

    // Turns success into nullopt, so one EXPECT_EQ covers both outcomes.
    static std::optional<VaultError> error_of(const vault_core::VaultResult<void>& result)
    {
        if (result)
            return std::nullopt;
        return result.error();
    }

    fs::path root;
};

TEST_F(ProtectDirectoryTest, TightensAnExistingDirectoryAndSucceedsAgain)
{
    const fs::path dir = root / "offline-vault";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask: under 077 the directory would start at 0700 and the test
    // would prove nothing. chmod ignores the umask.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(error_of(vault_platform::protect_directory(dir)), std::nullopt);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(error_of(vault_platform::protect_directory(dir)), std::nullopt);
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(ProtectDirectoryTest, CreatesAMissingDirectoryWithItsMissingParent)
{
    const fs::path dir = root / "data" / "offline-vault";
    EXPECT_EQ(error_of(vault_platform::protect_directory(dir)), std::nullopt);
    EXPECT_TRUE(fs::is_directory(root / "data"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(ProtectDirectoryTest, RefusesWhatIsNotAPlainDirectoryAndChangesNothing)
{
    const fs::path target = root / "elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    const fs::path link_to_directory = root / "linked";
    fs::create_directory_symlink(target, link_to_directory);
    const fs::path dangling_link = root / "dangling";
    fs::create_symlink(root / "nothing-here", dangling_link);
    const fs::path file = root / "file";
    // The temporary stream closes at the end of this statement, so the file is written before the
    // checks.
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    struct Case {
        const char* name;
        fs::path path;
        VaultError expected;
    };
    // The first three paths are themselves the wrong kind of entry; the last fails at its parent,
    // hence the different code.
    const Case cases[] = {
        {"link to a directory", link_to_directory, VaultError::INVALID_PATH},
        {"dangling link", dangling_link, VaultError::INVALID_PATH},
        {"regular file", file, VaultError::INVALID_PATH},
        {"below a regular file", file / "offline-vault", VaultError::IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(vault_platform::protect_directory(c.path)), c.expected);
    }
    // is_symlink does not follow the link, so a directory put in its place would fail here.
    EXPECT_TRUE(fs::is_symlink(link_to_directory));
    EXPECT_EQ(mode_of(target), 0755u) << "the link's target keeps its mode";
    EXPECT_FALSE(fs::exists(root / "nothing-here")) << "a dangling link's target is not created";
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(ProtectDirectoryTest, RefusesAPathThatIsNotUtf8AfterTighteningIt)
{
    // The byte 0xff never occurs in valid UTF-8.
    const fs::path dir = root / std::string("vault-\xff");
    EXPECT_EQ(error_of(vault_platform::protect_directory(dir)), VaultError::INVALID_PATH);
    // The error does not mean nothing happened: the directory was missing before the call and now
    // exists with mode 0700.
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
}

} // namespace
