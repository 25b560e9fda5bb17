#include <gtest/gtest.h>

#include <random>
#include <set>

#include "shell/core/json_strict.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// nlohmann's own parser with the member names tracked by its callback: what the bridge decoded with before its
// own reader, and the behaviour that reader keeps.
std::optional<Json> reference(std::string_view text, bool& duplicate)
{
    std::vector<std::set<std::string>> open;
    duplicate = false;
    const Json::parser_callback_t track = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty())
            open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty() &&
            !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    Json parsed = Json::parse(text.begin(), text.end(), track, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Equal values of equal kinds: a whole number kept unsigned is not the same as one kept signed or as a double.
bool same(const Json& a, const Json& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
            if (it.key() != other.key() || !same(*it, *other))
                return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_number_float())
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    return a == b;
}

// The reader's verdict on the text against the reference's: both refuse it, or both take the same value, or both
// find a repeated member name.
void expect_as_reference(std::string_view text)
{
    bool duplicate = false;
    const auto expected = reference(text, duplicate);
    const auto got = parse_json_strict(text);
    SCOPED_TRACE(testing::Message() << "text: " << std::string(text));
    if (!expected) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "malformed JSON");
    } else if (duplicate) {
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().message.starts_with("duplicate member name")) << got.error().message;
    } else {
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_TRUE(same(*got, *expected)) << got->dump() << " against " << expected->dump();
    }
}

TEST(JsonStrict, ReadsWhatNlohmannReads)
{
    const char* texts[] = {
        // Values and their kinds.
        "0",
        "-0",
        "7",
        "-7",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1.5",
        "-1.25e3",
        "1E+2",
        "1e-2",
        "1e-400",
        "2.2250738585072011e-308",
        "1e308",
        "1e309",
        "-1e309",
        "0.1",
        "123456789012345678901234567890",
        "true",
        "false",
        "null",
        "\"\"",
        "[]",
        "{}",
        " \t\r\n[ 1 , 2 ]\n",
        "\xEF\xBB\xBF{\"a\":1}",
        "{\"a\":{\"b\":[1,{\"c\":null}]},\"d\":\"e\"}",
        // Strings: escapes, surrogates, UTF-8.
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u0000")",
        R"("\u00e9\u20AC")",
        R"("\ud83d\ude00")",
        R"("\uD83D\uDE00x")",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
        "\"\xED\x9F\xBF\"",
        "\"\xEF\xBF\xBF\"",
        "\"\xF4\x8F\xBF\xBF\"",
        // Refused: grammar.
        "",
        " ",
        "01",
        "-01",
        "1.",
        ".5",
        "+1",
        "-",
        "1e",
        "1e+",
        "1.e5",
        "0x10",
        "NaN",
        "Infinity",
        "tru",
        "truex",
        "nul",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[1 2]",
        "[1",
        "{\"a\":1",
        "]",
        "}",
        "1 2",
        "[1]x",
        "\"a",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "//c\n1",
        "[1]\x00",
        "\xEF\xBB",
        "\xEF\xBB\xBF",
        " \xEF\xBB\xBF"
        "1",
        // Refused: strings.
        "\"\t\"",
        "\"\n\"",
        "\"\x01\"",
        R"("\ud83d")",
        R"("\ud83dx")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        "\"\xC0\xAF\"",
        "\"\xC1\xBF\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\x80\"",
        "\"\xC3\"",
        "\"\xE2\x82\"",
        "\"\xFF\"",
        // Repeated member names, also deep inside, and the same name in sibling objects.
        R"({"a":1,"a":2})",
        R"({"v":[{"a":{"b":1,"b":2}}]})",
        R"({"a":{"b":1},"c":{"b":2},"d":[{"b":1},{"b":2}]})",
        R"({"a":1,"a":2,)",
    };
    for (const char* text : texts)
        expect_as_reference(text);
    expect_as_reference(std::string_view("\"a\0b\"", 5));
}

// nlohmann ends the text at a zero byte outside a string, so it took a value followed by a zero byte and anything
// at all; only white space may follow the value.
TEST(JsonStrict, RefusesAZeroByteAndWhatFollowsAfterTheValue)
{
    using namespace std::string_view_literals;
    for (const std::string_view text : {"[1]\0"sv, "{\"handle\":\"1\"}\0{\"handle\":\"2\"}"sv, "1 \0 x"sv, "\0"sv}) {
        const auto parsed = parse_json_strict(text);
        ASSERT_FALSE(parsed) << parsed->dump();
        EXPECT_EQ(parsed.error().message, "malformed JSON");
    }
}

TEST(JsonStrict, NamesTheFirstRepeatedMember)
{
    const auto parsed = parse_json_strict(R"({"z":{"b":1,"b":2},"a":1,"a":2})");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "duplicate member name \"b\"");
}

// Texts near the bridge's own bodies, each changed at random places: the reader agrees with the reference on
// every one, whether it still reads or not.
TEST(JsonStrict, AgreesWithNlohmannOnChangedTexts)
{
    const std::string seeds[] = {
        R"x({"handle":"1","statements":[{"sql":"UPDATE t SET a = ? WHERE id = 1","values":[{"kind":"integer","value":3}]},)x"
        R"x({"sql":"INSERT INTO c (j) VALUES (?)","values":[{"kind":"text","value":"{\"text\":\"caf\u00e9 \\n\"}"},)x"
        R"x({"kind":"real","value":-1.5e-3},{"kind":"null"}]}],"guard":{"changes":12,"dataVersion":0}})x",
        "[true,false,null,0,-0,1e2,\"\xC3\xA9"
        "\\ud83d\\ude00\",{\"\":[]}]",
    };
    const std::string alphabet = "{}[]:,\"\\/ -+.eE0123456789tfnulraxbu\x7f\x80\xBF\xC3\xED\xF4\xFF\t\n";
    std::mt19937 random(20261218);
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits && !text.empty(); ++edit) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                text.erase(at, 1);
                break;
            }
        }
        expect_as_reference(text);
        if (HasFatalFailure())
            return;
    }
}

TEST(JsonStrict, ReadsDeepNestingWithoutRecursion)
{
    const std::size_t depth = 200000;
    const auto deep = parse_json_strict(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->size(), 1u);
    EXPECT_FALSE(parse_json_strict(std::string(depth, '[') + std::string(depth - 1, ']')));
    EXPECT_FALSE(parse_json_strict(std::string(depth, '{')));
}

} // namespace
} // namespace shell
