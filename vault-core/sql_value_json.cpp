#include "vault-core/sql_value_json.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "vault-core/base64_bytes.hpp"

namespace vault_core {

namespace {

using nlohmann::json;

constexpr const char* kind_member = "kind";
constexpr const char* value_member = "value";
constexpr std::size_t array_form_size = 2;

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
        if (*u <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return SqlValue::integer(static_cast<std::int64_t>(*u));
    } else if (const auto* n = value.get_ptr<const json::number_integer_t*>()) {
        return SqlValue::integer(*n);
    }
    return shell::fail("integer must be a JSON integer within 64 bits");
}

shell::Result<SqlValue> read_tagged(const json& kind, const json* value)
{
    const auto* kind_text = kind.get_ptr<const std::string*>();
    const std::optional<SqlKind> tag = kind_text ? kind_named(*kind_text) : std::nullopt;
    if (!tag)
        return shell::fail("kind must be one of null, integer, real, text, blob");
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
        if (!value->is_number())
            return shell::fail("real must be a JSON number");
        return SqlValue::real(value->get<double>());
    case SqlKind::Text:
        if (const auto* text = value->get_ptr<const std::string*>())
            return SqlValue::text(*text);
        return shell::fail("text must be a JSON string");
    case SqlKind::Blob:
        if (const auto* text = value->get_ptr<const std::string*>()) {
            if (auto bytes = base64_bytes::decode_canonical(*text))
                return SqlValue::blob(std::move(*bytes));
        }
        return shell::fail("invalid blob");
    }
    std::abort();
}

} // namespace

json to_json(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlKind::Null:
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

json to_json(const Rows& rows)
{
    json array = json::array();
    for (const Row& row : rows) {
        json object = json::object();
        for (const auto& [name, value] : row)
            object[name] = to_json(value);
        array.push_back(std::move(object));
    }
    return array;
}

shell::Result<SqlValue> sql_value_from_json(const json& element)
{
    if (element.is_array()) {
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
    return read_tagged(*kind, value == element.end() ? nullptr : &*value);
}

shell::Result<std::vector<SqlValue>> sql_values_from_json(const json& array)
{
    if (!array.is_array())
        return shell::fail("values must be an array");
    std::vector<SqlValue> values;
    values.reserve(array.size());
    for (const json& element : array) {
        auto value = sql_value_from_json(element);
        if (!value)
            return tl::make_unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

} // namespace vault_core
