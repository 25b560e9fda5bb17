#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

// The application's menu bar: six submenus, sixteen items of our own that reach the front end by id, and the
// toolkit's standard items. The layout lives here; a toolkit (GTK, or a fake in tests) draws it.
namespace menu {

// An item of our own.
struct CustomItem {
    std::string_view id;
    std::string_view key; // text key of ui_strings
    std::string_view accelerator; // "CmdOrCtrl+S"; empty for none
    bool enabled_at_start;
};

// The standard items, whose actions are the toolkit's own.
enum class Standard { about, hide, cut, copy, paste, select_all, minimize, zoom, bring_all_to_front };

struct StandardItem {
    Standard kind;
    std::string_view key;
    std::string_view shortcut_label; // a key shown beside the label but never installed ("<Control>x"); or empty
};

// A modifier key whose name the accelerators beside the items show ("Strg+Q" in German).
enum class Modifier { ctrl, alt, shift };

struct ModifierName {
    Modifier modifier;
    std::string_view key; // text key of ui_strings
};

// The three modifier keys our accelerators use.
[[nodiscard]] std::span<const ModifierName> modifier_names();

// The sixteen items in menu order; the first fifteen can be enabled and disabled by the front end.
[[nodiscard]] std::span<const CustomItem> custom_items();
// The nine standard items.
[[nodiscard]] std::span<const StandardItem> standard_items();

// The GTK accelerator of a menu accelerator ("CmdOrCtrl+Shift+N" gives "<Control><Shift>n", "CmdOrCtrl+[" gives
// "<Control>bracketleft"); nothing for text it cannot read.
[[nodiscard]] std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// An item the front end can enable or disable.
class MenuItem : public ui_strings::LabelledMenuElement {
public:
    [[nodiscard]] virtual shell::Result<void> set_enabled(bool enabled) = 0;
};

// Draws the menu bar. Every element it returns is kept by the menu state for the whole run. A null entry in a
// submenu's list is a separator.
class MenuToolkit {
public:
    virtual ~MenuToolkit() = default;
    // Names a modifier key in every accelerator the menus show. Called before any item is made; its label is the
    // name, and setting it again renames the key in the accelerators of the items relabelled after it.
    [[nodiscard]] virtual shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> modifier_name(
        Modifier modifier, const std::string& name) = 0;
    [[nodiscard]] virtual shell::Result<std::shared_ptr<MenuItem>> custom_item(
        const CustomItem& item, const std::string& label) = 0;
    [[nodiscard]] virtual shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> standard_item(
        const StandardItem& item, const std::string& label) = 0;
    [[nodiscard]] virtual shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> submenu(
        const std::string& title, const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& entries) = 0;
    // Puts the submenus, in order, into a menu bar and installs it.
    [[nodiscard]] virtual shell::Result<void> install(
        const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& submenus) = 0;
};

// Managed state: the fifteen items the front end controls, by id.
class MenuItems {
public:
    void insert(std::string id, std::shared_ptr<menu::MenuItem> item);
    [[nodiscard]] std::shared_ptr<menu::MenuItem> find(std::string_view id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<menu::MenuItem>, std::less<>> m_items; // guarded by m_mutex
};

// Builds the menu bar with the current texts, installs it, and registers MenuItems and MenuLabels (the modifier
// names first, so that a push renames the keys before the items' accelerators are drawn again). A toolkit
// failure is returned at once (start-up then stops).
[[nodiscard]] shell::Result<void> build_menu(shell::AppHandle& app, MenuToolkit& toolkit);

// The body of menu_set_enabled.
[[nodiscard]] shell::Result<void> menu_set_enabled(const shell::AppHandle& app, std::string_view id, bool enabled);

} // namespace menu
