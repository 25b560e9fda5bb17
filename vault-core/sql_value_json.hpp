#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/json_strict.hpp"
#include "shell/core/result.hpp"
#include "vault-core/rows.hpp"
#include "vault-core/sql_value.hpp"

namespace vault_core {

// The bridge form of a value: {"kind":"integer","value":7}; null is {"kind":"null"} with no "value";
// a blob's value is standard padded Base64.
[[nodiscard]] nlohmann::json to_json(const SqlValue& value);
// Rows as a JSON array of objects whose members follow the (byte) order of the column names.
[[nodiscard]] nlohmann::json to_json(const Rows& rows);
// The same array written straight as JSON text, byte for byte what `to_json(rows).dump()` writes, without
// building a JSON document of the rows first.
[[nodiscard]] std::string rows_json_text(const Rows& rows);

// The rows in their compact form: {"columns":[names],"rows":[[values],...]}, each value bare (null, a number or a
// string) except a blob, which keeps its tagged form ({"kind":"blob","value":...}) so that no value is mistaken for
// another. About a third of the bytes of the tagged form for rows of many short values.
[[nodiscard]] std::string rows_arrays_json_text(const Rows& rows);

// Calls are parsed with the strict reader: nlohmann-json on its own keeps the last of two equal names, which
// would let {"kind":"text","kind":"blob"} pass as either kind.
using shell::parse_json_strict;

// Reads one tagged value: an object with "kind" and "value" (in either order, others ignored), or a
// two-element array [kind, value]. The range of integers and reals is checked later, when bound.
// The error is a short English text for the bridge's argument failure; a bad blob gives "invalid blob".
[[nodiscard]] shell::Result<SqlValue> sql_value_from_json(const nlohmann::json& json);
// Reads a JSON array of tagged values; the first bad element fails the whole list.
[[nodiscard]] shell::Result<std::vector<SqlValue>> sql_values_from_json(const nlohmann::json& json);

} // namespace vault_core
