/*
 * Builds GTK menu widgets, wraps them in elements that can be relabelled later, and routes their
 * activation through one shared MenuBarActions. Items are made first, submenu gathers them under a
 * title, and install puts the titles into a bar at the start of the box; the last two get the
 * widgets back from the elements by a dynamic cast. Accelerators go into one group held by the
 * window, while modifier names are written into GTK's label class and so apply to the whole
 * process.
 */
#include "desktop/menu_bar.hpp"

namespace desktop {
namespace {

// A menu element: a GtkMenuItem (an item, or the title of a submenu) held for the whole run.
class GtkMenuElement : public menu::MenuItem {
public:
    // A new widget's reference is floating. Sinking it makes it the element's own, which the
    // destructor gives back; a menu the item is appended to takes another.
    explicit GtkMenuElement(GtkWidget* item)
        : m_item(GTK_MENU_ITEM(g_object_ref_sink(item)))
    {
    }
    ~GtkMenuElement() override { g_object_unref(m_item); }
    GtkMenuElement(const GtkMenuElement&) = delete;
    GtkMenuElement& operator=(const GtkMenuElement&) = delete;

    shell::Result<void> set_label(const std::string& label) override
    {
        gtk_menu_item_set_label(m_item, label.c_str());
        // The accelerator is drawn again with the modifier names of the moment, set before the items are relabelled.
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_item)); GTK_IS_ACCEL_LABEL(child))
            gtk_accel_label_refetch(GTK_ACCEL_LABEL(child));
        return {};
    }
    shell::Result<void> set_enabled(bool enabled) override
    {
        gtk_widget_set_sensitive(GTK_WIDGET(m_item), enabled ? TRUE : FALSE);
        return {};
    }
    [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(m_item); }

private:
    GtkMenuItem* m_item;
};

// The name of a modifier key in the accelerators beside menu items. GTK draws them from its accelerator label
// class, which takes the desktop's language; the names here follow the interface language instead, for every
// accelerator label of the process.
class ModifierNameElement final : public ui_strings::LabelledMenuElement {
public:
    // The reference loads the class if no accelerator label exists yet and keeps it loaded, so the
    // pointer stays valid and a name set early is there when labels are drawn.
    explicit ModifierNameElement(menu::Modifier modifier)
        : m_class(static_cast<GtkAccelLabelClass*>(g_type_class_ref(GTK_TYPE_ACCEL_LABEL)))
        , m_modifier(modifier)
    {
    }
    ~ModifierNameElement() override { g_type_class_unref(m_class); }
    ModifierNameElement(const ModifierNameElement&) = delete;
    ModifierNameElement& operator=(const ModifierNameElement&) = delete;

    shell::Result<void> set_label(const std::string& label) override
    {
        // The class holds its names as GLib-allocated strings, so the old one goes to g_free and
        // the new one is a g_strdup copy. Labels already drawn show it only after a refetch.
        gchar*& name = field();
        g_free(name);
        name = g_strdup(label.c_str());
        return {};
    }

private:
    gchar*& field()
    {
        switch (m_modifier) {
        case menu::Modifier::alt:
            return m_class->mod_name_alt;
        case menu::Modifier::shift:
            return m_class->mod_name_shift;
        case menu::Modifier::ctrl:
            break;
        }
        return m_class->mod_name_control;
    }

    GtkAccelLabelClass* m_class;
    menu::Modifier m_modifier;
};

// The handler data of one menu item. A non-empty id selects the item callback and standard is not
// read; an empty id selects the standard callback. The shared actions stay alive for the handler
// even if the toolkit goes first.
struct ItemAction {
    std::shared_ptr<MenuBarActions> actions;
    std::string id;
    menu::Standard standard;
};

void on_activate(GtkMenuItem*, gpointer data)
{
    const auto* action = static_cast<const ItemAction*>(data);
    if (!action->id.empty()) {
        if (action->actions->item)
            action->actions->item(action->id);
    } else if (action->actions->standard) {
        action->actions->standard(action->standard);
    }
}

// GLib calls this when the signal connection goes away, at the latest with the widget: the
// connection owns its ItemAction.
void delete_action(gpointer data, GClosure*)
{
    delete static_cast<ItemAction*>(data);
}

GtkWidget* plain_item(const std::string& label)
{
    return gtk_menu_item_new_with_label(label.c_str());
}

