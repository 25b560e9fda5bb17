#include "modules/ui_strings/ui_strings.hpp"

#include "shell/core/unicode_text.hpp"

#include <algorithm>
#include <array>

namespace ui_strings {
namespace {

using ui_strings::DefaultText;

// The front end's "native" group holds exactly these keys, with these texts in English, and its "keys" group the
// names of the modifier keys that the menus' accelerators show. "…" is U+2026.
constexpr std::array<DefaultText, 50> defaults = {{
    {"menu.about", "About Quillmark"},
    {"menu.checkUpdates", "Check for Updates\u2026"},
    {"menu.settings", "Settings\u2026"},
    {"menu.lock", "Lock"},
    {"menu.signOut", "Sign Out"},
    {"menu.hide", "Hide Quillmark"},
    {"menu.quit", "Quit Quillmark"},
    {"menu.file", "File"},
    {"menu.newNote", "New Note"},
    {"menu.newFolder", "New Folder"},
    {"menu.save", "Save"},
    {"menu.print", "Print\u2026"},
    {"menu.edit", "Edit"},
    {"menu.cut", "Cut"},
    {"menu.copy", "Copy"},
    {"menu.paste", "Paste"},
    {"menu.selectAll", "Select All"},
    {"menu.view", "View"},
    {"menu.asOutline", "As Outline"},
    {"menu.asBrowse", "As Browse"},
    {"menu.back", "Back"},
    {"menu.collapseAll", "Collapse All"},
    {"menu.revealNote", "Reveal Current Note"},
    {"menu.window", "Window"},
    {"menu.minimize", "Minimize"},
    {"menu.zoom", "Zoom"},
    {"menu.bringAllToFront", "Bring All to Front"},
    {"menu.help", "Help"},
    {"menu.quillmarkHelp", "Quillmark Help"},
    {"menu.feedback", "Send Feedback\u2026"},
    {"tray.quickNote", "Quick Note\u2026"},
    {"tray.pasteAsNote", "Paste as Note"},
    {"tray.open", "Open Quillmark"},
    {"tray.settings", "Settings\u2026"},
    {"tray.quit", "Quit Quillmark"},
    {"capture.saved", "Saved to your Quillmark Inbox"},
    {"capture.failed", "Could not save to Quillmark"},
    {"capture.signInFirst", "Open Quillmark and sign in first."},
    {"capture.tooLarge", "That is too large to save."},
    {"capture.queueFull", "Too many items are waiting. Open Quillmark to import them."},
    {"capture.empty", "There was nothing to save."},
    {"capture.unsupported", "That kind of item cannot be saved."},
    {"capture.tryAgain", "Try again."},
    {"capture.close", "Close"},
    {"quickNote.title", "Quick Note"},
    {"dialog.ok", "OK"},
    {"dialog.cancel", "Cancel"},
    {"keys.ctrl", "Ctrl"},
    {"keys.alt", "Alt"},
    {"keys.shift", "Shift"},
}};

// A key name sits beside every accelerator of the menus: a short single line. The longest of our languages is
// eight letters ("Umschalt").
constexpr std::size_t key_name_limit = 32; // bytes of UTF-8

bool is_key_name(std::string_view key)
{
    return key.starts_with("keys.");
}

// Why a pushed key name is not shown; nothing when it is fine.
std::optional<std::string> key_name_fault(std::string_view key, std::string_view text)
{
    if (text.size() > key_name_limit)
        return std::string(key) + " is longer than " + std::to_string(key_name_limit) + " bytes";
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::string(key) + " holds a control character";
    return std::nullopt;
}

const DefaultText* find_default(std::string_view key)
{
    auto it =
        std::find_if(defaults.begin(), defaults.end(), [key](const DefaultText& entry) { return entry.key == key; });
    return it == defaults.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> UiStrings::find(std::string_view key) const
{
    std::shared_lock lock(m_mutex);
    auto it = m_texts.find(key);
    if (it == m_texts.end())
        return std::nullopt;
    return it->second;
}

void UiStrings::replace(std::map<std::string, std::string, std::less<>> texts)
{
    // The old map is destroyed after the lock is released, so readers wait only for the swap.
    {
        std::unique_lock lock(m_mutex);
        m_texts.swap(texts);
    }
}

void MenuLabels::add(std::string key, std::shared_ptr<LabelledMenuElement> element)
{
    std::lock_guard lock(m_mutex);
    m_elements.emplace_back(std::move(key), std::move(element));
}

void MenuLabels::mark_unusable()
{
    std::lock_guard lock(m_mutex);
    m_usable = false;
}

shell::Result<void> MenuLabels::relabel(const shell::AppHandle& app)
{
    // Held for the whole loop so that a builder cannot change the list half-way through a relabelling.
    std::lock_guard lock(m_mutex);
    if (!m_usable)
        return shell::fail(std::string(ui_strings::menu_labels_unusable_text));
    for (const auto& [key, element] : m_elements) {
        if (auto labelled = element->set_label(ui_strings::text(app, key)); !labelled)
            return labelled;
    }
    return {};
}

std::span<const DefaultText> default_texts()
{
    return defaults;
}

std::string text(const shell::AppHandle& app, std::string_view key)
{
    if (auto pushed = app.state.try_get<UiStrings>()) {
        if (auto found = pushed->find(key))
            return *std::move(found);
    }
    if (const auto* fallback = find_default(key))
        return std::string(fallback->text);
    return std::string(key);
}

shell::Result<void> set_ui_strings(const shell::AppHandle& app, const std::map<std::string, std::string>& strings)
{
    std::map<std::string, std::string, std::less<>> kept;
    std::string refused; // the key names left out, reported once every surface has its texts
    for (const auto& [key, value] : strings) {
        if (find_default(key) == nullptr || shell::is_unicode_blank(value))
            continue;
        if (auto fault = is_key_name(key) ? key_name_fault(key, value) : std::nullopt) {
            refused += (refused.empty() ? "" : "; ") + *fault;
            continue;
        }
        // Kept as sent: spaces around a text may be deliberate padding.
        kept.emplace(key, value);
    }
    if (auto table = app.state.try_get<UiStrings>())
        table->replace(std::move(kept));

    if (auto labels = app.state.try_get<MenuLabels>()) {
        if (auto relabelled = labels->relabel(app); !relabelled)
            return relabelled;
    }

    if (auto surfaces = app.state.try_get<NativeTextSurfaces>()) {
        if (surfaces->has_tray_item()) {
            if (auto rebuilt = surfaces->rebuild_tray_menu(); !rebuilt)
                return rebuilt;
        }
        if (surfaces->has_quick_note_window())
            surfaces->post_quick_note_title(text(app, "quickNote.title"));
    }
    if (!refused.empty())
        return shell::fail("key names not shown (the English ones are): " + refused);
    return {};
}

} // namespace ui_strings
