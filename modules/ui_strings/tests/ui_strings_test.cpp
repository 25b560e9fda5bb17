/*
 * Checks what a push of native interface texts stores, what a lookup then shows, and how far the
 * push gets in relabelling the menus, the tray and the quick note title. The app handle ties the
 * parts together: the fixture registers the text table as managed state, and a test adds a menu
 * label list or recording surfaces to the same state. Whatever should be relabelled must therefore
 * be managed before the push. The recording types keep what they are given or refuse with a chosen
 * text, so a test can read where a push stopped. The command tests send the same push through the
 * dispatcher, and the last test compares the built-in defaults with the front end's English file.
 */
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "modules/host/tests/host_fakes.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/dispatcher.hpp"
#include "src/commands.hpp"

namespace {

using Texts = std::map<std::string, std::string>;

// A menu element that records the labels it is given and can refuse them.
class RecordingElement final : public ui_strings::LabelledMenuElement {
public:
    // An empty refusal, the default, means that labels are accepted; other text becomes the error
    // message.
    explicit RecordingElement(std::string refusal = {})
        : m_refusal(std::move(refusal))
    {
    }

    // A refused label is not recorded, so the list holds accepted labels only, oldest first, and
    // its last entry is what the menu would show now.
    shell::Result<void> set_label(const std::string& label) override
    {
        if (!m_refusal.empty())
            return shell::fail(m_refusal);
        labels.push_back(label);
        return {};
    }

    std::vector<std::string> labels;

private:
    std::string m_refusal;
};

// Plays the tray and the quick note window. The two flags say whether each exists, and the rest
// records the calls that reached it.
class RecordingSurfaces final : public ui_strings::NativeTextSurfaces {
public:
    bool has_tray_item() override { return tray_shown; }
    // A failing rebuild is not counted, so tray_rebuilds gives the successful ones.
    shell::Result<void> rebuild_tray_menu() override
    {
        if (!tray_error.empty())
            return shell::fail(tray_error);
        ++tray_rebuilds;
        return {};
    }
    bool has_quick_note_window() override { return quick_note_open; }
    // Posting has no result, so unlike the menus and the tray this step cannot make a push fail.
    void post_quick_note_title(std::string title) override { quick_note_titles.push_back(std::move(title)); }

    bool tray_shown = true;
    bool quick_note_open = true;
    std::string tray_error;
    int tray_rebuilds = 0;
    std::vector<std::string> quick_note_titles;
};

class UiStringsTest : public ::testing::Test {
protected:
    // A new, empty table for each test, so lookups start out with the English defaults.
    void SetUp() override { app.state.manage(std::make_shared<ui_strings::UiStrings>()); }

    std::string text(std::string_view key) const { return ui_strings::text(app.handle, key); }

