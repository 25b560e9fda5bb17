/*
 * Defines the menu bar as constant tables and builds it through a toolkit that does the drawing.
 * build_menu makes the modifier names first, then the items, then the submenus that refer to them
 * by name, and installs the result. Only after a successful install does it hand the items and
 * labels to the application state. menu_set_enabled later looks items up there, so it fails for
 * every id until the menu has been built.
 */
#include "modules/menu/menu.hpp"

#include <algorithm>
#include <array>

namespace menu {
namespace {

// The order carries meaning: the first controllable_count entries can be switched by the front
// end, and "quit" stays last to be left out. The final field is the state at start; items such as
// "save" begin disabled.
constexpr std::array<CustomItem, 16> customs{{
    {"check_updates", "menu.checkUpdates", "", true},
    {"settings", "menu.settings", "CmdOrCtrl+,", true},
    {"lock", "menu.lock", "", false},
    {"signout", "menu.signOut", "", false},
    {"new_note", "menu.newNote", "CmdOrCtrl+N", false},
    {"new_folder", "menu.newFolder", "CmdOrCtrl+Shift+N", false},
    {"save", "menu.save", "CmdOrCtrl+S", false},
    {"print", "menu.print", "CmdOrCtrl+P", false},
    {"view_outline", "menu.asOutline", "CmdOrCtrl+1", false},
    {"view_browse", "menu.asBrowse", "CmdOrCtrl+2", false},
    {"go_back", "menu.back", "CmdOrCtrl+[", false},
    {"collapse_all", "menu.collapseAll", "", false},
    {"reveal_note", "menu.revealNote", "Alt+CmdOrCtrl+R", false},
    {"help", "menu.quillmarkHelp", "", true},
    {"feedback", "menu.feedback", "", false},
    {"quit", "menu.quit", "CmdOrCtrl+Q", true},
}};
// Everything but "quit". A new controllable item goes before "quit", and this count grows with the
// array size.
constexpr std::size_t controllable_count = 15;

constexpr std::array<ModifierName, 3> modifiers{{
    {Modifier::ctrl, "keys.ctrl"},
    {Modifier::alt, "keys.alt"},
    {Modifier::shift, "keys.shift"},
}};

// The editing items show their keys but never install them: a window accelerator runs before the focused web
// view sees the key, and would take Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A away from the page's text fields.
constexpr std::array<StandardItem, 9> standards{{
    {Standard::about, "menu.about", ""},
    {Standard::hide, "menu.hide", ""},
    {Standard::cut, "menu.cut", "<Control>x"},
    {Standard::copy, "menu.copy", "<Control>c"},
    {Standard::paste, "menu.paste", "<Control>v"},
    {Standard::select_all, "menu.selectAll", "<Control>a"},
    {Standard::minimize, "menu.minimize", ""},
    {Standard::zoom, "menu.zoom", ""},
    {Standard::bring_all_to_front, "menu.bringAllToFront", ""},
}};

// A submenu's entries by name: a custom item's id, a standard item's key, or "-" for a separator.
struct SubmenuLayout {
    std::string_view title_key; // empty: the application submenu, titled with the product name
    std::vector<std::string_view> entries;
};

// Custom ids and standard keys share one set of names here; they stay apart because the standard
// keys start with "menu." and the ids do not. Each name has to occur in one of the tables above,
// or build_menu throws when it looks the name up.
const std::array<SubmenuLayout, 6>& layout()
{
    static const std::array<SubmenuLayout, 6> submenus{{
        {"", {"menu.about", "check_updates", "-", "settings", "-", "lock", "signout", "-", "menu.hide", "-", "quit"}},
        {"menu.file", {"new_note", "new_folder", "-", "save", "print"}},
        {"menu.edit", {"menu.cut", "menu.copy", "menu.paste", "menu.selectAll"}},
        {"menu.view", {"view_outline", "view_browse", "-", "go_back", "-", "collapse_all", "reveal_note"}},
        {"menu.window", {"menu.minimize", "menu.zoom", "-", "menu.bringAllToFront"}},
        {"menu.help", {"help", "-", "feedback"}},
    }};
    return submenus;
}

constexpr std::string_view application_title = "Quillmark";

// Gives GTK's name for a single key. Letters become lower case because Shift is written as a
// modifier of its own. Anything else, including empty text, a lower-case letter or a longer name
// such as "F5", gives nothing.
std::optional<std::string> gtk_key(std::string_view key)
{
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z')
            return std::string(1, static_cast<char>(c - 'A' + 'a'));
        if (c >= '0' && c <= '9')
            return std::string(1, c);
        if (c == ',')
            return std::string("comma");
        if (c == '[')
            return std::string("bracketleft");
        if (c == ']')
            return std::string("bracketright");
    }
    return std::nullopt;
}

} // namespace

std::span<const CustomItem> custom_items()
{
    return customs;
}

std::span<const StandardItem> standard_items()
{
    return standards;
}

