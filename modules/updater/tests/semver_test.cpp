/*
 * Checks how release versions are ordered and which texts are refused. Pairs from a table go
 * through parse_version and compare in both directions, and malformed texts must give no version
 * at all.
 */
#include "modules/updater/semver.hpp"

#include <gtest/gtest.h>

namespace {

// Both texts must be valid versions, since the parsed results are dereferenced right after the
// check.
std::strong_ordering order(const char* a, const char* b)
{
    auto left = updater::parse_version(a);
    auto right = updater::parse_version(b);
    EXPECT_TRUE(left && right) << a << " / " << b;
    return updater::compare(*left, *right);
}

TEST(ReleaseVersion, PrecedenceTable)
{
    // Number parts compare by value, so 0.9.9 sorts below 0.10.0 and beta.2 below beta.11. The
    // last row holds 2^64 - 1, the largest unsigned 64-bit number.
    const struct {
        const char* lower;
        const char* higher;
    } ordered[] = {
        {"0.9.1", "0.9.2"},
        {"0.9.9", "0.10.0"},
        {"0.10.0", "1.0.0"},
        {"1.9.0", "1.10.0"},
        {"1.0.0-beta", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"0.9.1", "18446744073709551615.0.0"},
    };
    for (const auto& c : ordered) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_EQ(order(c.lower, c.higher), std::strong_ordering::less);
        EXPECT_EQ(order(c.higher, c.lower), std::strong_ordering::greater);
    }
    EXPECT_EQ(order("0.9.2+build.7", "0.9.2"), std::strong_ordering::equal) << "build metadata takes no part";
    EXPECT_EQ(order("1.0.0-rc.1+a", "1.0.0-rc.1+b"), std::strong_ordering::equal);
}

TEST(ReleaseVersion, RefusesTextsOutsideTheForm)
{
    // 18446744073709551616 is 2^64, one more than the largest number in the ordering table, so it
    // must be refused rather than wrap to 0.
    for (const char* text : {"", "v0.9.2", "0.9", "0.9.2.1", "00.9.2", "0.09.2", "0.9.2-", "0.9.2-01", "0.9.2-a..b",
             "0.9.2+", "0.9.2+a_b", "0.9.2 ", " 0.9.2", "0.9.-2", "18446744073709551616.0.0", "1.0.0-béta"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(updater::parse_version(text));
    }
}

} // namespace
