#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vault-core/sql_value_json.hpp"

namespace vault_core::testing {
namespace {

// Reads a values argument the way the bridge will: strict parse, then the tagged-value reader.
shell::Result<std::vector<SqlValue>> read_values(std::string_view text)
{
    auto json = parse_json_strict(text);
    if (!json)
        return tl::make_unexpected(json.error());
    return sql_values_from_json(*json);
}

TEST(SqlValueJson, ReaderAcceptsEachFormOfATaggedValue)
{
    struct Case {
        std::string json;
        SqlValue expected;
    };
    const std::vector<Case> cases = {
        {R"([{"kind":"null"}])", SqlValue::null()},
        {R"([{"kind":"null","value":null}])", SqlValue::null()},
        {R"([{"value":"AAE=","kind":"blob"}])", SqlValue::blob({0, 1})},
        {R"([{"kind":"blob","value":""}])", SqlValue::blob({})},
        {R"([{"kind":"integer","value":-42}])", SqlValue::integer(-42)},
        {R"([{"kind":"integer","value":9223372036854775807}])", SqlValue::integer(9223372036854775807)},
        {R"([{"kind":"integer","value":-9223372036854775808}])", SqlValue::integer(INT64_MIN)},
        {R"([{"kind":"real","value":3}])", SqlValue::real(3.0)},
        {R"([{"kind":"real","value":-0.25e1}])", SqlValue::real(-2.5)},
        {R"([{"kind":"text","value":"\u00c9t\u00e9"}])", SqlValue::text("Été")},
        {R"([{"kind":"text","value":""}])", SqlValue::text("")},
        {R"([{"kind":"text","value":"x","note":"ignored","other":[1,2]}])", SqlValue::text("x")},
        {R"([["blob","AAE="]])", SqlValue::blob({0, 1})},
        {R"([["null",null]])", SqlValue::null()},
        {R"([["integer",7]])", SqlValue::integer(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto values = read_values(c.json);
        ASSERT_TRUE(values) << values.error().message;
        ASSERT_EQ(values->size(), 1u);
        EXPECT_EQ(values->front(), c.expected);
    }
}

TEST(SqlValueJson, ReaderRejectsMalformedValues)
{
    struct Case {
        std::string json;
        std::string message; // checked only where the wording is fixed
    };
    const std::vector<Case> cases = {
        {R"([{"kind":"blob","value":"AAE"}])", "invalid blob"},
        {R"([{"kind":"blob","value":"AAF="}])", "invalid blob"},
        {R"([{"kind":"blob","value":"-_8="}])", "invalid blob"},
        {R"([{"kind":"blob","value":[0,1]}])", "invalid blob"},
        {R"([{"kind":"integer","value":3.0}])", ""},
        {R"([{"kind":"integer","value":1e2}])", ""},
        {R"([{"kind":"integer","value":9223372036854775808}])", ""},
        {R"([{"kind":"integer","value":-9223372036854775809}])", ""},
        {R"([{"kind":"integer","value":"7"}])", ""},
        {R"([{"kind":"integer"}])", ""},
        {R"([{"kind":"real","value":"1.5"}])", ""},
        {R"([{"kind":"text","value":5}])", ""},
        {R"([{"kind":"text","value":null}])", ""},
        {R"([{"kind":"Integer","value":1}])", ""},
        {R"([{"kind":"bool","value":true}])", ""},
        {R"([{"kind":1,"value":1}])", ""},
        {R"([{"value":1}])", ""},
        {R"([{"kind":"text","kind":"blob","value":"AAE="}])", ""},
        {R"([{"kind":"integer","value":1,"value":2}])", ""},
        {R"([["integer"]])", ""},
        {R"([["integer",1,2]])", ""},
        {R"([[1,"integer"]])", ""},
        {R"([5])", ""},
        {R"({"kind":"null"})", ""},
        {R"([{"kind":"null"})", ""},
        {"[{\"kind\":\"text\",\"value\":\"\xff\"}]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto values = read_values(c.json);
        ASSERT_FALSE(values);
        if (!c.message.empty()) {
            EXPECT_EQ(values.error().message, c.message);
        }
    }
}

TEST(SqlValueJson, OneBadElementFailsTheWholeList)
{
    EXPECT_FALSE(read_values(R"([{"kind":"null"},{"kind":"blob","value":"AAE"}])"));
    auto empty = read_values("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(SqlValueJson, StrictParseRejectsDuplicateMembersAtAnyDepthOnly)
{
    EXPECT_FALSE(parse_json_strict(R"({"handle":"1","handle":"2"})"));
    EXPECT_FALSE(parse_json_strict(R"({"values":[{"a":{"b":1,"b":2}}]})"));
    EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"c":{"b":2},"d":[{"b":1},{"b":2}]})"));
}

TEST(SqlValueJson, WriterGivesTheBridgeForm)
{
    struct Case {
        SqlValue value;
        std::string json;
    };
    const std::vector<Case> cases = {
        {SqlValue::null(), R"({"kind":"null"})"},
        {SqlValue::integer(-9007199254740991), R"({"kind":"integer","value":-9007199254740991})"},
        {SqlValue::real(1.5), R"({"kind":"real","value":1.5})"},
        {SqlValue::text("Été \"q\""), R"({"kind":"text","value":"Été \"q\""})"},
        {SqlValue::blob({0, 1}), R"({"kind":"blob","value":"AAE="})"},
        {SqlValue::blob({}), R"({"kind":"blob","value":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(to_json(c.value).dump(), c.json);
        auto back = sql_value_from_json(nlohmann::json::parse(c.json));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.value);
    }

    Rows rows({"B", "b"});
    rows.add_row()[1] = SqlValue::integer(1);
    rows.add_row()[0] = SqlValue::text("x");
    EXPECT_EQ(to_json(rows).dump(),
        R"([{"B":{"kind":"null"},"b":{"kind":"integer","value":1}},)"
        R"({"B":{"kind":"text","value":"x"},"b":{"kind":"null"}}])");
}

// Values whose text is easy to get wrong: the edges of the numbers the page reads exactly, reals that print
// oddly, every kind of character that needs an escape, and blobs.
std::vector<SqlValue> awkward_values()
{
    return {
        SqlValue::null(),
        SqlValue::integer(0),
        SqlValue::integer(max_safe_integer),
        SqlValue::integer(-max_safe_integer),
        SqlValue::real(3.0),
        SqlValue::real(0.1),
        SqlValue::real(-0.0),
        SqlValue::real(1e300),
        SqlValue::real(5e-324),
        SqlValue::real(-123456.789e-20),
        SqlValue::text(""),
        SqlValue::text("plain"),
        SqlValue::text("quote \" backslash \\ slash /"),
        SqlValue::text(std::string("controls \x01\x02\x03 \b\f\n\r\t \x1f \x7f end")),
        SqlValue::text(std::string("nul \0 inside", 13)),
        SqlValue::text("Été \u2028 \u2029 \U0001F600 \uFFFF"),
        SqlValue::blob({}),
        SqlValue::blob({0, 1, 2, 0xfe, 0xff}),
    };
}

// The text written straight from the rows must be what the bridge wrote from the JSON document, byte for byte.
TEST(SqlValueJson, RowsTextIsExactlyWhatTheDocumentWriterWrites)
{
    const std::vector<SqlValue> values = awkward_values();
    Rows rows({"", "\x01", "a \"quoted\" name", "bad \xff name", "v"});
    for (const SqlValue& value : values) {
        const auto row = rows.add_row();
        row[4] = value;
        row[2] = SqlValue::text("x");
    }
    EXPECT_EQ(rows_json_text(rows), to_json(rows).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    EXPECT_EQ(rows_json_text(Rows()), "[]");
    Rows no_columns;
    static_cast<void>(no_columns.add_row());
    EXPECT_EQ(rows_json_text(no_columns), "[{}]");
    EXPECT_EQ(to_json(no_columns).dump(), "[{}]");
}

// The compact form carries every value the tagged form does: bare where its kind follows from the JSON type, a blob
// tagged; the names once, in the rows' order.
TEST(SqlValueJson, ArraysFormCarriesEachValueOfTheTaggedForm)
{
    const std::vector<SqlValue> values = awkward_values();
    Rows rows({"a \"quoted\" name", "v"});
    for (const SqlValue& value : values) {
        const auto row = rows.add_row();
        row[0] = SqlValue::text("x");
        row[1] = value;
    }
    const nlohmann::json compact = nlohmann::json::parse(rows_arrays_json_text(rows));
    ASSERT_EQ(compact["columns"], nlohmann::json::array({"a \"quoted\" name", "v"}));
    ASSERT_EQ(compact["rows"].size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const nlohmann::json& row = compact["rows"][i];
        const nlohmann::json tagged = to_json(values[i]);
        ASSERT_EQ(row.size(), 2U);
        EXPECT_EQ(row[0], "x");
        switch (values[i].kind()) {
        case SqlKind::Null:
            EXPECT_TRUE(row[1].is_null()) << i;
            break;
        case SqlKind::Blob:
            EXPECT_EQ(row[1], tagged) << i;
            break;
        case SqlKind::Integer:
        case SqlKind::Real:
        case SqlKind::Text:
            EXPECT_EQ(row[1], tagged["value"]) << i;
            EXPECT_EQ(row[1].dump(), tagged["value"].dump()) << i;
            break;
        }
    }

    EXPECT_EQ(rows_arrays_json_text(Rows()), R"({"columns":[],"rows":[]})");
    Rows no_columns;
    static_cast<void>(no_columns.add_row());
    EXPECT_EQ(rows_arrays_json_text(no_columns), R"({"columns":[],"rows":[[]]})");
}

} // namespace
} // namespace vault_core::testing
