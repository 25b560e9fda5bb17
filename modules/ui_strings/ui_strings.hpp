#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

namespace ui_strings {

// The texts the native host draws itself (menu bar, tray menu, capture toast, quick-note title). The front end
// pushes them in the interface language; until it does, and for any key it leaves out, the built-in English
// defaults apply.

// Managed state: the texts of the last push, already filtered to known keys with non-blank texts.
class UiStrings {
public:
    [[nodiscard]] std::optional<std::string> find(std::string_view key) const;
    // A push replaces the whole table: texts of earlier pushes do not survive.
    void replace(std::map<std::string, std::string, std::less<>> texts);

private:
    // Held for writing only while the map is swapped, so lookups from other threads never wait for menus.
    mutable std::shared_mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_texts; // guarded by m_mutex
};

// One menu element whose label follows a text key: a plain item, a standard item or a submenu. The menu code
// implements it for each kind; setting a label may fail with the platform's error text.
class LabelledMenuElement {
public:
    virtual ~LabelledMenuElement() = default;
    [[nodiscard]] virtual shell::Result<void> set_label(const std::string& label) = 0;
};

// Managed state, registered by the menu-bar builder: every menu-bar element whose label comes from the native
// text table, in the order the builder added them.
//
// Lock order: m_mutex, then the UiStrings lock (relabelling looks texts up while it holds the list).
class MenuLabels {
public:
    void add(std::string key, std::shared_ptr<LabelledMenuElement> element);

    // A builder that stopped part-way leaves a list that no longer matches the menus; it marks the list unusable
    // so that relabelling refuses instead of labelling the wrong elements.
    void mark_unusable();

    // Gives each element, in list order, the text of its key. Stops at the first element that refuses its label
    // and returns that error; the elements after it keep their labels.
    [[nodiscard]] shell::Result<void> relabel(const shell::AppHandle& app);

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::shared_ptr<LabelledMenuElement>>> m_elements; // guarded by m_mutex
    bool m_usable = true; // guarded by m_mutex
};

// The native surfaces outside the menu bar that show pushed texts. The desktop shell implements it and registers
// it as managed state (under this type); without it there is no tray item and no quick-note window to update.
class NativeTextSurfaces {
public:
    virtual ~NativeTextSurfaces() = default;

    // Whether the menu-bar item "quillmark" is shown.
    [[nodiscard]] virtual bool has_tray_item() = 0;
    // Builds the item's menu anew with its labels from ui_strings::text and installs it on the item.
    [[nodiscard]] virtual shell::Result<void> rebuild_tray_menu() = 0;

    // Whether the window "quick-note" exists.
    [[nodiscard]] virtual bool has_quick_note_window() = 0;
    // Posts the new title to the window through the main event loop; whether the post succeeds is not reported.
    virtual void post_quick_note_title(std::string title) = 0;
};

inline constexpr std::string_view menu_labels_unusable_text = "menu label state poisoned";

struct DefaultText {
    std::string_view key;
    std::string_view text;
};

// The 50 built-in English texts: 47 labels and titles, and the names of the three modifier keys ("keys.ctrl",
// "keys.alt", "keys.shift") that the menus' accelerators show. Also the list of keys a push may set.
[[nodiscard]] std::span<const DefaultText> default_texts();

// The text for a key: the pushed text, else the built-in English default, else the key itself. Never fails;
// callable from any thread.
[[nodiscard]] std::string text(const shell::AppHandle& app, std::string_view key);

// Replaces the pushed texts with the known keys of `strings` whose texts are not blank (kept as sent, untrimmed),
// then relabels the menu bar, rebuilds the tray menu and retitles the quick-note window. Runs on the main thread.
// On a failure after the swap the table stays replaced and the error names what refused. A key name longer than
// 32 bytes or holding a control character is left out (its English name shows) and named in an error returned
// after every surface has its texts.
[[nodiscard]] shell::Result<void> set_ui_strings(
    const shell::AppHandle& app, const std::map<std::string, std::string>& strings);

} // namespace ui_strings
