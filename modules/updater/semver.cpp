/*
 * Parses version text into three numbers and a list of pre-release identifiers, and orders two
 * such versions. parse_version works from the right: it cuts off the build part, then the
 * pre-release, and what remains must be the three numbers. compare relies on that parsing, since
 * it takes digit-only identifiers to have no leading zeros.
 */
#include "modules/updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace updater {
namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric field: digits, no leading zero unless it is "0", within 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value)
{
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
        return false;
    // A value above 18446744073709551615 comes back as an error here and does not wrap around.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, which
// the callers' checks then refuse. The pieces are views into the given text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
{
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) // no leading zeros: the longer number is the larger
            return a.size() <=> b.size();
        // With equal lengths, text order is number order: "12" comes before "19".
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

shell::Result<Version> parse_version(std::string_view text)
{
    const auto invalid = [&] { return shell::fail("not a release version: \"" + std::string(text) + "\""); };
    std::string_view rest = text;
    // The build part is cut first because it may hold a dash: in "1.0.0+a-b" the dash must not
    // start a pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(rest.substr(plus + 1), '.'))
            if (!is_identifier(part))
                return invalid();
        rest = rest.substr(0, plus);
    }
    Version version;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(rest.substr(dash + 1), '.')) {
            std::uint64_t ignored = 0;
            // The number rules apply to digit-only identifiers alone: "01" is refused, while "0a1"
            // passes.
            if (!is_identifier(part) || (is_digits(part) && !parse_number(part, ignored)))
                return invalid();
            version.prerelease.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto numbers = split(rest, '.');
    if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
        !parse_number(numbers[2], version.patch))
        return invalid();
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // At least one side is a release here. For 1.0.0 against 1.0.0-rc.1 the list sizes are 0 and
    // 2, so the first is greater; two releases have equal sizes and compare equal.
    if (a.prerelease.empty() || b.prerelease.empty())
        return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
            : a.prerelease.empty()                        ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
    const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0)
            return order;
    // Reached when all shared identifiers are equal, so 1.0.0-rc sorts before 1.0.0-rc.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

} // namespace updater
