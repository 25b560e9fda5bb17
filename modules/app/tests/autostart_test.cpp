/*
 * Checks autostart on three levels: the quoting of the executable path, the switches read out of
 * an entry's text, and a round trip of one entry in a temporary home. The round trip uses the
 * quoting function to predict the Exec line and hands the written file to desktop-file-validate.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/app/autostart.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Autostart, QuotesTheExecutableByTheDesktopEntryRules)
{
    // Two layers of escaping meet here: the quoting puts a backslash before a quote, dollar,
    // backtick or backslash, and the entry's string format then doubles the backslashes. One
    // backslash in the path therefore ends as four, and a dollar gets two in front. A percent sign
    // is doubled because a single one starts a field code.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quillmark", R"("/usr/bin/quillmark")"},
        {"/opt/My Apps/quillmark", R"("/opt/My Apps/quillmark")"},
        {"/opt/a\"b/q", R"("/opt/a\\"b/q")"},
        {"/opt/100%/q", R"("/opt/100%%/q")"},
        {"/opt/$HOME/`x`/q", R"("/opt/\\$HOME/\\`x\\`/q")"},
        {"/opt/back\\slash/q", R"("/opt/back\\\\slash/q")"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(autostart::exec_argument(path), expected);
    }
}

TEST(Autostart, ReadsTheSwitchesInsideTheEntry)
{
    // With neither switch present the entry counts as enabled. In the last case Hidden=true stands
    // in another group, so it does not switch the entry off.
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=q\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=q\n", true},
    };
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(autostart::entry_enabled(text), enabled);
    }
}

TEST(Autostart, EnablesQueriesAndDisablesAnEntryThatValidates)
{
    shell::testing::TempDir home;
    const fs::path config = home.path() / "config" / "app.quillmark.desktop";
    const fs::path entry = autostart::entry_path(config, "app.quillmark.desktop");
    EXPECT_EQ(entry, home.path() / "config" / "autostart" / "app.quillmark.desktop.desktop");
    // A space, quotes and a percent sign in one path bring the escapes into the file that the
    // validator reads.
    const fs::path executable = home.path() / "My \"Apps\" 100%" / "quillmark";
    autostart::XdgAutostart service(entry, "Quillmark", executable);

    EXPECT_EQ(service.enabled(), false);
    ASSERT_TRUE(service.set_enabled(true));
    EXPECT_EQ(service.enabled(), true);
    const std::string text = read(entry);
    EXPECT_NE(text.find("Exec=" + autostart::exec_argument(executable.string()) + "\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0)
        << "desktop-file-validate (desktop-file-utils) must be installed";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << text;

    // The line is appended behind the service's back, so the next answer has to come from the file
    // and not from the last set_enabled call.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(service.enabled(), false) << "switched off by the user's own edit";

    ASSERT_TRUE(service.set_enabled(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(service.enabled(), false);
    EXPECT_TRUE(service.set_enabled(false)) << "disabling twice is harmless";

    autostart::XdgAutostart relative(entry, "Quillmark", "quillmark");
    EXPECT_FALSE(relative.set_enabled(true)) << "the entry must name the executable by its absolute path";
}

} // namespace