    shell::testing::TestApp app;
};

TEST_F(UiStringsTest, LooksUpPushedTextThenDefaultThenTheKey)
{
    // Nothing has been pushed yet: a known key gives its default, and an unknown key gives itself.
    EXPECT_EQ(text("menu.settings"), "Settings\u2026");
    EXPECT_EQ(text("menu.unknown"), "menu.unknown");

    // The unknown key does not make the push fail; it is dropped and the other text is stored.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"menu.quit", "Quillmark beenden"}, {"menu.unknown", "X"}}));
    EXPECT_EQ(text("menu.quit"), "Quillmark beenden");
    EXPECT_EQ(text("menu.settings"), "Settings\u2026");
    // An unknown key is not stored, so it still shows itself.
    EXPECT_EQ(text("menu.unknown"), "menu.unknown");
    // Keys match byte for byte.
    EXPECT_EQ(text("MENU.QUIT"), "MENU.QUIT");
}

// Without a registered table a push succeeds but has nowhere to store its texts, so "Ouvrir" is
// lost and the default still shows.
TEST(UiStringsLookup, GivesTheDefaultsWhenNoTableIsRegistered)
{
    shell::testing::TestApp app;
    EXPECT_EQ(ui_strings::text(app.handle, "tray.open"), "Open Quillmark");
    EXPECT_EQ(ui_strings::text(app.handle, ""), "");
    EXPECT_TRUE(ui_strings::set_ui_strings(app.handle, {{"tray.open", "Ouvrir"}}));
    EXPECT_EQ(ui_strings::text(app.handle, "tray.open"), "Open Quillmark");
}

TEST_F(UiStringsTest, KeepsOnlyKnownKeysWithTextsThatAreNotBlank)
{
    struct Case {
        std::string name;
        std::string key;
        std::string sent;
        std::string shown;
    };
    // The last column follows from the first rule that applies: an unknown key shows itself, a
    // blank text leaves the default, and other text shows exactly as sent. Blank includes Unicode
    // spaces such as U+3000, so a check for ASCII spaces alone would fail here. Padding around
    // visible text is kept.
    const std::vector<Case> cases = {
        {"translated text", "menu.copy", "Kopieren", "Kopieren"},
        {"empty text", "menu.cut", "", "Cut"},
        {"spaces only", "menu.quit", "   ", "Quit Quillmark"},
        {"tabs and line breaks", "menu.paste", "\t\r\n", "Paste"},
        {"no-break and ideographic spaces", "menu.edit", "\u00A0\u3000\u2009", "Edit"},
        {"padding kept as sent", "menu.lock", "  Sperren  ", "  Sperren  "},
        {"text with markup characters", "capture.close", "<b>_Close_</b>", "<b>_Close_</b>"},
        {"key differing in case", "Menu.Help", "Hilfe", "Menu.Help"},
        {"key with a trailing space", "menu.view ", "Ansicht", "menu.view "},
    };
    // All cases travel in one push because each push replaces the table; pushed singly, only the
    // last would remain. The keys must therefore differ from case to case.
    Texts pushed;
    for (const auto& c : cases)
        pushed[c.key] = c.sent;
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, pushed));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.key), c.shown);
    }
    // The near-miss keys must not have reached the real ones: "Hilfe" and "Ansicht" are stored
    // nowhere.
    EXPECT_EQ(text("menu.help"), "Help");
    EXPECT_EQ(text("menu.view"), "View");
}

// A key name is drawn beside every accelerator: one that would stretch or break the menus is left out, the
// English name shows, and the push reports it once everything else is relabelled.
TEST_F(UiStringsTest, LeavesOutKeyNamesThatAreTooLongOrHoldControlCharactersAndSaysSo)
{
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    auto file = std::make_shared<RecordingElement>();
    labels->add("menu.file", file);
    app.state.manage(labels);
    auto surfaces = std::make_shared<RecordingSurfaces>();
    app.state.manage<ui_strings::NativeTextSurfaces>(surfaces);

    struct Case {
        std::string name;
        std::string sent;
        std::string error; // empty: shown as sent
    };
    // The limit counts bytes, not characters. The last letter takes two bytes in UTF-8, so 30 + 2
    // = 32 is accepted and 31 + 2 = 33 is not, although that name has only 32 characters. The
    // leading tab shows that names are not trimmed before the check.
    const std::vector<Case> cases = {
        {"a short name", "Umschalt", ""},
        {"32 bytes", std::string(30, 'x') + "\u00e4", ""},
        {"33 bytes", std::string(31, 'x') + "\u00e4", "keys.shift is longer than 32 bytes"},
        {"a line break", "Um\nschalt", "keys.shift holds a control character"},
        {"a tab", "\tUmschalt", "keys.shift holds a control character"},
        {"a delete character", "Um\x7fschalt", "keys.shift holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two good texts travel with the name under test, so each case also shows that a bad name
        // holds back nothing but itself.
        auto pushed = ui_strings::set_ui_strings(
            app.handle, {{"menu.file", "Datei"}, {"keys.ctrl", "Strg"}, {"keys.shift", c.sent}});
        EXPECT_EQ(text("keys.ctrl"), "Strg");
        EXPECT_EQ(text("menu.file"), "Datei");
        // Checked for the failing cases too: the menus and the title are updated before the error
        // is returned.
        EXPECT_EQ(file->labels.back(), "Datei");
        EXPECT_EQ(surfaces->quick_note_titles.back(), "Quick Note");
        if (c.error.empty()) {
            ASSERT_TRUE(pushed);
            EXPECT_EQ(text("keys.shift"), c.sent);
        } else {
            ASSERT_FALSE(pushed);
            EXPECT_EQ(pushed.error().message, "key names not shown (the English ones are): " + c.error);
            EXPECT_EQ(text("keys.shift"), "Shift");
        }
    }

    // A lone carriage return is both blank and a control character. The blank rule wins, so only
    // the 40-byte name is reported.
    auto both = ui_strings::set_ui_strings(app.handle, {{"keys.alt", std::string(40, 'a')}, {"keys.ctrl", "\r"}});
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message, "key names not shown (the English ones are): keys.alt is longer than 32 bytes");
    EXPECT_EQ(text("keys.ctrl"), "Ctrl") << "a blank name is left out silently, as every blank text is";
}

