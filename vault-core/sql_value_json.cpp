/*
 * Converts SQL values and result rows to and from JSON. Incoming values carry a kind, as an object
 * or a two-element array, and both forms end in the same tagged reader; one bad element fails its
 * whole list. Outgoing rows become either a library tree or text appended by hand to one string,
 * reserved after a sizing pass over the same rows. The reading and writing sides each spell out
 * the kind names, so a change to one must be made in the other.
 */
#include "vault-core/sql_value_json.hpp"

#include <charconv>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "shell/core/hex.hpp"
#include "vault-core/base64_bytes.hpp"
#include "vault-core/utf8_text.hpp"

namespace vault_core {

namespace {

using nlohmann::json;

constexpr const char* kind_member = "kind";
constexpr const char* value_member = "value";
constexpr std::size_t array_form_size = 2;

// The match is exact and case-sensitive: "Integer" gives none, which read_tagged reports as an
// error.
std::optional<SqlKind> kind_named(std::string_view name)
{
    if (name == "null")
        return SqlKind::Null;
    if (name == "integer")
        return SqlKind::Integer;
    if (name == "real")
        return SqlKind::Real;
    if (name == "text")
        return SqlKind::Text;
    if (name == "blob")
        return SqlKind::Blob;
    return std::nullopt;
}

shell::Result<SqlValue> read_integer(const json& value)
{
    // 3.0 and 1e2 are numbers but not integers. The parser keeps a non-negative integer unsigned, and
    // get_ptr for the signed type would reinterpret one above 2^63-1 as negative, so it is asked first.
    if (const auto* u = value.get_ptr<const json::number_unsigned_t*>()) {
        // 2^63 fails this test and, since its branch is already taken, goes straight to the error
        // below. Values between 2^53 and 2^63-1 pass here; check_bindable is the one that refuses
        // them.
        if (*u <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return SqlValue::integer(static_cast<std::int64_t>(*u));
    } else if (const auto* n = value.get_ptr<const json::number_integer_t*>()) {
        return SqlValue::integer(*n);
    }
    return shell::fail("integer must be a JSON integer within 64 bits");
}

// `value` is null when an object has no value member. The kind is settled first, because it
// decides whether a value is needed at all.
shell::Result<SqlValue> read_tagged(const json& kind, const json* value)
{
    const auto* kind_text = kind.get_ptr<const std::string*>();
    const std::optional<SqlKind> tag = kind_text ? kind_named(*kind_text) : std::nullopt;
    if (!tag)
        return shell::fail("kind must be one of null, integer, real, text, blob");
    // Comes before the check for a missing value, so {"kind":"null"} is complete by itself. A
    // value given along with this kind is ignored.
    if (*tag == SqlKind::Null)
        return SqlValue::null();
    if (!value || value->is_null())
        return shell::fail("value missing");

    switch (*tag) {
    case SqlKind::Null:
        return SqlValue::null();
    case SqlKind::Integer:
        return read_integer(*value);
    case SqlKind::Real:
        // Integers count as numbers too, so 3 is read as the real 3.0.
        if (!value->is_number())
            return shell::fail("real must be a JSON number");
        return SqlValue::real(value->get<double>());
    case SqlKind::Text:
        if (const auto* text = value->get_ptr<const std::string*>())
            return SqlValue::text(*text);
        return shell::fail("text must be a JSON string");
    case SqlKind::Blob:
        // A value that is not a string and a string the decoder refuses both end in the same error
        // below.
        if (const auto* text = value->get_ptr<const std::string*>()) {
            if (auto bytes = base64_bytes::decode_canonical(*text))
                return SqlValue::blob(std::move(*bytes));
        }
        return shell::fail("invalid blob");
    }
    // Each kind returns above, so this is reached only by a tag outside the enumeration.
    std::abort();
}

// A JSON string as nlohmann-json's dump writes it: quotes, backslashes and control characters escaped, the
// rest of the UTF-8 text as it is. Text that is not UTF-8 is left to the library, which replaces what is
// ill-formed; values never are (the engine's text is checked when read), only a name might be.
void append_json_string(std::string& out, std::string_view text)
{
    if (!is_valid_utf8(text)) {
        // The replace handler matters: the library's default one throws on ill-formed UTF-8.
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Runs of characters that need no escape are copied whole.
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of multi-byte characters (0x80 and up) compare above 0x20.
        // As a signed char they would be negative and be escaped as control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // Flushes the run before the escape and starts the next one after this byte. For a"b, the
        // quote at index 1 writes a, the escape follows, and b is left for the append after the
        // loop.
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += shell::lower_hex_digits[byte >> 4];
            out += shell::lower_hex_digits[byte & 0x0f];
        }
    }
    // When the last byte was escaped, run_start equals the size; substr allows that and gives an
    // empty run.
    out.append(text.substr(run_start));
    out += '"';
}

void append_json_value(std::string& out, const SqlValue& value)
{
    switch (value.kind()) {
    case SqlKind::Null:
        out += R"({"kind":"null"})";
        return;
    case SqlKind::Integer: {
        out += R"({"kind":"integer","value":)";
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars
        // cannot run out of room and its error code needs no check.
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), std::get<std::int64_t>(value.content));
        out.append(digits, written.ptr);
        out += '}';
        return;
    }
    case SqlKind::Real:
        // Reals are rare in the store's rows; the library's own number form keeps them exactly as before.
        out += R"({"kind":"real","value":)";
        out += json(std::get<double>(value.content)).dump();
        out += '}';
        return;
    case SqlKind::Text:
        out += R"({"kind":"text","value":)";
        append_json_string(out, std::get<std::string>(value.content));
        out += '}';
        return;
    case SqlKind::Blob:
        out += R"({"kind":"blob","value":")";
        // Base64 text has no quotes, backslashes or control characters, so it goes between the
        // quotes without append_json_string.
        out += base64_bytes::encode(std::get<Bytes>(value.content));
        out += "\"}";
        return;
    }
    std::abort();
}

