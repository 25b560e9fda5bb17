#include "shell/core/unicode_text.hpp"

#include <algorithm>
#include <array>

namespace shell {
namespace {

constexpr std::array<std::string_view, 19> wide_spaces = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

} // namespace

bool is_unicode_blank(std::string_view text)
{
    while (!text.empty()) {
        const char c = text.front();
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            text.remove_prefix(1);
            continue;
        }
        auto space = std::find_if(wide_spaces.begin(), wide_spaces.end(),
            [text](std::string_view candidate) { return text.starts_with(candidate); });
        if (space == wide_spaces.end())
            return false;
        text.remove_prefix(space->size());
    }
    return true;
}

} // namespace shell