TEST_F(UiStringsTest, EachPushReplacesTheWholeTable)
{
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"tray.open", "Quillmark öffnen"}, {"tray.quit", "Beenden"}}));
    // The second push does not mention "tray.open", which falls back to English instead of keeping
    // the German text of the first.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"tray.quit", "Quitter"}}));
    EXPECT_EQ(text("tray.open"), "Open Quillmark");
    EXPECT_EQ(text("tray.quit"), "Quitter");

    // An empty push is valid and empties the table, so each known key must show its default again.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {}));
    for (const auto& entry : ui_strings::default_texts()) {
        SCOPED_TRACE(entry.key);
        EXPECT_EQ(text(entry.key), entry.text);
    }
}

// The successful push shows that each part is reached; the order itself is pinned by the tests
// below in which one step fails and the later ones must not have run.
TEST_F(UiStringsTest, RelabelsMenusInListOrderThenTheTrayAndTheQuickNoteTitle)
{
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    auto file = std::make_shared<RecordingElement>();
    auto quit = std::make_shared<RecordingElement>();
    labels->add("menu.file", file);
    labels->add("menu.quit", quit);
    app.state.manage(labels);
    auto surfaces = std::make_shared<RecordingSurfaces>();
    app.state.manage<ui_strings::NativeTextSurfaces>(surfaces);

    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"menu.file", "Fichier"}, {"quickNote.title", "Note rapide"}}));
    EXPECT_EQ(file->labels, std::vector<std::string>{"Fichier"});
    // This key was not in the push, yet its element was set: every push relabels the whole list,
    // using the default where no text was sent. Otherwise an element could keep a label from an
    // earlier language.
    EXPECT_EQ(quit->labels, std::vector<std::string>{"Quit Quillmark"});
    EXPECT_EQ(surfaces->tray_rebuilds, 1);
    EXPECT_EQ(surfaces->quick_note_titles, std::vector<std::string>{"Note rapide"});

    // An empty push brings every label back to English.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {}));
    EXPECT_EQ(file->labels.back(), "File");
    EXPECT_EQ(surfaces->quick_note_titles.back(), "Quick Note");
}

TEST_F(UiStringsTest, LeavesAbsentTrayAndQuickNoteWindowAlone)
{
    auto surfaces = std::make_shared<RecordingSurfaces>();
    surfaces->tray_shown = false;
    surfaces->quick_note_open = false;
    // Makes a rebuild fail, so the successful push below proves that it was not attempted.
    surfaces->tray_error = "must not be called";
    app.state.manage<ui_strings::NativeTextSurfaces>(surfaces);

    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"quickNote.title", "Nota rápida"}}));
    EXPECT_TRUE(surfaces->quick_note_titles.empty());
    // The window reads the title when it is created.
    EXPECT_EQ(text("quickNote.title"), "Nota rápida");
}