std::span<const ModifierName> modifier_names()
{
    return modifiers;
}

// Reads the parts from left to right and treats the last one as the key. For "Alt+CmdOrCtrl+R" the
// plus signs are at 3 and 13, so the modifiers become "<Alt><Control>" and the rest, "R", gives
// "<Alt><Control>r". Modifiers keep the order in which they were written.
std::optional<std::string> gtk_accelerator(std::string_view accelerator)
{
    // Hides the table of the same name inside this function.
    std::string modifiers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = accelerator.find('+', start + 1); // "+" itself may be the key
        if (plus == std::string_view::npos) {
            // After a trailing "+" start equals the length; substr then gives empty text, which
            // gtk_key turns down.
            auto key = gtk_key(accelerator.substr(start));
            if (!key)
                return std::nullopt;
            return modifiers + *key;
        }
        const std::string_view part = accelerator.substr(start, plus - start);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
            modifiers += "<Control>";
        else if (part == "Alt")
            modifiers += "<Alt>";
        else if (part == "Shift")
            modifiers += "<Shift>";
        else
            return std::nullopt;
        start = plus + 1;
    }
}

shell::Result<void> build_menu(shell::AppHandle& app, MenuToolkit& toolkit)
{
    // Shared pointers, because the application state takes them over at the end. On an early
    // return they are simply dropped, and nothing has been registered.
    auto items = std::make_shared<MenuItems>();
    auto labels = std::make_shared<ui_strings::MenuLabels>();
    // The keys are views into the constant tables, so they stay valid without copies.
    std::map<std::string_view, std::shared_ptr<ui_strings::LabelledMenuElement>> by_name;

    for (const ModifierName& name : modifiers) {
        auto made = toolkit.modifier_name(name.modifier, ui_strings::text(app, name.key));
        if (!made)
            return tl::unexpected(made.error());
        labels->add(std::string(name.key), *made);
    }
    for (std::size_t i = 0; i < customs.size(); ++i) {
        const CustomItem& item = customs[i];
        auto made = toolkit.custom_item(item, ui_strings::text(app, item.key));
        if (!made)
            return tl::unexpected(made.error());
        labels->add(std::string(item.key), *made);
        // Leaves out "quit", which still gets a label and a place in the menu but cannot be found
        // by id later.
        if (i < controllable_count)
            items->insert(std::string(item.id), *made);
        by_name[item.id] = *made;
    }
    for (const StandardItem& item : standards) {
        auto made = toolkit.standard_item(item, ui_strings::text(app, item.key));
        if (!made)
            return tl::unexpected(made.error());
        labels->add(std::string(item.key), *made);
        by_name[item.key] = *made;
    }

    std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>> submenus;
    for (const SubmenuLayout& submenu : layout()) {
        std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>> entries;
        // at throws std::out_of_range for a name that no table defines, so a typing error in the
        // layout shows at start-up.
        for (std::string_view name : submenu.entries)
            entries.push_back(name == "-" ? nullptr : by_name.at(name));
        const std::string title =
            submenu.title_key.empty() ? std::string(application_title) : ui_strings::text(app, submenu.title_key);
        auto made = toolkit.submenu(title, entries);
        if (!made)
            return tl::unexpected(made.error());
        submenus.push_back(*made);
    }
    // Starts at 1 because the application submenu carries the product name, which has no text key
    // to translate. Submenus were added in layout order, so the same index fits both lists.
    for (std::size_t i = 1; i < submenus.size(); ++i)
        labels->add(std::string(layout()[i].title_key), submenus[i]);

    if (auto installed = toolkit.install(submenus); !installed)
        return installed;
    app.state.manage(items);
    app.state.manage(labels);
    return {};
}

// Separates two failures: an id outside the controllable items, "quit" included, is unknown, while
// a valid id whose item is not in the state, as before build_menu has finished, is not registered.
shell::Result<void> menu_set_enabled(const shell::AppHandle& app, std::string_view id, bool enabled)
{
    const auto controllable = std::span(customs).first(controllable_count);
    if (std::none_of(controllable.begin(), controllable.end(), [id](const CustomItem& item) { return item.id == id; }))
        return shell::fail("unknown menu item id: " + std::string(id));
    auto items = app.state.try_get<MenuItems>();
    auto item = items ? items->find(id) : nullptr;
    if (!item)
        return shell::fail("menu item not registered: " + std::string(id));
    return item->set_enabled(enabled);
}

// A second insert with the same id replaces the earlier item.
void MenuItems::insert(std::string id, std::shared_ptr<menu::MenuItem> item)
{
    std::lock_guard lock(m_mutex);
    m_items.insert_or_assign(std::move(id), std::move(item));
}

// Returns a shared pointer, so the caller can use the item after the lock is gone; an unknown id
// gives null. The map's transparent comparison accepts the view without building a string.
std::shared_ptr<menu::MenuItem> MenuItems::find(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

} // namespace menu
