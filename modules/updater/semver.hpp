#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

// Release versions in Semantic Versioning 2.0.0's form, ordered by its precedence.
namespace updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // identifiers; empty for a release
    // Build metadata is checked for form and then dropped: it takes no part in precedence.
};

// Strict form: three numbers without leading zeros, an optional "-" pre-release and "+" build; no "v" prefix.
[[nodiscard]] shell::Result<Version> parse_version(std::string_view text);

// Precedence: the numbers in order; a pre-release below its release; identifiers compared one by one (numeric
// ones as numbers and below alphanumeric ones); a shorter list of equal identifiers first.
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

} // namespace updater