TEST_F(UiStringsTest, FirstRefusedLabelEndsThePushWithTheTableAlreadyReplaced)
{
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    auto before = std::make_shared<RecordingElement>();
    // Placed between two accepting elements, so the test sees both what was done before the
    // refusal and what was skipped after it.
    auto refusing = std::make_shared<RecordingElement>("menu item is gone");
    auto after = std::make_shared<RecordingElement>();
    labels->add("menu.file", before);
    labels->add("menu.edit", refusing);
    labels->add("menu.view", after);
    app.state.manage(labels);
    auto surfaces = std::make_shared<RecordingSurfaces>();
    app.state.manage<ui_strings::NativeTextSurfaces>(surfaces);

    auto pushed = ui_strings::set_ui_strings(app.handle, {{"menu.file", "Datei"}, {"menu.view", "Ansicht"}});
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message, "menu item is gone");
    EXPECT_EQ(before->labels, std::vector<std::string>{"Datei"});
    // The loop over the list stops at the refusal, and the tray and the title, which come after
    // the menus, are not reached either.
    EXPECT_TRUE(after->labels.empty());
    EXPECT_EQ(surfaces->tray_rebuilds, 0);
    EXPECT_TRUE(surfaces->quick_note_titles.empty());
    // The table is replaced before relabelling starts and is not rolled back. Lookups give the new
    // text although this menu was never relabelled, so an error from a push does not mean that
    // nothing changed.
    EXPECT_EQ(text("menu.view"), "Ansicht");
}

TEST_F(UiStringsTest, RejectsWhenTheMenuLabelListIsUnusable)
{
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    auto file = std::make_shared<RecordingElement>();
    labels->add("menu.file", file);
    // An unusable list fails as a whole: even its first element gets no label. The texts are
    // stored all the same, as the lookup at the end shows.
    labels->mark_unusable();
    app.state.manage(labels);

    auto pushed = ui_strings::set_ui_strings(app.handle, {{"menu.file", "Archivo"}});
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message, "menu label state poisoned");
    EXPECT_TRUE(file->labels.empty());
    EXPECT_EQ(text("menu.file"), "Archivo");
}

TEST_F(UiStringsTest, TrayMenuFailureRejectsWithItsTextAndSkipsTheTitle)
{
    // No menu label list is managed here, which is not an error; the push goes straight on to the
    // tray.
    auto surfaces = std::make_shared<RecordingSurfaces>();
    surfaces->tray_error = "cannot install the tray menu";
    app.state.manage<ui_strings::NativeTextSurfaces>(surfaces);

    auto pushed = ui_strings::set_ui_strings(app.handle, {{"tray.open", "Abrir Quillmark"}});
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message, "cannot install the tray menu");
    // The title comes after the tray, so a failed rebuild leaves it as it was.
    EXPECT_TRUE(surfaces->quick_note_titles.empty());
}

// The command as the page calls it: argument checks first, then the body.
class SetUiStringsCommandTest : public UiStringsTest {
protected:
    // The base version must run first to register the text table; without it a push would succeed
    // and store nothing. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override
    {
        UiStringsTest::SetUp();
        auto defined = commands::define_all(registry, host.services);
        ASSERT_TRUE(defined) << defined.error().message;
    }

    // Returns the command's answer, or none if no reply came, so callers check the optional before
    // they look inside.
    std::optional<shell::CommandResponse> call(nlohmann::json args)
    {
        std::optional<shell::CommandResponse> answer;
        // The callback writes to a local variable by reference, so the reply has to arrive before
        // this function returns.
        shell::Reply reply("set_ui_strings", [&](shell::CommandResponse response) { answer = std::move(response); });
        shell::CommandCall command;
        command.name = "set_ui_strings";
        command.args = std::move(args);
        command.window_label = "main";
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        // Runs the work queued for the main thread, so an answer that depends on it is there
        // before the return.
        app.main_thread.run_pending();
        return answer;
    }

    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
};

