/*
 * Pins down the text forms of bytes: hex written in lower case, hex read under a letter rule
 * chosen by the caller, and UUID text built from 16 given bytes. Reading is all or nothing, so
 * each refused text yields no value or false.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/hex.hpp"
#include "shell/core/uuid_text.hpp"

namespace {

using shell::HexLetters;

TEST(Hex, WritesLowerCaseAndReadsBackEveryByte)
{
    // Holds each byte value once, so the round trip covers all 256 digit pairs; the text starts
    // with bytes 0 to 3 and ends with 252 to 255.
    std::vector<std::uint8_t> every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i);
    const std::string text = shell::hex_encode(every);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
    EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(shell::hex_decode(text, HexLetters::LowerCase), every);
    EXPECT_EQ(shell::hex_encode({}), "");
}

// Each reader keeps its own rule on letters: lower case only where the writer is known to write lower case.
TEST(Hex, ReadsOnlyWholeTextsOfTheAcceptedLetters)
{
    struct Case {
        const char* name;
        std::string text;
        HexLetters letters;
        // nullopt means the text is refused. The empty text is not refused: it gives an engaged
        // optional holding no bytes.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // The NUL case passes the length 2 explicitly. Built from the literal alone, the string would
    // stop at "a" and only repeat the odd-length case.
    const std::vector<Case> cases = {
        {"lower case", "00a5ff", HexLetters::LowerCase, std::vector<std::uint8_t>{0x00, 0xa5, 0xff}},
        {"upper case where either is taken", "00A5FF", HexLetters::EitherCase,
            std::vector<std::uint8_t>{0x00, 0xa5, 0xff}},
        {"mixed case where either is taken", "aB", HexLetters::EitherCase, std::vector<std::uint8_t>{0xab}},
        {"upper case where lower is asked", "00A5ff", HexLetters::LowerCase, std::nullopt},
        {"odd length", "abc", HexLetters::EitherCase, std::nullopt},
        {"a letter past f", "0g", HexLetters::EitherCase, std::nullopt},
        {"white space", "ab ", HexLetters::EitherCase, std::nullopt},
        {"a sign", "+1", HexLetters::EitherCase, std::nullopt},
        {"a NUL", std::string("a\0", 2), HexLetters::EitherCase, std::nullopt},
        {"empty", "", HexLetters::LowerCase, std::vector<std::uint8_t>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::hex_decode(c.text, c.letters), c.bytes);
    }
}

TEST(Hex, DecodesIntoAFixedSizeOnlyFromTheExactLength)
{
    std::array<std::uint8_t, 2> out{};
    EXPECT_TRUE(shell::hex_decode_into("beef", out, HexLetters::LowerCase));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
    EXPECT_FALSE(shell::hex_decode_into("bee", out, HexLetters::LowerCase));
    // Three whole bytes do not fit the two-byte array, and the text is refused rather than cut
    // short.
    EXPECT_FALSE(shell::hex_decode_into("beefee", out, HexLetters::LowerCase));
    EXPECT_FALSE(shell::hex_decode_into("BEEF", out, HexLetters::LowerCase));
}

TEST(Hex, RandomUuidTextCarriesVersionFourAndTheVariant)
{
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(0xff);
    // Byte 6 keeps its low half under a 4, so ff becomes 4f, and byte 8 gets 10 as its top two
    // bits, so ff becomes bf. With zero bytes below, the same steps give 40 and 80.
    EXPECT_EQ(shell::random_uuid_text(bytes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    bytes.fill(0x00);
    EXPECT_EQ(shell::random_uuid_text(bytes), "00000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(shell::is_hyphenated_uuid(shell::random_uuid_text(bytes)));
}

} // namespace
