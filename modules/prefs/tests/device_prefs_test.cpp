#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "modules/prefs/device_prefs.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// A damaged file loses as little as can be helped when one setting is written: what can still be read stays,
// the rest falls back to its default, and the file is whole again afterwards.
TEST(DevicePrefs, WritingOneSettingIntoADamagedFileKeepsWhatCanBeRead)
{
    struct Case {
        const char* name;
        const char* text;
        // hideContentWhenInactive after requireTouchIdOnResume is written; none means its default (true).
        std::optional<bool> hide_after;
    };
    const Case cases[] = {
        {"cut off after the first member", R"({"hideContentWhenInactive": false, "requireTouch)", false},
        {"a stray comma", R"({"hideContentWhenInactive": false,, "other": true})", false},
        {"an array around it", R"([{"hideContentWhenInactive": false}])", false},
        {"the last of two readable values wins",
            R"({"hideContentWhenInactive": true, "hideContentWhenInactive": false)", false},
        {"a value that cannot be read", R"({"hideContentWhenInactive": fals)", std::nullopt},
        {"binary garbage", "\x01\x02\x03", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TempDir temp;
        const fs::path dir = temp.path();
        std::ofstream(dir / device_prefs::file_name) << c.text;

        ASSERT_TRUE(device_prefs::write_bool(dir, device_prefs::require_touch_id_key, true));
        EXPECT_TRUE(device_prefs::read_bool(dir, device_prefs::require_touch_id_key, false));
        EXPECT_EQ(
            device_prefs::read_bool(dir, device_prefs::hide_when_inactive_key, true), c.hide_after.value_or(true));
        // Read the other way round, a kept value is not the default showing through.
        if (c.hide_after) {
            EXPECT_EQ(
                device_prefs::read_bool(dir, device_prefs::hide_when_inactive_key, !*c.hide_after), *c.hide_after);
        }
        // The file parses again, with the value just written.
        std::ifstream in(dir / device_prefs::file_name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"requireTouchIdOnResume\": true"), std::string::npos) << text;
    }
}

TEST(DevicePrefs, ADamagedFileReadsAsWhatCanStillBeReadOfIt)
{
    shell::testing::TempDir temp;
    std::ofstream(temp.path() / device_prefs::file_name)
        << R"({"hideContentWhenInactive": false, "requireTouchIdOnResu)";
    EXPECT_FALSE(device_prefs::read_bool(temp.path(), device_prefs::hide_when_inactive_key, true));
    EXPECT_TRUE(device_prefs::read_bool(temp.path(), device_prefs::require_touch_id_key, true));
}

} // namespace
