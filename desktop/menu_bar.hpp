#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "modules/menu/menu.hpp"

namespace desktop {

// What the menu bar's items do: our own items report their id, the standard items their kind.
struct MenuBarActions {
    std::function<void(std::string_view id)> item;
    std::function<void(menu::Standard kind)> standard;
};

// Draws the menu bar as a GtkMenuBar at the top of a box, with the accelerators of our own items in the window's
// accelerator group. Labels are plain text: no mnemonics, no markup (pushed texts come from pages). The
// accelerators name their modifier keys in the interface language.
class GtkMenuToolkit final : public menu::MenuToolkit {
public:
    // `window` takes the accelerator group; the menu bar goes first into `box`. Both outlive the toolkit's items.
    GtkMenuToolkit(GtkWindow* window, GtkBox* box, MenuBarActions actions);

    [[nodiscard]] shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> modifier_name(
        menu::Modifier modifier, const std::string& name) override;
    [[nodiscard]] shell::Result<std::shared_ptr<menu::MenuItem>> custom_item(
        const menu::CustomItem& item, const std::string& label) override;
    [[nodiscard]] shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> standard_item(
        const menu::StandardItem& item, const std::string& label) override;
    [[nodiscard]] shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> submenu(const std::string& title,
        const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& entries) override;
    [[nodiscard]] shell::Result<void> install(
        const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& submenus) override;

private:
    GtkWindow* m_window;
    GtkBox* m_box;
    GtkAccelGroup* m_accelerators;
    std::shared_ptr<MenuBarActions> m_actions; // shared with every item's signal handler
};

} // namespace desktop
