/*
 * Exercises the menu module against a toolkit that draws nothing and records the elements it is
 * asked for, so a test can read labels, enabled states and submenu entries directly. The fixture
 * builds the menu once per test, and the tests then act through menu_set_enabled and
 * set_ui_strings before looking at the recorded elements. Those elements are shared with the menu
 * code, so a relabelling shows up in the toolkit's maps without a further call. The last two tests
 * do without the fixture: one makes the build fail half way, the other checks how accelerators are
 * translated to GTK's notation.
 */
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "modules/menu/menu.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

// A drawn element: its label, enabled state and, for a submenu, its entries ("-" for a separator).
struct FakeElement final : menu::MenuItem {
    explicit FakeElement(std::string text, bool on = true)
        : label(std::move(text))
        , enabled(on)
    {
    }
    shell::Result<void> set_label(const std::string& text) override
    {
        label = text;
        // Only custom items get a draw function. Modifiers, standard items and submenus leave it
        // empty, and calling an empty std::function would throw.
        if (draw_accelerator)
            accelerator_shown = draw_accelerator();
        return {};
    }
    shell::Result<void> set_enabled(bool on) override
    {
        enabled = on;
        return {};
    }
    std::string label;
    bool enabled;
    std::string accelerator;
    // As GTK does, an item draws its accelerator again when relabelled, with the modifier names of the moment.
    std::function<std::string()> draw_accelerator;
    // The result of the last drawing, not a live view: it keeps the old modifier names until
    // set_label runs again, which is what lets a test notice keys renamed too late.
    std::string accelerator_shown;
    // Copied from the entries' labels when the submenu is made, so a later relabelling does not
    // show here.
    std::vector<std::string> entries;
};

class FakeToolkit final : public menu::MenuToolkit {
public:
    shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> modifier_name(
        menu::Modifier modifier, const std::string& name) override
    {
        // A custom item looks up the modifier names as soon as it is created, so a modifier that
        // comes after one is answered with an error.
        if (!items.empty())
            return shell::fail("a modifier named after the first item");
        auto element = std::make_shared<FakeElement>(name);
        modifiers[modifier] = element;
        return element;
    }
    shell::Result<std::shared_ptr<menu::MenuItem>> custom_item(
        const menu::CustomItem& item, const std::string& label) override
    {
        auto element = std::make_shared<FakeElement>(label, item.enabled_at_start);
        element->accelerator = item.accelerator;
        // The accelerator text is copied so that the function does not depend on the item passed
        // in. The toolkit is held by plain pointer and must still exist whenever the item is
        // relabelled.
        element->draw_accelerator = [this, accelerator = std::string(item.accelerator)] {
            std::string shown;
            std::size_t start = 0;
            // Each "+" ends one modifier, and what follows the last is the key. In
            // "CmdOrCtrl+Shift+N" the first is at 9 and gives Ctrl, the second at 15 gives Shift,
            // and the rest from 16 is "N", so the result is "Ctrl+Shift+N". Any name other than
            // Alt or Shift counts as Ctrl.
            for (std::size_t plus; (plus = accelerator.find('+', start)) != std::string::npos; start = plus + 1) {
                const std::string part = accelerator.substr(start, plus - start);
                const auto modifier = part == "Alt" ? menu::Modifier::alt
                    : part == "Shift"               ? menu::Modifier::shift
                                                    : menu::Modifier::ctrl;
                shown += modifiers.at(modifier)->label + "+";
            }
            return shown + accelerator.substr(start);
        };
        element->accelerator_shown = element->draw_accelerator();
        items[std::string(item.id)] = element;
        return element;
    }
    shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> standard_item(
        const menu::StandardItem& item, const std::string& label) override
    {
        auto element = std::make_shared<FakeElement>(label);
        standards[std::string(item.key)] = element;
        return element;
    }
    shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> submenu(
        const std::string& title, const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& entries) override
    {
        if (title == fail_submenu)
            return shell::fail("the toolkit refused " + title);
        auto element = std::make_shared<FakeElement>(title);
        // A null entry is a separator. The cast is unchecked and relies on each entry having been
        // made by this toolkit.
        for (const auto& entry : entries)
            element->entries.push_back(entry ? static_cast<FakeElement&>(*entry).label : "-");
        submenus.push_back(element);
        return element;
    }
    shell::Result<void> install(const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& bar) override
    {
        installed = bar.size();
        return {};
    }

