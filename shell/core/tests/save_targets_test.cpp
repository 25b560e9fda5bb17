#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "shell/core/atomic_file.hpp"
#include "shell/core/save_targets.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

TEST(ProposedFileName, KeepsOnlyTheLastSegmentWithoutControlCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\Start Menu\\run.bat", "run.bat"},
        {"re\nport\t.pdf", "report.pdf"},
        {"bell\x07.txt", "bell.txt"},
        {"c1\xc2\x85line.txt", "c1line.txt"},
        {"Übersicht – März.pdf", "Übersicht – März.pdf"},
        {"  spaced.txt  ", "spaced.txt"},
        {"dir/", ""},
        {"..", ""},
        {"a/.", ""},
        {"", ""},
        {".hidden", ".hidden"},
    };
    for (const auto& [name, proposed] : cases)
        EXPECT_EQ(proposed_file_name(name), proposed) << name;
}

class SaveTargetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qm-save-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

    fs::path m_dir;
};

TEST_F(SaveTargetsTest, WritesOnlyAPathTheDialogGaveThisWindow)
{
    SaveTargets targets;
    const fs::path picked = m_dir / "picked.bin";
    const fs::path other = m_dir / "other.bin";
    targets.admit("main", picked);

    const std::pair<std::string, std::string_view> refused[] = {
        {other.string(), "a path the dialog did not return"},
        {"picked.bin", "a relative path"},
        {(m_dir / "x" / ".." / "picked.bin").string(), "a path through \"..\""},
        {(m_dir / "." / "picked.bin").string(), "a path through \".\""},
        {"", "an empty path"},
    };
    for (const auto& [text, why] : refused) {
        auto written = write_saved_file(targets, "main", text, bytes("data"));
        ASSERT_FALSE(written) << why;
        EXPECT_NE(written.error().message.find("refused"), std::string::npos) << why;
    }
    EXPECT_FALSE(write_saved_file(targets, "quick-note", picked.string(), bytes("data"))) << "another window";
    EXPECT_FALSE(fs::exists(other));

    ASSERT_TRUE(write_saved_file(targets, "main", picked.string(), bytes("first")));
    // The dialog confirmed the overwrite, so the same pick may be written again (a retried download).
    ASSERT_TRUE(write_saved_file(targets, "main", picked.string(), bytes("second")));
    auto content = read_file(picked);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "no temporary left";
    struct stat info { };
    ASSERT_EQ(::stat(picked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(SaveTargetsTest, AWriteIntoAFolderRemovedSinceTheDialogFails)
{
    SaveTargets targets;
    const fs::path picked = m_dir / "gone" / "picked.bin";
    targets.admit("main", picked);
    auto written = write_saved_file(targets, "main", picked.string(), bytes("data"));
    EXPECT_FALSE(written) << "the folder was removed after the dialog";
}

} // namespace
} // namespace shell
