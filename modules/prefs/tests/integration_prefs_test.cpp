/*
 * Checks how an integration record is read, normalised, stored and loaded again. The first tests
 * work on text and plain records; those of PrefsState use real files in a temporary directory. The
 * failure cases put directories where files are expected, which makes reading, renaming or
 * creating a file fail without touching permissions. After a refused write they compare the file,
 * the record in memory, or both with what was there before.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/prefs/integration_prefs.hpp"
#include "shell/core/atomic_file.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

// Runs a table of texts through the parser. A refused text leaves its expected record empty, as
// that is compared only for accepted ones.
TEST(IntegrationPrefs, ReadsTheFileByItsRules)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        prefs::IntegrationPrefs expected;
    };
    // Each expected record starts from the defaults and changes one field, so the comparison also
    // shows that the keys missing from the text kept their defaults.
    prefs::IntegrationPrefs defaults;
    prefs::IntegrationPrefs no_shortcut;
    no_shortcut.quick_note_shortcut.reset();
    prefs::IntegrationPrefs quarter_hour;
    quarter_hour.lock_after_minutes = 15;
    prefs::IntegrationPrefs evening;
    evening.reminders.hour = 20;
    const Case cases[] = {
        {"empty object gives defaults", "{}", true, defaults},
        {"explicit null shortcut", R"({"quickNoteShortcut": null})", true, no_shortcut},
        {"unknown keys ignored", R"({"openAtLogin": true, "lockAfterMinutes": 15})", true, quarter_hour},
        {"nested defaults", R"({"reminders": {"hour": 20}})", true, evening},
        {"wrong type", R"({"keepInMenuBar": "yes"})", false, {}},
        {"negative minutes", R"({"lockAfterMinutes": -1})", false, {}},
        {"fractional hour", R"({"reminders": {"hour": 1.5}})", false, {}},
        {"hour beyond 8 bits", R"({"reminders": {"hour": 256}})", false, {}},
        {"duplicate key", R"({"keepInMenuBar": true, "keepInMenuBar": false})", false, {}},
        {"duplicate nested key", R"({"reminders": {"hour": 1, "hour": 2}})", false, {}},
        {"trailing text", R"({} x)", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = prefs::parse_integration_file(c.text);
        // This has to stop the test on a mismatch, because the next step dereferences the result.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.expected);
        }
    }
    // Both values are valid alone, so the repeated key is the only reason for refusal.
    auto duplicate = prefs::parse_integration_file(R"({"lockAfterMinutes": 1, "lockAfterMinutes": 5})");
    EXPECT_NE(duplicate.error().message.find("lockAfterMinutes"), std::string::npos) << "the message names the key";
}

TEST(IntegrationPrefs, NormalisesIntoTheAllowedShape)
{
    // Each field is out of shape in its own way. Minute 10 would be valid by itself but is reset
    // along with hour 24, and the shortcut has bytes outside ASCII, so an ASCII-only blank test
    // would not be enough.
    prefs::IntegrationPrefs odd;
    odd.lock_after_minutes = 30;
    odd.reminders.hour = 24;
    odd.reminders.minute = 10;
    odd.quick_note_shortcut = " \t\xE3\x80\x80";
    auto normal = prefs::normalise(odd);
    EXPECT_EQ(normal.lock_after_minutes, 0u);
    EXPECT_EQ(normal.reminders.hour, 8);
    EXPECT_EQ(normal.reminders.minute, 0);
    EXPECT_FALSE(normal.quick_note_shortcut);

    // The spaces around the shortcut are deliberate: normalise drops a blank one but does not trim
    // others.
    prefs::IntegrationPrefs fine;
    fine.lock_after_minutes = 60;
    fine.quick_note_shortcut = " Control+KeyQ ";
    EXPECT_EQ(prefs::normalise(fine), fine) << "allowed values and untrimmed shortcuts stay";
}

// One path does not exist and the other is a directory, so neither can be read as a file. Both
// must give a record equal to the defaults, which also shows that normalise leaves the defaults
// alone.
TEST(PrefsState, LoadNeverFails)
{
    auto missing = prefs::PrefsState::load("/nonexistent/integration.json");
    EXPECT_EQ(missing->get(), prefs::IntegrationPrefs{});
    auto directory = prefs::PrefsState::load("/tmp");
    EXPECT_EQ(directory->get(), prefs::IntegrationPrefs{});
}

} // namespace

namespace {

TEST(PrefsStateSet, WritesTheDefaultRecordByteForByte)
{
    shell::testing::TempDir dir;
    // Neither parent directory exists yet, so set has to create both.
    const auto path = dir.path() / "nested" / "config" / "integration.json";
    auto state = prefs::PrefsState::load(path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "loading never writes";
    auto stored = state->set(prefs::IntegrationPrefs{});
    ASSERT_TRUE(stored) << stored.error().message;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Pins the key order, the two-space indent and the missing final newline; a changed default or
    // a reordered to_json shows up here.
    EXPECT_EQ(bytes,
        "{\n"
        "  \"keepInMenuBar\": true,\n"
        "  \"quickNoteShortcut\": \"Control+Alt+KeyN\",\n"
        "  \"lockAfterMinutes\": 0,\n"
        "  \"reminders\": {\n"
        "    \"enabled\": false,\n"
        "    \"hour\": 8,\n"
        "    \"minute\": 0,\n"
        "    \"showTaskNames\": false\n"
        "  }\n"
        "}");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(PrefsStateSet, NormalisesAndKeepsTheRecord)
{
    shell::testing::TempDir dir;
    auto state = prefs::PrefsState::load(dir.path() / "integration.json");
    prefs::IntegrationPrefs next;
    // The blank shortcut becomes none, and minute 60 turns the time into 08:00.
    next.quick_note_shortcut = "   ";
    next.reminders.minute = 60;
    auto stored = state->set(next);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->quick_note_shortcut);
    EXPECT_EQ(state->get(), *stored);
    // A second state built from the file must agree. The shortcut stays none after the round trip
    // because it was saved as null; a missing key would have read as the default.
    EXPECT_EQ(prefs::PrefsState::load(dir.path() / "integration.json")->get(), *stored) << "read back from the file";
}

TEST(PrefsStateSet, ARenameOntoADirectoryRemovesTheTemporaryFileAndKeepsTheOldRecord)
{
    shell::testing::TempDir dir;
    const auto path = dir.path() / "integration.json";
    // The target is a directory with something in it, so the temporary file can be written but not
    // renamed over it. Loading it fails too, which leaves the state with the defaults.
    std::filesystem::create_directories(path / "occupied");
    auto state = prefs::PrefsState::load(path);
    prefs::IntegrationPrefs next;
    next.keep_in_menu_bar = false;
    auto stored = state->set(next);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().message.find("integration.json"), std::string::npos) << stored.error().message;
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(path / "occupied"));
    // Still the default true, not the false that was offered.
    EXPECT_TRUE(state->get().keep_in_menu_bar);
}

TEST(PrefsStateSet, AFailedWriteKeepsTheFileInPlace)
{
    shell::testing::TempDir dir;
    const auto path = dir.path() / "integration.json";
    auto state = prefs::PrefsState::load(path);
    prefs::IntegrationPrefs first;
    // Differs from the default, so that the last check can tell a file that was really read from a
    // load that fell back to defaults.
    first.keep_in_menu_bar = false;
    ASSERT_TRUE(state->set(first));
    const std::string before = *shell::read_file(path);
    // The temporary sibling cannot be created: a directory holds its name.
    std::filesystem::create_directories(path.string() + ".tmp");
    // Goes back to true, so a record stored in spite of the failure would differ from the first
    // one.
    prefs::IntegrationPrefs next = first;
    next.keep_in_menu_bar = true;
    ASSERT_FALSE(state->set(next));
    EXPECT_EQ(*shell::read_file(path), before);
    EXPECT_EQ(state->get(), first);
    EXPECT_EQ(prefs::PrefsState::load(path)->get(), first) << "read back from the file";
}

} // namespace