// A value as the compact form writes it: bare, except a blob (see rows_arrays_json_text).
void append_bare_json_value(std::string& out, const SqlValue& value)
{
    switch (value.kind()) {
    case SqlKind::Null:
        out += "null";
        return;
    case SqlKind::Integer: {
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), std::get<std::int64_t>(value.content));
        out.append(digits, written.ptr);
        return;
    }
    case SqlKind::Real:
        out += json(std::get<double>(value.content)).dump();
        return;
    case SqlKind::Text:
        append_json_string(out, std::get<std::string>(value.content));
        return;
    case SqlKind::Blob:
        // Stays tagged, since bare base64 could not be told from a text value.
        append_json_value(out, value);
        return;
    }
    std::abort();
}

// The length of a value's text when nothing in it needs an escape and a number takes its longest form: the rows
// are written into one buffer of about their size, not into one that doubles (and is copied) as it grows.
std::size_t json_value_size_hint(const SqlValue& value)
{
    constexpr std::size_t frame = 32; // {"kind":"integer","value":} and the like
    // The longest shortest-form doubles, such as -1.7976931348623157e+308, have 24 characters.
    constexpr std::size_t longest_number = 24;
    switch (value.kind()) {
    case SqlKind::Null:
    case SqlKind::Integer:
    case SqlKind::Real:
        return frame + longest_number;
    case SqlKind::Text:
        return frame + std::get<std::string>(value.content).size() + 2;
    case SqlKind::Blob:
        // Base64 turns each started group of three bytes into four characters: 4 bytes give (4 +
        // 2) / 3 * 4 = 8. The last 2 are the quotes.
        return frame + (std::get<Bytes>(value.content).size() + 2) / 3 * 4 + 2;
    }
    return frame;
}

} // namespace

json to_json(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlKind::Null:
        // No value member is written for null, which read_tagged accepts.
        return json{{kind_member, "null"}};
    case SqlKind::Integer:
        return json{{kind_member, "integer"}, {value_member, std::get<std::int64_t>(value.content)}};
    case SqlKind::Real:
        return json{{kind_member, "real"}, {value_member, std::get<double>(value.content)}};
    case SqlKind::Text:
        return json{{kind_member, "text"}, {value_member, std::get<std::string>(value.content)}};
    case SqlKind::Blob:
        return json{{kind_member, "blob"}, {value_member, base64_bytes::encode(std::get<Bytes>(value.content))}};
    }
    std::abort();
}

