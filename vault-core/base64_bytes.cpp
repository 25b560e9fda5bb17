#include "vault-core/base64_bytes.hpp"

#include <array>

namespace vault_core::base64_bytes {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t bytes_per_group = 3;
constexpr std::size_t chars_per_group = 4;
constexpr std::uint8_t not_in_alphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(not_in_alphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr std::array<std::uint8_t, 256> decode_table = make_decode_table();

std::uint8_t sextet(char c)
{
    return decode_table[static_cast<unsigned char>(c)];
}

// How many "=" end the text: only the last group may carry them.
std::size_t padding_of(std::string_view text)
{
    if (text.empty() || text.back() != '=')
        return 0;
    return text[text.size() - 2] == '=' ? 2 : 1;
}

// The number of bytes a text of canonical length holds; nothing when its length is not a whole number of groups.
std::optional<std::size_t> canonical_size(std::string_view text)
{
    if (text.size() % chars_per_group != 0)
        return std::nullopt;
    return text.size() / chars_per_group * bytes_per_group - padding_of(text);
}

// Decodes a text whose size canonical_size gave into `out` (exactly that size); false when the text is not
// canonical, and then `out` may hold part of the bytes.
bool decode_into(std::string_view text, std::span<std::uint8_t> out)
{
    const std::size_t padding = padding_of(text);
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size(); i += chars_per_group) {
        const bool last_group = i + chars_per_group == text.size();
        const std::string_view group = text.substr(i, chars_per_group);
        const std::size_t group_padding = last_group ? padding : 0;

        std::uint32_t value = 0;
        for (std::size_t k = 0; k < chars_per_group - group_padding; ++k) {
            const std::uint8_t six = sextet(group[k]);
            if (six == not_in_alphabet)
                return false;
            value |= std::uint32_t{six} << (18 - 6 * k);
        }
        // Padding lets the last group carry one or two bytes; the bits below them must be zero, else two
        // texts would decode to the same bytes.
        const std::uint32_t leftover_mask = group_padding == 2 ? 0xffffu : group_padding == 1 ? 0xffu : 0u;
        if ((value & leftover_mask) != 0)
            return false;

        out[written++] = static_cast<std::uint8_t>(value >> 16);
        if (group_padding < 2)
            out[written++] = static_cast<std::uint8_t>(value >> 8);
        if (group_padding < 1)
            out[written++] = static_cast<std::uint8_t>(value);
    }
    return written == out.size();
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() + bytes_per_group - 1) / bytes_per_group * chars_per_group);
    std::size_t i = 0;
    for (; i + bytes_per_group <= bytes.size(); i += bytes_per_group) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 0x3f];
        text += alphabet[(group >> 12) & 0x3f];
        text += alphabet[(group >> 6) & 0x3f];
        text += alphabet[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += alphabet[(group >> 18) & 0x3f];
        text += alphabet[(group >> 12) & 0x3f];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += alphabet[(group >> 18) & 0x3f];
        text += alphabet[(group >> 12) & 0x3f];
        text += alphabet[(group >> 6) & 0x3f];
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode_canonical(std::string_view text)
{
    const auto size = canonical_size(text);
    if (!size)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(*size);
    if (!decode_into(text, bytes))
        return std::nullopt;
    return bytes;
}

std::optional<SecretBytes> decode_canonical_secret(std::string_view text)
{
    const auto size = canonical_size(text);
    if (!size)
        return std::nullopt;
    SecretBytes bytes(*size);
    if (!decode_into(text, std::span(bytes.data(), bytes.size())))
        return std::nullopt;
    return bytes;
}

} // namespace vault_core::base64_bytes