    std::map<menu::Modifier, std::shared_ptr<FakeElement>> modifiers;
    std::map<std::string, std::shared_ptr<FakeElement>> items;
    std::map<std::string, std::shared_ptr<FakeElement>> standards;
    // Kept in order of creation, which the tests read as the order in the bar, with the
    // application menu at index 0.
    std::vector<std::shared_ptr<FakeElement>> submenus;
    std::size_t installed = 0;
    // The title at which submenu returns an error instead of an element; it has to be set before
    // the build.
    std::string fail_submenu;
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.state.manage(std::make_shared<ui_strings::UiStrings>());
        // A fatal failure in SetUp keeps the test body from running, so the tests can index the
        // toolkit's records without checking that the build worked.
        ASSERT_TRUE(menu::build_menu(app.handle, toolkit));
    }

    shell::testing::TestApp app;
    FakeToolkit toolkit;
};

TEST_F(MenuTest, BuildsSixSubmenusInOrderWithOnlyFourItemsEnabledAtStart)
{
    ASSERT_EQ(toolkit.installed, 6u);
    std::vector<std::string> titles;
    for (const auto& submenu : toolkit.submenus)
        titles.push_back(submenu->label);
    EXPECT_EQ(titles, (std::vector<std::string>{"Quillmark", "File", "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(toolkit.submenus[0]->entries,
        (std::vector<std::string>{"About Quillmark", "Check for Updates\u2026", "-", "Settings\u2026", "-", "Lock",
            "Sign Out", "-", "Hide Quillmark", "-", "Quit Quillmark"}));
    EXPECT_EQ(
        toolkit.submenus[1]->entries, (std::vector<std::string>{"New Note", "New Folder", "-", "Save", "Print\u2026"}));
    EXPECT_EQ(toolkit.submenus[2]->entries, (std::vector<std::string>{"Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(toolkit.submenus[5]->entries, (std::vector<std::string>{"Quillmark Help", "-", "Send Feedback\u2026"}));

    std::set<std::string> enabled;
    for (const auto& [id, item] : toolkit.items)
        if (item->enabled)
            enabled.insert(id);
    EXPECT_EQ(enabled, (std::set<std::string>{"check_updates", "settings", "help", "quit"}));
    // The toolkit is given no enabled flag for standard items, so they start with the element's
    // default of true, and this shows that the build leaves them so.
    for (const auto& [key, item] : toolkit.standards)
        EXPECT_TRUE(item->enabled) << key;
    // A finished build leaves both of these in the state; the failed build further down leaves
    // neither.
    EXPECT_TRUE(app.state.has<menu::MenuItems>());
    EXPECT_TRUE(app.state.has<ui_strings::MenuLabels>());
}

TEST_F(MenuTest, SetEnabledTakesOnlyTheFifteenControllableIds)
{
    struct Case {
        const char* id;
        bool enabled;
        const char* error; // empty: succeeds
    };
    // "quit" is a real item, yet it is refused with the same text as an id that does not exist.
    // Ids are case-sensitive, so "Save" fails where "save" works. The rows share one menu and run
    // in order, so the last one shows that setting a state the item already has succeeds.
    const Case cases[] = {
        {"quit", false, "unknown menu item id: quit"},
        {"", true, "unknown menu item id: "},
        {"bogus", true, "unknown menu item id: bogus"},
        {"Save", true, "unknown menu item id: Save"},
        {"save", true, ""},
        {"save", false, ""},
        {"save", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto set = menu::menu_set_enabled(app.handle, c.id, c.enabled);
        if (*c.error == '\0') {
            ASSERT_TRUE(set);
            EXPECT_EQ(toolkit.items.at(c.id)->enabled, c.enabled);
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().message, c.error);
        }
    }
    EXPECT_TRUE(toolkit.items.at("quit")->enabled) << "a refused call changes nothing";

    // No menu was built in this application. The id itself is accepted, so the error is about the
    // missing item and has a different text from the one for an unknown id.
    shell::testing::TestApp bare;
    auto unregistered = menu::menu_set_enabled(bare.handle, "save", true);
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().message, "menu item not registered: save");
}

TEST_F(MenuTest, APushRelabelsThirtyElementsButNotTheApplicationMenu)
{
    // Each key gets a text made from its own name, such as "DE menu.save", so an element tied to
    // the wrong key can be told from one tied to the right key.
    std::map<std::string, std::string> german;
    for (const auto& entry : ui_strings::default_texts())
        if (entry.key.starts_with("menu."))
            german[std::string(entry.key)] = "DE " + std::string(entry.key);
    ASSERT_EQ(german.size(), 30u);
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, german));

    std::size_t relabelled = 0;
    auto check = [&](const std::shared_ptr<FakeElement>& element) {
        EXPECT_TRUE(element->label.starts_with("DE menu.")) << element->label;
        ++relabelled;
    };
    for (const auto& [id, item] : toolkit.items)
        check(item);
    for (const auto& [key, item] : toolkit.standards)
        check(item);
    // Starts at 1 because the application menu keeps its title. With six submenus this adds 5, so
    // the custom and standard items have to supply the other 25 of the 30.
    for (std::size_t i = 1; i < toolkit.submenus.size(); ++i)
        check(toolkit.submenus[i]);
    EXPECT_EQ(relabelled, 30u);
    EXPECT_EQ(toolkit.submenus[0]->label, "Quillmark");
    EXPECT_EQ(toolkit.items.at("save")->label, "DE menu.save");
    EXPECT_EQ(toolkit.submenus[1]->label, "DE menu.file");

    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {}));
    EXPECT_EQ(toolkit.items.at("save")->label, "Save") << "an empty push brings back the English texts";
}