// Builds a tree of one object per row. The library's objects sort their members by name, so their
// order can differ from the column order that rows_json_text keeps.
json to_json(const Rows& rows)
{
    json array = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        json object = json::object();
        const auto values = rows.values(i);
        for (std::size_t column = 0; column < values.size(); ++column)
            object[rows.names()[column]] = to_json(values[column]);
        array.push_back(std::move(object));
    }
    return array;
}

// Writes an array of objects with tagged values. An empty result gives [], with no trace of the
// column names.
std::string rows_json_text(const Rows& rows)
{
    // The quoted names, written once for all rows.
    std::vector<std::string> members;
    members.reserve(rows.names().size());
    for (const std::string& name : rows.names()) {
        std::string member;
        // Names go through the same escaping as text, since a column name can contain quotes.
        append_json_string(member, name);
        member += ':';
        members.push_back(std::move(member));
    }

    // Two for the outer brackets, then for each row three for its braces and comma. A member's
    // size already includes its quotes and colon, so only one more is added for the comma between
    // members.
    std::size_t size_hint = 2;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        size_hint += 3;
        const auto values = rows.values(i);
        for (std::size_t column = 0; column < values.size(); ++column)
            size_hint += members[column].size() + 1 + json_value_size_hint(values[column]);
    }

    std::string out;
    out.reserve(size_hint);
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '{';
        const auto values = rows.values(i);
        for (std::size_t column = 0; column < values.size(); ++column) {
            if (column > 0)
                out += ',';
            out += members[column];
            append_json_value(out, values[column]);
        }
        out += '}';
    }
    out += ']';
    return out;
}

// Writes the names once and each row as an array in the same column order, for example
// {"columns":["a","b"],"rows":[[1,"x"]]}. A reader pairs names and values by position, and the
// names are present even when there are no rows.
std::string rows_arrays_json_text(const Rows& rows)
{
    // The fixed text around the names and rows takes 24 characters; each name adds two quotes and
    // a comma.
    std::size_t size_hint = 32;
    for (const std::string& name : rows.names())
        size_hint += name.size() + 3;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        size_hint += 3;
        for (const SqlValue& value : rows.values(i))
            size_hint += json_value_size_hint(value);
    }

    std::string out;
    out.reserve(size_hint);
    out += R"({"columns":[)";
    for (std::size_t column = 0; column < rows.names().size(); ++column) {
        if (column > 0)
            out += ',';
        append_json_string(out, rows.names()[column]);
    }
    out += R"(],"rows":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '[';
        const auto values = rows.values(i);
        for (std::size_t column = 0; column < values.size(); ++column) {
            if (column > 0)
                out += ',';
            append_bare_json_value(out, values[column]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

// Accepts ["integer",5] and {"kind":"integer","value":5} alike. Other members of an object are
// ignored.
shell::Result<SqlValue> sql_value_from_json(const json& element)
{
    if (element.is_array()) {
        // The array form needs both elements even for null, as in ["null",null]; only the object
        // form may leave the value out.
        if (element.size() != array_form_size)
            return shell::fail("a value array must hold exactly a kind and a value");
        return read_tagged(element[0], &element[1]);
    }
    if (!element.is_object())
        return shell::fail("a value must be an object or an array");
    const auto kind = element.find(kind_member);
    if (kind == element.end())
        return shell::fail("kind missing");
    const auto value = element.find(value_member);
    // An absent member is passed as a null pointer and not refused here, because only read_tagged
    // knows whether the kind needs a value. The pointer refers into `element` and is used only
    // during the call.
    return read_tagged(*kind, value == element.end() ? nullptr : &*value);
}

// Keeps the order of the elements. An empty array gives an empty list, not an error.
shell::Result<std::vector<SqlValue>> sql_values_from_json(const json& array)
{
    if (!array.is_array())
        return shell::fail("values must be an array");
    std::vector<SqlValue> values;
    values.reserve(array.size());
    for (const json& element : array) {
        auto value = sql_value_from_json(element);
        // Stops at the first bad element and passes its error on unchanged; the values read so far
        // are dropped, so a caller never gets a partial list.
        if (!value)
            return tl::make_unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

} // namespace vault_core
