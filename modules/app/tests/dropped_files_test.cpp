/*
 * Drives the dropped_file_read command through the dispatcher, with grants made directly in place
 * of a real drop. A grant ties a path to a window, and a successful read uses it up. The tests
 * tell two refusals apart: DROP_NOT_GRANTED when no grant matches, and DROP_UNREADABLE when one
 * does but there is no file to read.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "modules/app/dropped_files.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/path_grants.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;

class DroppedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dropped_files::define(registry));
        app.state.manage(grants);
        picture = temp.path() / "photo one.png";
        // The length is given because the text holds a zero byte: eight signature bytes, then 0, 1
        // and 2 make 11. Without it the string would end after the first eight.
        std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\1\2", 11);
    }

    // Calls the command the way the bridge does and waits for its answer.
    shell::CommandResponse read(const std::string& path, std::string window = "main")
    {
        std::optional<shell::CommandResponse> answer;
        shell::Reply reply("dropped_file_read", [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        command.name = "dropped_file_read";
        command.args = {{"path", path}};
        command.window_label = std::move(window);
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        // The answer may come by way of the main thread, so its queue is run until it does, for at
        // most 1000 rounds of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !answer; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        // A missing answer becomes a rejection with a text of its own, which then shows in the
        // failed comparison.
        return answer.value_or(shell::Rejection{"<no answer>"});
    }

    static std::string rejection(const shell::CommandResponse& response)
    {
        const auto* rejected = std::get_if<shell::Rejection>(&response);
        // Keeps the part before the first colon, so that tests compare the code and not the
        // details. A text without a colon is kept whole, since find then gives npos.
        return rejected == nullptr ? "<not rejected>" : rejected->text.substr(0, rejected->text.find(':'));
    }

    shell::testing::TempDir temp;
    fs::path picture;
    shell::testing::TestApp app;
    std::shared_ptr<shell::PathGrants> grants = std::make_shared<shell::PathGrants>();
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
};

TEST_F(DroppedFilesTest, AGrantedDropIsReadOnceAndOnlyByItsWindow)
{
    grants->grant("main", {picture.string()});
    // This refusal leaves the main window's grant in place, as the next read shows.
    EXPECT_EQ(rejection(read(picture.string(), "quick-note")), "DROP_NOT_GRANTED") << "another window's grant";

    const auto first = read(picture.string());
    const auto* bytes = std::get_if<shell::Bytes>(&first);
    ASSERT_NE(bytes, nullptr) << rejection(first);
    EXPECT_EQ(*bytes, (shell::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2}));

    EXPECT_EQ(rejection(read(picture.string())), "DROP_NOT_GRANTED") << "the grant is used up";
}

TEST_F(DroppedFilesTest, EverythingNotDroppedIsRefused)
{
    // Nothing is granted in this test, and the fixture brings its own PathGrants, so the existing
    // picture is refused just like the other paths.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a file never dropped", picture.string()},
        {"a system file", "/etc/passwd"},
        {"a relative path", "photo one.png"},
        {"a path reaching out of a dropped folder", (temp.path() / "photo one.png" / ".." / "photo one.png").string()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(rejection(read(item.path)), "DROP_NOT_GRANTED");
    }
}

TEST_F(DroppedFilesTest, ADroppedFolderOrVanishedFileIsNotRead)
{
    const fs::path gone = temp.path() / "gone.png";
    // Both paths are granted, so the refusals below come from the reading itself: one is a folder
    // and the other was never created.
    grants->grant("main", {temp.path().string(), gone.string()});
    EXPECT_EQ(rejection(read(temp.path().string())), "DROP_UNREADABLE");
    EXPECT_EQ(rejection(read(gone.string())), "DROP_UNREADABLE");
}

} // namespace
