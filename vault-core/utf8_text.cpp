/*
 * Walks bytes from the front, one UTF-8 sequence at a time. Both public functions advance by what
 * sequence_length returns; on 0 the check stops with false, while the conversion writes a
 * replacement and moves one byte on.
 */
#include "vault-core/utf8_text.hpp"

#include <cstdint>

namespace vault_core {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at bytes[at], or 0 when none starts there.
// Follows the table of well-formed byte sequences in the Unicode standard (section 3.9).
std::size_t sequence_length(std::string_view bytes, std::size_t at)
{
    // The cast matters where char is signed: 0xE2 would be negative and pass as ASCII below.
    // Callers keep at below bytes.size(), so byte(0) exists.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    const std::size_t available = bytes.size() - at;
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0; // no overlong forms
        if (lead == 0xED)
            second_high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90; // no overlong forms
        if (lead == 0xF4)
            second_high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the view: E2 82 at the end has
    // 2 of 3 bytes.
    if (available < length)
        return 0;
    if (byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequence_length(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequence_length(bytes, at);
        if (length == 0) {
            text += replacement_character;
            // Skipping only one byte lets valid text right after a bad lead survive: E2 82 41
            // gives two replacements, then "A".
            ++at;
        } else {
            text += bytes.substr(at, length);
            at += length;
        }
    }
    return text;
}

} // namespace vault_core
