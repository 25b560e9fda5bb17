// Fuzz target for the tagged values of the vault commands: the strict JSON reader, the value list reader, the
// canonical Base64 of blobs, and binding to and reading back from a real statement.
//
// Properties: reading ends in values or an error; a value read and written again reads the same; a bindable
// value bound to a statement comes back from the engine unchanged, and its row, written as the bridge writes it
// and read again, holds the same value; canonical Base64 has exactly one text per byte string.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "tests/fuzz/fuzz_support.hpp"
#include "vault-core/base64_bytes.hpp"
#include "vault-core/sql_value_json.hpp"
#include "vault-core/statement.hpp"

namespace {

using fuzz::require;
using vault_core::SqlValue;

constexpr std::size_t max_bound_values = 16;

bool same(const SqlValue& a, const SqlValue& b)
{
    // Bit for bit for reals, so -0.0 and 0.0 differ as they do for the engine.
    if (a.kind() == vault_core::SqlKind::Real && b.kind() == vault_core::SqlKind::Real) {
        const double x = std::get<double>(a.content);
        const double y = std::get<double>(b.content);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

sqlite3* connection()
{
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        require(sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
            "opening an in-memory database");
        return opened;
    }();
    return db;
}

void check_base64(std::string_view text)
{
    if (auto decoded = vault_core::base64_bytes::decode_canonical(text))
        require(vault_core::base64_bytes::encode(*decoded) == text, "canonical Base64 re-encodes to its text");
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto again = vault_core::base64_bytes::decode_canonical(vault_core::base64_bytes::encode(bytes));
    require(again && *again == bytes, "encoded bytes decode to themselves");
}

void check_bound(const std::vector<SqlValue>& values)
{
    std::string sql = "SELECT";
    for (std::size_t i = 0; i < values.size(); ++i)
        sql += (i == 0 ? " ?" : ", ?") + std::to_string(i + 1) + " AS c" + std::to_string(i);
    auto statement = vault_core::prepare_single(connection(), sql);
    require(statement.has_value(), "a select of parameters compiles");
    require(vault_core::bind_values(statement->get(), values).has_value(), "bindable values bind");
    auto rows = vault_core::collect_rows(statement->get());
    require(rows.has_value() && rows->size() == 1, "one row comes back");
    const vault_core::Row row = rows->front();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto column = row.find("c" + std::to_string(i));
        require(column != row.end() && same(column->second, values[i]), "a bound value comes back unchanged");
    }

    // As the bridge sends the row to the page and the page sends it back as values.
    auto text = vault_core::to_json(*rows).dump();
    auto parsed = vault_core::parse_json_strict(text);
    require(parsed.has_value() && parsed->is_array() && parsed->size() == 1, "the rows' JSON parses");
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto again = vault_core::sql_value_from_json((*parsed)[0]["c" + std::to_string(i)]);
        require(again && same(*again, values[i]), "a row's value reads back as sent");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::as_text(data, size);
    check_base64(text);

    auto parsed = vault_core::parse_json_strict(text);
    if (!parsed)
        return 0;
    // The input as one value and as a list of values.
    if (auto single = vault_core::sql_value_from_json(*parsed)) {
        auto again = vault_core::sql_value_from_json(vault_core::to_json(*single));
        require(again && same(*again, *single), "a value written and read again is the same");
    }
    auto values = vault_core::sql_values_from_json(*parsed);
    if (!values)
        return 0;
    std::vector<SqlValue> bindable;
    for (const SqlValue& value : *values) {
        auto again = vault_core::sql_value_from_json(vault_core::to_json(value));
        require(again && same(*again, value), "a value written and read again is the same");
        if (vault_core::check_bindable(value) && bindable.size() < max_bound_values)
            bindable.push_back(value);
    }
    if (!bindable.empty())
        check_bound(bindable);
    return 0;
}