// Gives null both for an empty pointer and for an element of another class, such as a
// ModifierNameElement, which has no widget to append.
GtkMenuElement* element_of(const std::shared_ptr<ui_strings::LabelledMenuElement>& element)
{
    return dynamic_cast<GtkMenuElement*>(element.get());
}

} // namespace

GtkMenuToolkit::GtkMenuToolkit(GtkWindow* window, GtkBox* box, MenuBarActions actions)
    : m_window(window)
    , m_box(box)
    , m_accelerators(gtk_accel_group_new())
    , m_actions(std::make_shared<MenuBarActions>(std::move(actions)))
{
    gtk_window_add_accel_group(m_window, m_accelerators);
    g_object_unref(m_accelerators); // the window holds it
}

shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> GtkMenuToolkit::modifier_name(
    menu::Modifier modifier, const std::string& name)
{
    auto element = std::make_shared<ModifierNameElement>(modifier);
    if (auto named = element->set_label(name); !named)
        return tl::unexpected(named.error());
    return element;
}

shell::Result<std::shared_ptr<menu::MenuItem>> GtkMenuToolkit::custom_item(
    const menu::CustomItem& item, const std::string& label)
{
    GtkWidget* widget = plain_item(label);
    if (!item.accelerator.empty()) {
        auto accelerator = menu::gtk_accelerator(item.accelerator);
        // The key stays 0 both when the text cannot be converted and when GTK cannot parse the
        // result, so the one test below covers both failures.
        guint key = 0;
        GdkModifierType modifiers{};
        if (accelerator)
            gtk_accelerator_parse(accelerator->c_str(), &key, &modifiers);
        if (key == 0) {
            // The widget has only its floating reference so far; sinking and then dropping it
            // destroys the widget.
            g_object_ref_sink(widget);
            g_object_unref(widget);
            return shell::fail("the menu accelerator " + std::string(item.accelerator) + " cannot be read");
        }
        // An insensitive item does not take its key, which then reaches the focused page.
        gtk_widget_add_accelerator(widget, "activate", m_accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    }
    gtk_widget_set_sensitive(widget, item.enabled_at_start ? TRUE : FALSE);
    // With a non-empty id, on_activate does not read the kind, so about is only a filler here.
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
        new ItemAction{m_actions, std::string(item.id), menu::Standard::about}, delete_action, GConnectFlags{});
    return std::make_shared<GtkMenuElement>(widget);
}

shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> GtkMenuToolkit::standard_item(
    const menu::StandardItem& item, const std::string& label)
{
    GtkWidget* widget = plain_item(label);
    if (!item.shortcut_label.empty()) {
        // Shown beside the label only; the key itself stays with the focused text field.
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(std::string(item.shortcut_label).c_str(), &key, &modifiers);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, modifiers);
    }
    // The empty id sends on_activate to the standard callback with this item's kind.
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{m_actions, {}, item.kind},
        delete_action, GConnectFlags{});
    return std::make_shared<GtkMenuElement>(widget);
}

shell::Result<std::shared_ptr<ui_strings::LabelledMenuElement>> GtkMenuToolkit::submenu(
    const std::string& title, const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& entries)
{
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), m_accelerators);
    for (const auto& entry : entries) {
        // A null entry stands for a separator.
        if (!entry) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        auto* element = element_of(entry);
        if (element == nullptr)
            return shell::fail("a menu entry was not made by this toolkit");
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), element->widget());
    }
    GtkWidget* title_item = plain_item(title);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title_item), menu);
    return std::make_shared<GtkMenuElement>(title_item);
}

shell::Result<void> GtkMenuToolkit::install(
    const std::vector<std::shared_ptr<ui_strings::LabelledMenuElement>>& submenus)
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : submenus) {
        // A null is no separator here, unlike in submenu: element_of gives null and installing
        // fails before the bar reaches the box.
        auto* element = element_of(submenu);
        if (element == nullptr)
            return shell::fail("a submenu was not made by this toolkit");
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), element->widget());
    }
    gtk_box_pack_start(m_box, bar, FALSE, FALSE, 0);
    // Packing adds the bar after the children the box already has; position 0 moves it before
    // them.
    gtk_box_reorder_child(m_box, bar, 0);
    gtk_widget_show_all(bar);
    return {};
}

} // namespace desktop
