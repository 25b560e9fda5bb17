/*
 * Picked paths are kept per window beside the text the page sees for them, and a write goes
 * through only when the page's text matches one. The lookup hands back the stored path, so the
 * bytes go to what was picked even where the text differs from it. A match uses nothing up, so one
 * target can be written repeatedly. Cleaning a proposed name is separate and touches no shared
 * state.
 */
#include "shell/core/save_targets.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "shell/core/atomic_file.hpp"
#include "shell/core/path_grants.hpp"

namespace shell {

std::string proposed_file_name(std::string_view name)
{
    // Both separators count: a name made on another system may use either.
    const auto cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    std::string out;
    out.reserve(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative, fall
        // below 0x20 and be dropped.
        const auto byte = static_cast<unsigned char>(last[i]);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80..0x9F in UTF-8.
        if (byte == 0xc2 && i + 1 < last.size()) {
            const auto next = static_cast<unsigned char>(last[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        out.push_back(last[i]);
    }
    // Trimmed before the dot check, so that " .. " also ends up empty. For "  a b " first is 2 and
    // end is 4, giving three characters.
    const auto first = out.find_first_not_of(' ');
    const auto end = out.find_last_not_of(' ');
    out = first == std::string::npos ? std::string() : out.substr(first, end - first + 1);
    if (out == "." || out == "..")
        return {};
    return out;
}

void SaveTargets::admit(std::string_view window_label, const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_targets.push_back(Target{std::string(window_label), path, page_text_of_path(path.native())});
    while (m_targets.size() > max_targets)
        m_targets.pop_front();
}

Result<std::filesystem::path> SaveTargets::check(std::string_view window_label, std::string_view text) const
{
    const std::filesystem::path named{std::string(text)};
    if (text.empty() || !named.is_absolute())
        return fail(
            "refused: a file can be written only at an absolute path picked in the save dialog: " + std::string(text));
    if (std::ranges::any_of(named, [](const std::filesystem::path& part) { return part == "." || part == ".."; }))
        return fail("refused: the path has \".\" or \"..\" segments: " + std::string(text));
    std::lock_guard lock(m_mutex);
    // Newest first: when two paths share one text, as names with different invalid bytes can, the
    // latest pick wins.
    for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it) {
        if (it->window_label == window_label && it->text == text)
            return it->path;
    }
    return fail("refused: only a file picked in the save dialog of this window can be written: " + std::string(text));
}

Result<void> write_saved_file(
    const SaveTargets& targets, std::string_view window_label, std::string_view text, std::span<const std::byte> bytes)
{
    auto path = targets.check(window_label, text);
    if (!path)
        return tl::unexpected(path.error());
    return write_file_atomically(*path, bytes, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, SyncToDisk::yes, ".part");
}

} // namespace shell
