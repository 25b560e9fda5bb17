#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vault-core/base64_bytes.hpp"

namespace vault_core::base64_bytes {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The test vectors of RFC 4648, section 10, and a few bytes that use "+" and "/".
TEST(Base64Bytes, EncodesAndDecodesTheStandardVectors)
{
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {bytes_of(""), ""},
        {bytes_of("f"), "Zg=="},
        {bytes_of("fo"), "Zm8="},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg=="},
        {bytes_of("fooba"), "Zm9vYmE="},
        {bytes_of("foobar"), "Zm9vYmFy"},
        {{0, 1}, "AAE="},
        {{0xfb, 0xff, 0xbf}, "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode_canonical(text), bytes);
        const auto secret = decode_canonical_secret(text);
        ASSERT_TRUE(secret);
        EXPECT_EQ(std::vector<std::uint8_t>(secret->bytes().begin(), secret->bytes().end()), bytes);
    }
}

TEST(Base64Bytes, RefusesEveryNonCanonicalText)
{
    const std::vector<std::string> cases = {
        "AAE", // padding missing
        "AAF=", // leftover bits set
        "AB==", // leftover bits set
        "A===", // too much padding
        "====",
        "AA=A", // padding in the middle
        "AA==AAAA", // padding before the end
        "AAE=\n", // white space
        " AAE=",
        "-_-_", // URL-safe alphabet
        "AAE.",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_canonical(text));
        EXPECT_FALSE(decode_canonical_secret(text));
    }
}

} // namespace
} // namespace vault_core::base64_bytes