// Success is a JSON null, not an absent answer. An unknown key does not reject the command either;
// its text is just not stored.
TEST_F(SetUiStringsCommandTest, ResolvesWithNullAndStoresTheTexts)
{
    auto answer = call({{"strings", {{"menu.quit", "Quitter Quillmark"}, {"menu.nope", "x"}}}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(*answer));
    EXPECT_TRUE(std::get<nlohmann::json>(*answer).is_null());
    EXPECT_EQ(text("menu.quit"), "Quitter Quillmark");
    EXPECT_EQ(text("menu.nope"), "menu.nope");
}

TEST_F(SetUiStringsCommandTest, RejectsArgumentsThatAreNotAMapOfTexts)
{
    // Gives the table a known text first, so a rejected call that cleared or replaced it would be
    // noticed.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {{"menu.quit", "Beenden"}}));
    // The argument must be a flat map from key to text. The nested case spells the same path as
    // "menu.quit", but keys are dotted names and nesting is not unfolded, so it is rejected like a
    // number.
    const std::vector<std::pair<std::string, nlohmann::json>> cases = {
        {"missing", nlohmann::json::object()},
        {"null", {{"strings", nullptr}}},
        {"a list", {{"strings", nlohmann::json::array({"menu.quit"})}}},
        {"a text", {{"strings", "menu.quit"}}},
        {"a number value", {{"strings", {{"menu.quit", 5}}}}},
        {"a nested object", {{"strings", {{"menu", {{"quit", "Beenden"}}}}}}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        auto answer = call(args);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(std::holds_alternative<shell::Rejection>(*answer));
        // Only the argument's name is required in the message; the rest of its wording is free to
        // change.
        EXPECT_NE(std::get<shell::Rejection>(*answer).text.find("strings"), std::string::npos);
        // A rejected call changes nothing.
        EXPECT_EQ(text("menu.quit"), "Beenden");
    }
}

TEST_F(SetUiStringsCommandTest, RejectsWithTheRelabellingError)
{
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    labels->mark_unusable();
    app.state.manage(labels);
    // An empty object passes the argument check, so the rejection can only come from the
    // relabelling. A bare pair of braces would become a JSON null and be rejected earlier.
    auto answer = call({{"strings", nlohmann::json::object()}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<shell::Rejection>(*answer));
    EXPECT_EQ(std::get<shell::Rejection>(*answer).text, "menu label state poisoned");
}

// The front end pushes its English "native" group and its key names; the host must know the same keys with the same
// texts, of the key names those of the three modifier keys the menus' accelerators show.
TEST(UiStringsDefaults, MatchTheFrontEndsEnglishNativeGroup)
{
    // Built from the path of this source, so moving either this test or the locale file means
    // changing the relative part.
    const auto resources = std::filesystem::path(__FILE__).parent_path() / "../../../web/i18n/locales/en/mac.json";
    std::ifstream file(resources);
    ASSERT_TRUE(file) << "cannot read " << resources;
    const auto english = nlohmann::json::parse(file);
    ASSERT_TRUE(english.contains("native"));

    // Turns the two levels of the file into the host's dotted keys: group "menu" with entry "quit"
    // becomes "menu.quit". A deeper level is not a string and fails the test.
    std::map<std::string, std::string> flat;
    for (const auto& [group, entries] : english["native"].items()) {
        ASSERT_TRUE(entries.is_object()) << group;
        for (const auto& [key, value] : entries.items()) {
            ASSERT_TRUE(value.is_string()) << group << "." << key;
            flat[group + "." + key] = value.get<std::string>();
        }
    }
    // Other key names in the file are ignored. A missing one makes at() throw, which also fails
    // the test.
    for (const char* key : {"ctrl", "alt", "shift"})
        flat[std::string("keys.") + key] = english.at("keys").at(key).get<std::string>();
    std::map<std::string, std::string> defaults;
    for (const auto& entry : ui_strings::default_texts())
        defaults[std::string(entry.key)] = std::string(entry.text);
    // The map merges duplicate keys, so a default listed twice would lower this count. A text
    // added on both sides still has to raise the number here.
    EXPECT_EQ(defaults.size(), 50U);
    // Maps compare in key order, so the order of the default list does not matter; a missing key,
    // an extra key or a differing text on either side does.
    EXPECT_EQ(flat, defaults);
}

} // namespace