TEST_F(MenuTest, NamesTheModifierKeysInThePushedLanguageBeforeRelabellingTheItems)
{
    auto name = [&](menu::Modifier modifier) { return toolkit.modifiers.at(modifier)->label; };
    EXPECT_EQ(name(menu::Modifier::ctrl), "Ctrl");
    EXPECT_EQ(name(menu::Modifier::alt), "Alt");
    EXPECT_EQ(name(menu::Modifier::shift), "Shift");
    EXPECT_EQ(toolkit.items.at("new_folder")->accelerator_shown, "Ctrl+Shift+N");

    // Every key is renamed before any item is relabelled, so each accelerator is drawn with the new names.
    ASSERT_TRUE(ui_strings::set_ui_strings(
        app.handle, {{"keys.ctrl", "Strg"}, {"keys.shift", "Umschalt"}, {"menu.save", "Sichern"}}));
    EXPECT_EQ(name(menu::Modifier::ctrl), "Strg");
    // The push holds no text for this key, so it keeps its default name while the other two
    // change.
    EXPECT_EQ(name(menu::Modifier::alt), "Alt");
    EXPECT_EQ(name(menu::Modifier::shift), "Umschalt");
    EXPECT_EQ(toolkit.items.at("save")->label, "Sichern");
    EXPECT_EQ(toolkit.items.at("save")->accelerator_shown, "Strg+S");
    // The push has no label for this item either. Its accelerator is redrawn only by set_label, so
    // the new names here show that a push relabels items whose own text stays the same.
    EXPECT_EQ(toolkit.items.at("new_folder")->accelerator_shown, "Strg+Umschalt+N");
    EXPECT_EQ(toolkit.items.at("reveal_note")->accelerator_shown, "Alt+Strg+R");

    // An empty push replaces the earlier one instead of adding to it, so the default key names
    // return and the accelerators are drawn with them again.
    ASSERT_TRUE(ui_strings::set_ui_strings(app.handle, {}));
    EXPECT_EQ(name(menu::Modifier::ctrl), "Ctrl");
    EXPECT_EQ(toolkit.items.at("new_folder")->accelerator_shown, "Ctrl+Shift+N");
}

// View is the fourth of the six submenus, so elements already exist in the toolkit when the error
// comes. The toolkit's own message reaches the caller unchanged, and the application state holds
// nothing of the half-built menu.
TEST(MenuBuild, AToolkitFailureStopsTheBuildAndRegistersNothing)
{
    shell::testing::TestApp app;
    FakeToolkit toolkit;
    toolkit.fail_submenu = "View";
    auto built = menu::build_menu(app.handle, toolkit);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "the toolkit refused View");
    EXPECT_FALSE(app.state.has<menu::MenuItems>());
    EXPECT_FALSE(app.state.has<ui_strings::MenuLabels>());
}

TEST(MenuAccelerators, BecomeGtkAccelerators)
{
    // Modifiers keep the order in which they are written, letters become lower case and
    // punctuation becomes a key name. An empty expectation means no value at all: for an unknown
    // modifier, a missing key or a key the translation does not take.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+,", "<Control>comma"},
        {"CmdOrCtrl+N", "<Control>n"},
        {"CmdOrCtrl+Shift+N", "<Control><Shift>n"},
        {"CmdOrCtrl+S", "<Control>s"},
        {"CmdOrCtrl+1", "<Control>1"},
        {"CmdOrCtrl+[", "<Control>bracketleft"},
        {"Alt+CmdOrCtrl+R", "<Alt><Control>r"},
        {"CmdOrCtrl+Q", "<Control>q"},
        {"Hyper+Q", ""},
        {"CmdOrCtrl+", ""},
        {"CmdOrCtrl+F13", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(menu::gtk_accelerator(text).value_or(""), expected);
    }
    // Runs the accelerators really in use through the same translation, so a new item with a key
    // it cannot handle fails here under its id.
    for (const auto& item : menu::custom_items()) {
        if (!item.accelerator.empty()) {
            EXPECT_TRUE(menu::gtk_accelerator(item.accelerator)) << item.id;
        }
    }
}

} // namespace
